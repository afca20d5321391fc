// The line of an identical pair, on the console and in the report, with its running count
// and the bytes it adds to the total.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "scan/files_list.h"
#include "support/text_writer.h"

namespace twinspot {

class PairLines {
 public:
  // report is null when no report is written.
  PairLines(TextWriter& out, TextWriter* report, const TFilesList& filesList);

  // Prints the pair of items a and b; their paths stay readable until the next pair.
  void Print(uint32_t a, uint32_t b);
  const std::string& PathA() const { return pathA_; }
  const std::string& PathB() const { return pathB_; }
  uint64_t SameCount() const { return sameCount_; }
  uint64_t SameBytes() const { return sameBytes_; }
  // After the last pair: the blank line and the "Found " summary.
  void PrintSummary();

  // For lines formatted elsewhere, off a terminal and without a report, as Print prints
  // them with the line cleared before each.
  // The bytes of one whose paths take pathBytes together, numbered below 10^kNumberWidth.
  static size_t NarrowLineBytes(size_t pathBytes);
  // What the numbers [first, first + count) take beyond kNumberWidth digits each.
  static size_t WiderNumberBytes(uint64_t first, uint64_t count);
  // Writes the line of the pair numbered number of items a and b, named nameA and nameB, at
  // out; returns its end.
  char* Write(char* out, uint64_t number, const TFilesListItem& a, std::string_view nameA, const TFilesListItem& b,
              std::string_view nameB) const;
  // lines were formatted elsewhere, of pairs whose files take fileBytes together (one
  // file of each pair counted).
  void Counted(uint64_t lines, uint64_t fileBytes) {
    sameCount_ += lines;
    sameBytes_ += fileBytes;
  }

 private:
  static constexpr int kNumberWidth = 4;

  TextWriter& out_;
  TextWriter* const report_;
  const TFilesList& filesList_;
  uint64_t sameCount_ = 0, sameBytes_ = 0;
  std::string pathA_, pathB_;
  uint32_t pathAItem_ = UINT32_MAX;
};

}  // namespace twinspot
