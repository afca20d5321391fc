/*
 * Numbers and prints the line of each identical pair and keeps the totals the closing summary
 * shows. Print writes and counts a pair itself, while Write only formats one into the caller's
 * buffer, so those lines reach the totals through Counted. The two size functions add up to the
 * bytes Write produces and must change with it.
 */
#include "pass/pair_lines.h"

#include <algorithm>

#include "support/console_line.h"
#include "support/text.h"

namespace twinspot {

namespace {

constexpr std::string_view kAfterNumber = ": ";
constexpr std::string_view kBetweenPaths = " - ";
constexpr std::string_view kLineEnd = "\r\n";  // as PrintLine ends a line

}  // namespace

PairLines::PairLines(TextWriter& out, TextWriter* report, const TFilesList& filesList)
    : out_(out), report_(report), filesList_(filesList) {}

void PairLines::Print(uint32_t a, uint32_t b) {
  ++sameCount_;
  ClearLine(out_);
  if (pathAItem_ != a) {
    // A's path serves all its identical partners.
    pathA_.clear();
    filesList_.AppendRelativePath(pathA_, filesList_.Items()[a]);
    pathAItem_ = a;
  }
  pathB_.clear();
  filesList_.AppendRelativePath(pathB_, filesList_.Items()[b]);
  out_.PrintLine(RightAligned{sameCount_, kNumberWidth}, kAfterNumber, Name{pathA_}, kBetweenPaths, Name{pathB_});
  if (report_) report_->PrintLine(pathA_, kBetweenPaths, pathB_);
  // One file's size for each pair: three identical files of 10 bytes make three pairs and add 30.
  sameBytes_ += filesList_.Items()[a].Size;
}

size_t PairLines::NarrowLineBytes(size_t pathBytes) {
  return kClearedLineBytes + kNumberWidth + kAfterNumber.size() + kBetweenPaths.size() + kLineEnd.size() + pathBytes;
}

size_t PairLines::WiderNumberBytes(uint64_t first, uint64_t count) {
  // Each number from 10^k on, for every k from kNumberWidth on, takes one digit more.
  size_t bytes = 0;
  const uint64_t end = first + count;
  // The start is 10^kNumberWidth, so both change together. With first 99999 and count 2, end is
  // 100001: the round from 10000 adds 2, the one from 100000 adds 1.
  for (uint64_t from = 10000; from < end; from *= 10) {
    bytes += end - std::max(first, from);
    // Past this point the multiplication would wrap, and a smaller from would count digits again.
    if (from > UINT64_MAX / 10) break;
  }
  return bytes;
}

char* PairLines::Write(char* out, uint64_t number, const TFilesListItem& a, std::string_view nameA,
                       const TFilesListItem& b, std::string_view nameB) const {
  out = WriteClearedLine(out);
  out = WriteRightAligned(out, number, kNumberWidth);
  out = WriteText(out, kAfterNumber);
  out = filesList_.WriteRelativePath(out, a, nameA);
  out = WriteText(out, kBetweenPaths);
  out = filesList_.WriteRelativePath(out, b, nameB);
  return WriteText(out, kLineEnd);
}

void PairLines::PrintSummary() {
  ClearLine(out_);
  if (sameCount_ != 0) {
    out_.PrintLine();
    if (report_) report_->PrintLine();
  }
  const std::string summary = CountLine("Found ", sameCount_, " same files.", sameBytes_);
  out_.Print(summary, "\r\n", "\r\n");
  if (report_) report_->Print(summary, "\r\n", "\r\n");
}

}  // namespace twinspot
