#include "driver/dirs_list.h"

#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

void LoadDirsLists(platform::Env& env, TextWriter& out, const std::vector<std::string>& fileNames,
                   TStringList& dirsList) {
  for (const std::string& fileName : fileNames) {
    out.Print("Dirs list: ", Name{fileName});
    Result<std::string> contents = env.ReadWholeFile(fileName, platform::kTextFileLimit);
    if (contents.Failure().FailedCall() == Status::Call::Open) FailFOpen(fileName);
    if (!contents.IsOk()) FailInOut(contents.Failure().Code());
    dirsList.Clear();
    // The list compares as the file system does: see TStringList.
    for (std::string& line : SplitLines(*contents)) dirsList.Add(IncludePathDelimiter(line));
    out.PrintLine(" (", Decimal{dirsList.Count()}, " dirs)");
  }
}

}  // namespace twinspot
