// Names kept one after another in one block, each ending in a NUL, and reached by where
// it begins: a million short names take their bytes and four more each, instead of a
// string object apiece or a pointer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "support/failure.h"

namespace twinspot {

class NameArena {
 public:
  // Where the name's copy, followed by a NUL, begins. Beyond 4 GiB of names, more than
  // any tree whose list fits in memory, the memory has run out.
  uint32_t Add(std::string_view name) {
    const size_t need = name.size() + 1;
    if (need > capacity_ - size_) Grow(need);
    const uint32_t at = uint32_t(size_);
    std::memcpy(block_.get() + size_, name.data(), name.size());
    block_.get()[size_ + name.size()] = '\0';
    size_ += need;
    return at;
  }

  const char* At(uint32_t offset) const { return block_.get() + offset; }
  // The name beginning at offset, without its NUL.
  std::string_view NameAt(uint32_t offset) const { return At(offset); }
  // Every name added, one after another, each with its NUL.
  std::string_view All() const { return {block_.get(), size_}; }

  // Gives all the room back; every name added is gone.
  void Clear() {
    block_.reset();
    size_ = capacity_ = 0;
  }

  // Room for total bytes of names in all, taken at once.
  void Reserve(size_t total) {
    if (total > capacity_) Resize(total);
  }

 private:
  struct Free {
    void operator()(char* block) const { std::free(block); }
  };

  void Grow(size_t need) {
    size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (capacity - size_ < need && capacity < kMostCapacity) capacity *= 2;
    Resize(std::min(capacity, kMostCapacity));
    if (capacity_ - size_ < need) throw std::bad_alloc();
  }

  // Through realloc: a large block is mapped apart, and the system moves its pages to the
  // larger mapping instead of copying them.
  void Resize(size_t capacity) {
    if (capacity > kMostCapacity) throw std::bad_alloc();
    char* const resized = static_cast<char*>(std::realloc(block_.get(), capacity));
    if (resized == nullptr) FailOutOfMemory();
    static_cast<void>(block_.release());
    block_.reset(resized);
    capacity_ = capacity;
  }

  static constexpr size_t kFirstCapacity = 64u << 10;
  static constexpr size_t kMostCapacity = size_t(1) << 32;  // every offset in 32 bits

  std::unique_ptr<char, Free> block_;
  size_t size_ = 0, capacity_ = 0;
};

}  // namespace twinspot
