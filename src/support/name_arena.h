// Names kept one after another in large blocks, each ending in a NUL: a million short
// names take their bytes and one pointer each, instead of a string object apiece, and a
// name stays where it was put while more are added.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace twinspot {

class NameArena {
 public:
  // Large enough that the system maps each block apart: its room goes back to the
  // system when the arena is cleared, not to a heap other allocations may never reuse.
  static constexpr size_t kBlockSize = 256u << 10;

  // The name's copy, followed by a NUL.
  const char* Add(std::string_view name) {
    const size_t need = name.size() + 1;
    if (need > left_) {
      // A name longer than a block gets one of its own; the current block goes on.
      const size_t size = need > kBlockSize ? need : kBlockSize;
      blocks_.push_back(std::make_unique<char[]>(size));
      if (need > kBlockSize) return Place(blocks_.back().get(), name);
      next_ = blocks_.back().get();
      left_ = size;
    }
    const char* const copy = Place(next_, name);
    next_ += need;
    left_ -= need;
    return copy;
  }

  // Gives all the room back; every name added is gone.
  void Clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    next_ = nullptr;
    left_ = 0;
  }

 private:
  static const char* Place(char* at, std::string_view name) {
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = '\0';
    return at;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace twinspot
