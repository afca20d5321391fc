// The line of an identical pair, on the console and in the report, with its running count
// and the bytes it adds to the total.
#pragma once

#include <cstdint>
#include <string>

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

 private:
  TextWriter& out_;
  TextWriter* const report_;
  const TFilesList& filesList_;
  uint64_t sameCount_ = 0, sameBytes_ = 0;
  std::string pathA_, pathB_;
  uint32_t pathAItem_ = UINT32_MAX;
};

}  // namespace twinspot
