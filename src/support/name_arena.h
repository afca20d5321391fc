// Names kept one after another in one block, each ending in a NUL, and reached by where
// it begins: a million short names take their bytes and four more each, instead of a
// string object apiece or a pointer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/platform.h"
#include "support/failure.h"

namespace twinspot {

class NameArena {
 public:
  // Every offset in 32 bits: 4 GiB of names, more than any tree whose list fits in memory.
  static constexpr size_t kMostBytes = size_t(1) << 32;

  // Room for at most mostBytes of names, NULs included (at most kMostBytes).
  explicit NameArena(size_t mostBytes = kMostBytes) : mostBytes_(std::min(mostBytes, kMostBytes)) {}

  // Where the name's copy, followed by a NUL, begins; kOutOfMemory where it would not fit
  // in the most bytes.
  Result<uint32_t> Add(std::string_view name) {
    const size_t need = name.size() + 1;
    if (need > capacity_ - size_) {
      if (const Status grown = Grow(need); !grown.IsOk()) return grown;
    }
    const uint32_t at = uint32_t(size_);
    std::memcpy(block_.get() + size_, name.data(), name.size());
    block_.get()[size_ + name.size()] = '\0';
    size_ += need;
    return at;
  }

  // Room for bytes more at the end, for names others copy in (each with its NUL): null
  // where less than that is reserved.
  char* ExtendReserved(size_t bytes) {
    if (bytes > capacity_ - size_) return nullptr;
    char* const at = block_.get() + size_;
    size_ += bytes;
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

  // Room for total bytes of names in all, taken at once; kOutOfMemory where that is more
  // than the most bytes.
  Status Reserve(size_t total) {
    if (total > mostBytes_) return Status::Failed(kOutOfMemory);
    if (total > capacity_) Resize(total);
    return Status::Ok();
  }

 private:
  struct Free {
    void operator()(char* block) const { std::free(block); }
  };

  Status Grow(size_t need) {
    if (need > mostBytes_ - size_) return Status::Failed(kOutOfMemory);
    size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_;
    while (capacity - size_ < need) capacity *= 2;
    Resize(std::min(capacity, mostBytes_));
    return Status::Ok();
  }

  // Through realloc: a large block is mapped apart, and the system moves its pages to the
  // larger mapping instead of copying them.
  void Resize(size_t capacity) {
    char* const resized = static_cast<char*>(std::realloc(block_.get(), capacity));
    if (resized == nullptr) FailOutOfMemory();
    static_cast<void>(block_.release());
    block_.reset(resized);
    capacity_ = capacity;
  }

  static constexpr size_t kFirstCapacity = 64u << 10;

  size_t mostBytes_;
  std::unique_ptr<char, Free> block_;
  size_t size_ = 0, capacity_ = 0;
};

}  // namespace twinspot
