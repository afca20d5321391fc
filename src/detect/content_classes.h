// Sorts a group of same-size files into classes of identical contents. The files are read
// in step, block by block, and a class splits as soon as its members' blocks differ, so
// every file is read once and only as far as it has a partner. A group too large to hold
// open is first split by a hash of each file's first block. Files are identical only when
// every byte is equal and they end together: no hash ever decides that alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"

namespace twinspot {

class ContentClassifier {
 public:
  static constexpr int32_t kUnique = -1;

  // Holds at most openFiles files open at once.
  explicit ContentClassifier(size_t openFiles = 256) : batchSize_(openFiles) {}

  // For files that all had size bytes when listed: classOf the id each shares with its
  // identical partners (ids are new for every call and never reused), or kUnique; errors
  // the code of a failed open or read (that member then has no class). A file that has
  // grown since the listing is no partner of one that has not.
  // The files are reached through folders.
  void Classify(VerifiedFolders& folders, const std::vector<const TFilesListItem*>& paths, uint64_t size,
                std::vector<int32_t>& classOf, std::vector<ErrorCode>& errors);
  // A class id of its own, for identical files found without Classify.
  int32_t NewClass() { return nextClass_++; }

 private:
  using Files = std::vector<const TFilesListItem*>;
  using Members = std::vector<uint32_t>;  // indices into the files
  // Splits candidates that may be alike into classes, reading them in step from their
  // first byte; failed members are dropped. Large sets go in batches of open files.
  void Settle(const Files& paths, const Members& candidates, std::vector<ErrorCode>& errors,
              std::vector<Members>& classes);
  void ReadInStep(const Files& paths, const Members& members, std::vector<ErrorCode>& errors,
                  std::vector<Members>& classes);
  // Splits off the members that do not end where expected.
  void SplitByEnd(std::vector<platform::FileHandle>& files, const std::vector<uint32_t>& part,
                  std::vector<std::vector<uint32_t>>& pieces);
  // Splits members (positions in the open batch) by the block each has just read.
  void SplitByBlock(const std::vector<uint32_t>& positions, std::vector<std::vector<uint32_t>>& parts);
  char* Slot(uint32_t position);

  // The only way a member is opened.
  ErrorCode Open(const Files& paths, uint32_t member, platform::FileHandle& file) {
    return folders_->OpenForReading(*paths[member], file);
  }

  size_t batchSize_;
  VerifiedFolders* folders_ = nullptr;
  uint64_t size_ = 0;
  std::vector<char> firstBlock_;
  std::vector<char> buffers_;
  std::vector<size_t> lengths_;
  std::vector<uint64_t> hashes_;
  int32_t nextClass_ = 0;
};

}  // namespace twinspot
