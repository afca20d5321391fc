// A list that grows by chunks of a fixed number of items: unlike a vector, it never
// holds an old and a new copy of everything while it grows (a million files' records
// would take twice their room for that moment, the run's peak), and an item stays where
// it was put.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <vector>

namespace twinspot {

template <class T>
class ChunkedList {
 public:
  static constexpr size_t kChunkShift = 12;
  static constexpr size_t kChunkItems = size_t(1) << kChunkShift;  // 4096

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t k) { return chunks_[k >> kChunkShift][k & (kChunkItems - 1)]; }
  const T& operator[](size_t k) const { return chunks_[k >> kChunkShift][k & (kChunkItems - 1)]; }

  void push_back(T item) {
    if ((size_ & (kChunkItems - 1)) == 0 && (size_ >> kChunkShift) == chunks_.size())
      chunks_.push_back(std::make_unique<T[]>(kChunkItems));
    (*this)[size_++] = std::move(item);
  }
  // Gives all the room back.
  void clear() {
    chunks_.clear();
    chunks_.shrink_to_fit();
    size_ = 0;
  }

  template <class List, class Item>
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = Item*;
    using reference = Item&;
    Iterator() = default;
    Iterator(List* list, size_t k) : list_(list), k_(k) {}
    Item& operator*() const { return (*list_)[k_]; }
    Item* operator->() const { return &(*list_)[k_]; }
    Iterator& operator++() {
      ++k_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++k_;
      return before;
    }
    bool operator==(const Iterator& other) const { return k_ == other.k_; }

   private:
    List* list_ = nullptr;
    size_t k_ = 0;
  };
  using iterator = Iterator<ChunkedList, T>;
  using const_iterator = Iterator<const ChunkedList, const T>;
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, size_); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size_); }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

}  // namespace twinspot
