#include "driver/dirs_list.h"

#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

void LoadDirsLists(TextWriter& out, const std::vector<std::string>& fileNames, TStringList& dirsList) {
  for (const std::string& fileName : fileNames) {
    out.Print("Dirs list: ", Name{fileName});
    std::string contents;
    bool opened = false;
    const ErrorCode error = platform::ReadWholeFile(fileName, contents, opened);
    if (!opened) FailFOpen(fileName);
    if (error != 0) FailInOut(error);
    dirsList.Clear();
    // The list compares as the file system does: see TStringList.
    for (std::string& line : SplitLines(contents)) dirsList.Add(IncludePathDelimiter(line));
    out.PrintLine(" (", Decimal{dirsList.Count()}, " dirs)");
  }
}

}  // namespace twinspot
