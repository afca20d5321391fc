#include "pass/pair_lines.h"

#include "support/console_line.h"
#include "support/text.h"

namespace twinspot {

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
  out_.PrintLine(RightAligned{sameCount_, 4}, ": ", Name{pathA_}, " - ", Name{pathB_});
  if (report_) report_->PrintLine(pathA_, " - ", pathB_);
  sameBytes_ += filesList_.Items()[a].Size;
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
