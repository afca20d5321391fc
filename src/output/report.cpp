/*
 * Writes the opening part of the report and hands back the open writer for further output, until
 * CloseReport ends it.
 */
#include "output/report.h"

#include "scan/scan_phase.h"
#include "support/text.h"

namespace twinspot {

Result<std::optional<TextWriter>> CreateReport(platform::Env& env, const std::string& name, const std::string& baseFolder,
                                               const TFilesList& filesList) {
  if (name.empty()) return std::optional<TextWriter>();

  Result<platform::FileHandle> file = env.CreateForWriting(name);
  if (!file.IsOk()) return file.Failure();
  std::optional<TextWriter> report(std::in_place, std::move(file).Value(), false);
  report->PrintLine("Base folder: ", baseFolder);
  report->PrintLine();
  std::string& buffer = report->Buffer();
  for (const TFilesListItem& item : filesList.Items()) {
    // The path goes straight into the writer's buffer, so the line end and EndStatement follow by
    // hand; checking each turn ends a long list at the first failure.
    filesList.AppendRelativePath(buffer, item);
    buffer.append("\r\n");
    report->EndStatement();
    if (!report->StoppedBy().IsOk()) return report->StoppedBy();
  }
  report->PrintLine();
  report->PrintLine(ContentsText(filesList));
  report->PrintLine();
  if (!report->StoppedBy().IsOk()) return report->StoppedBy();
  return report;
}

Status CloseReport(TextWriter& report) {
  // Closed before the status is read, so that a failure of the close is reported too.
  report.Close();
  return report.StoppedBy();
}

}  // namespace twinspot
