// What the pass reads for every pair, laid out by position in the size groups, so that
// the partners of a file are read in order: each member's name, the next member of its
// class and its error.
// A group of n files has n squared pairs; without this, each pair would fetch its
// partner's name from wherever the file list holds it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pass/size_groups.h"
#include "platform/platform.h"
#include "scan/files_list.h"
#include "support/text_writer.h"

namespace twinspot {

class GroupLayout {
 public:
  // names: the block the list gathered the names of groups.order into, in that order;
  // one that Fits.
  GroupLayout(const TFilesListItems& items, const SizeGroups& groups, std::string_view names);
  // Where the names begin in them is kept in 32 bits: over 4 GiB of names, beyond any tree
  // the file list can hold in memory, is the memory running out (kOutOfMemory).
  static Status Fits(std::string_view names) {
    return names.size() > UINT32_MAX ? Status::Failed(kOutOfMemory) : Status::Ok();
  }

  // Once the group at positions [start, end) is compared: the names of its classes and its
  // errors, by position from start.
  void LayOut(uint32_t start, uint32_t end, const std::vector<int32_t>& groupClasses,
               const std::vector<Status>& groupErrors);
  // Once the pass is done: the layout's room given back, and each of items listed items'
  // class by the name it was laid out with, its first file (kNoClass for those in no
  // group or without a twin).
  std::vector<int32_t> ReleaseIntoClassesByItem(size_t items);

  // Of the member at a position.
  std::string_view Name(uint32_t position) const {
    return names_.substr(nameStart_[position], nameStart_[position + 1] - nameStart_[position] - 1);
  }
  Status Error(uint32_t position) const { return failed_[position] ? errors_.at(position) : Status::Ok(); }
  // The next position of the member's group with its class; the group's end if none
  // (also for a member without a twin).
  uint32_t NextSame(uint32_t position) const { return nextSame_[position]; }
  // The names of positions [first, end) one after another, each followed by a NUL, and
  // where each begins in them (and the last ends), counted from the first.
  std::string_view Names(uint32_t first, uint32_t end) const {
    return names_.substr(nameStart_[first], nameStart_[end] - nameStart_[first]);
  }
  const uint32_t* NameStarts(uint32_t first) const { return nameStart_.data() + first; }
  // Ask for what a row at position reads, ahead of it: first where its name starts and its
  // next of the same class, then, once those have come, its name and where its run's
  // names end. Always inlined: GCC takes a function that only prefetches for one without
  // effect and drops its calls.
  [[gnu::always_inline]] void PrefetchStarts(uint32_t position) const {
    __builtin_prefetch(&nameStart_[position]);
    __builtin_prefetch(&nextSame_[position]);
  }
  [[gnu::always_inline]] void PrefetchName(uint32_t position, uint32_t end) const {
    __builtin_prefetch(names_.data() + nameStart_[position]);
    __builtin_prefetch(&nameStart_[end]);
  }

 private:
  const SizeGroups& groups_;
  std::string_view names_;
  std::vector<uint32_t> nameStart_;  // and the end of the last
  // Few members fail: a bit for each, and the error of each that did.
  std::vector<bool> failed_;
  std::unordered_map<uint32_t, Status> errors_;
  std::vector<uint32_t> nextSame_;
  std::unordered_map<int32_t, uint32_t> lastOfClass_;  // of the group being laid out
};

}  // namespace twinspot
