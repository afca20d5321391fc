// An ordered list of byte strings, duplicates allowed, with a lookup by hash that ignores
// the case of letters or not, as the platform's file names do.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"

namespace twinspot {

class TStringList {
 public:
  static constexpr size_t kNotFound = size_t(-1);

  explicit TStringList(bool ignoreCase = platform::FileNamesIgnoreCase());

  // Appends text; tag is a number the owner keeps with the entry.
  void Add(std::string text, size_t tag = 0);
  void Clear();
  size_t Count() const { return entries_.size(); }
  const std::string& operator[](size_t index) const { return entries_[index]; }
  size_t Tag(size_t index) const { return tags_[index]; }
  // Index of the first entry equal to text, the case of letters ignored where the list
  // ignores it.
  size_t IndexOf(std::string_view text) const;

 private:
  struct KeyHash {
    bool ignoreCase;
    size_t operator()(std::string_view text) const;
  };
  struct KeyEqual {
    bool ignoreCase;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::deque<std::string> entries_;  // a deque keeps the index's views valid
  std::vector<size_t> tags_;
  std::unordered_map<std::string_view, size_t, KeyHash, KeyEqual> index_;
};

// The lines of a text: a line ends at CR, LF or CR LF; LF CR is two line ends; the last
// line counts without an end; a NUL ends the text.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace twinspot
