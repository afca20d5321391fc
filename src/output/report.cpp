#include "output/report.h"

#include "scan/scan_phase.h"
#include "support/text.h"

namespace twinspot {

Result<std::optional<TextWriter>> CreateReport(const std::string& name, const std::string& baseFolder,
                                               const TFilesList& filesList) {
  if (name.empty()) return std::optional<TextWriter>();

  platform::FileHandle file;
  if (const Status created = file.CreateForWriting(name); !created.IsOk()) return created;
  std::optional<TextWriter> report(std::in_place, std::move(file), false);
  report->PrintLine("Base folder: ", baseFolder);
  report->PrintLine();
  std::string& buffer = report->Buffer();
  for (const TFilesListItem& item : filesList.Items) {
    filesList.AppendRelativePath(buffer, item);
    buffer.append("\r\n");
    report->EndStatement();
  }
  report->PrintLine();
  report->PrintLine(ContentsText(filesList));
  report->PrintLine();
  return report;
}

void CloseReport(TextWriter& report) { report.Close(); }

}  // namespace twinspot
