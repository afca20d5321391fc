#include "driver/dirs_list.h"

#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

void LoadDirsLists(TextWriter& out, const std::vector<std::string>& fileNames, TStringList& dirsList) {
  for (const std::string& fileName : fileNames) {
    out.Print("Dirs list: ", Name{fileName});
    std::string contents;
    const Status read = platform::ReadWholeFile(fileName, contents);
    if (read.FailedCall() == Status::Call::Open) FailFOpen(fileName);
    if (!read.IsOk()) FailInOut(read.Code());
    dirsList.Clear();
    // The list compares as the file system does: see TStringList.
    for (std::string& line : SplitLines(contents)) dirsList.Add(IncludePathDelimiter(line));
    out.PrintLine(" (", Decimal{dirsList.Count()}, " dirs)");
  }
}

}  // namespace twinspot
