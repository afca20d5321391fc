// The hash that splits members by their blocks, and the sort that groups them by it.
// Bytes alike hash alike; a collision costs one byte-for-byte comparison, never truth.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace twinspot {

uint64_t BlockHash(const char* data, size_t length, uint64_t seed);

// Sorts indices[begin, end) by their keys and calls each(start, end) for every run of
// equal keys; ties keep the indices ascending, so a group's first member stays first.
template <class Each>
void ForEachRunOfEqualKeys(std::vector<uint32_t>& indices, uint32_t begin, uint32_t end,
                           const std::vector<uint64_t>& keys, Each each) {
  std::sort(indices.begin() + begin, indices.begin() + end,
            [&](uint32_t a, uint32_t b) { return keys[a] != keys[b] ? keys[a] < keys[b] : a < b; });
  for (uint32_t start = begin; start < end;) {
    uint32_t stop = start + 1;
    while (stop < end && keys[indices[stop]] == keys[indices[start]]) ++stop;
    each(start, stop);
    start = stop;
  }
}

}  // namespace twinspot
