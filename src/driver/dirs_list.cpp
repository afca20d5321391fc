#include "driver/dirs_list.h"

#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

void LoadDirsLists(TextWriter& out, const TCmdParams& cmdParams, TStringList& dirsList) {
  const int switches = cmdParams.CountParams(pkSwitch);
  for (int n = 1; n <= switches; ++n) {
    const std::string text = cmdParams.GetParam(pkSwitch, n);
    if (text.empty() || FoldCase(text[0]) != 'L') continue;
    const std::string fileName = text.substr(1);
    out.Print("Dirs list: ", Name{fileName});
    std::string contents;
    bool opened = false;
    const ErrorCode error = platform::ReadWholeFile(fileName, contents, opened);
    if (!opened) FailFOpen(fileName);
    if (error != 0) FailInOut(error);
    dirsList.Clear();
    for (std::string& line : SplitLines(contents)) dirsList.Add(IncludePathDelimiter(UpperCaseAscii(std::move(line))));
    out.PrintLine(" (", Decimal{dirsList.Count()}, " dirs)");
  }
}

}  // namespace twinspot
