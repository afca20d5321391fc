// Compares a few large files of one size on several threads at once, each thread over
// its own stretch of bytes, so that one group of large files uses more than one core.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"

namespace twinspot {

inline constexpr size_t kMostRangedMembers = 4;

// Bit i * kMostRangedMembers + j (i < j) set when files i and j are identical: every byte
// equal, and neither has grown since the listing. files: 2 to kMostRangedMembers, all of
// size bytes when listed, read through folders shared by the threads; threads stretches,
// each holding every file open. errors: the code of a failed open or read, by file (its
// pairs are then not identical); where several stretches fail, the first one's.
uint32_t IdenticalPairsInRanges(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& files,
                                uint64_t size, unsigned threads, std::vector<ErrorCode>& errors);

inline uint32_t PairBit(size_t i, size_t j) { return uint32_t(1) << (i * kMostRangedMembers + j); }

}  // namespace twinspot
