#include "scan/scan_phase.h"

#include "scan/scan_progress.h"
#include "support/text.h"

namespace twinspot {

std::string ContentsText(const TFilesList& list) {
  return CountLine("Contents ", list.Items().size(), " files.", list.TotalSize());
}

Status ScanPhase(TextWriter& out, const std::string& baseFolder, const TreeWalk& walk, TFilesList& filesList) {
  out.PrintLine("Base folder: ", Name{IncludePathDelimiter(baseFolder)});
  if (const Status scanned = walk.Fill(filesList, baseFolder); !scanned.IsOk()) return scanned;
  out.Print('\r', PadSpaces(ContentsText(filesList), int32_t(kLineWidth)), "\r\n", "\r\n");
  return Status::Ok();
}

}  // namespace twinspot
