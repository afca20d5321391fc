#include "driver/dirs_list.h"

#include "support/text.h"

namespace twinspot {

Status LoadDirsList(platform::Env& env, TextWriter& out, const std::string& fileName, TStringList& dirsList) {
  out.Print("Dirs list: ", Name{fileName});
  if (const Status stopped = out.StoppedBy(); !stopped.IsOk()) return stopped;
  Result<std::string> contents = env.ReadWholeFile(fileName, platform::kTextFileLimit);
  if (!contents.IsOk()) return contents.Failure();
  dirsList.Clear();
  // The list compares as the file system does: see TStringList.
  for (std::string& line : SplitLines(*contents)) dirsList.Add(IncludePathDelimiter(line));
  out.PrintLine(" (", Decimal{dirsList.Count()}, " dirs)");
  return Status::Ok();
}

}  // namespace twinspot
