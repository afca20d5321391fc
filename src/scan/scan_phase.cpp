#include "scan/scan_phase.h"

#include "scan/scan_progress.h"
#include "support/text.h"

namespace twinspot {

std::string ContentsText(const TFilesList& list) {
  std::string text = "Contents ";
  AppendDecimal(text, list.Items.size());
  text += " files. (" + FormatGrouped(int64_t(list.TotalSize), 3, ',') + " B) (" +
          FormatGrouped(int64_t(list.TotalSize >> 10), 3, ',') + " KB)";
  return text;
}

void ScanPhase(TextWriter& out, const TCmdParams& cmdParams, TFilesList& filesList) {
  const std::string base = cmdParams.GetParam(pkPlain, 1);
  out.PrintLine("Base folder: ", Name{IncludePathDelimiter(base)});
  filesList.Rescan(base, "", sfFiles, true);
  out.Print('\r', PadSpaces(ContentsText(filesList), int32_t(kLineWidth)), "\r\n", "\r\n");
}

}  // namespace twinspot
