#include "driver/run_settings.h"

#include <algorithm>
#include <cstdlib>

#include "platform/platform.h"
#include "support/text.h"

namespace twinspot {

namespace {

// Beyond this many workers the machine's memory bandwidth and the disk, not the
// processors, bound the comparison (measured on the mixed and big trees).
constexpr unsigned kMostThreads = 8;

}  // namespace

unsigned ComparisonThreads(const char* threads, unsigned processors) {
  if (threads != nullptr && *threads != '\0') {
    char* end = nullptr;
    const long wanted = std::strtol(threads, &end, 10);
    if (*end == '\0' && wanted >= 1) return unsigned(std::min<long>(wanted, 256));
  }
  return std::clamp(processors, 1u, kMostThreads);
}

unsigned DiskReaders(bool rotatingDisk) { return rotatingDisk ? 1 : 0; }

TRunSettings ReadRunSettings(platform::Env& machine, TCmdParams& cmdParams, const char* threads) {
  TRunSettings settings;
  cmdParams.UpperCaseMode = false;
  settings.BaseFolder = cmdParams.GetParam(pkPlain, 1);
  if (cmdParams.CountParams(pkPlain) >= 2) settings.ReportName = cmdParams.GetParam(pkPlain, 2) + ".Twinspot";
  const int switches = cmdParams.CountParams(pkSwitch);
  settings.AnySwitch = switches != 0;
  for (int n = 1; n <= switches; ++n) {
    const std::string text = cmdParams.GetParam(pkSwitch, n);
    if (!text.empty() && FoldCase(text[0]) == 'L') settings.DirsLists.push_back(text.substr(1));
  }

  // Switches, and the base folder the report shows, are read without regard to case.
  cmdParams.UpperCaseMode = true;
  settings.ReportBaseFolder = IncludePathDelimiter(cmdParams.GetParam(pkPlain, 1));
  settings.AskMode = cmdParams.HasParam(pkSwitch, "A");
  if (cmdParams.HasParam(pkSwitch, "C")) settings.Action = FileAction::Clone;
  if (cmdParams.HasParam(pkSwitch, "H")) settings.Action = FileAction::Link;
  // Where the file system ignores case, the upper-cased base opens the same files.
  settings.BaseFolderForFiles =
      platform::FileNamesIgnoreCase() ? settings.ReportBaseFolder : IncludePathDelimiter(settings.BaseFolder);
  cmdParams.UpperCaseMode = false;
  settings.Threads = ComparisonThreads(threads, machine.ProcessorCount());
  settings.RotatingDisk = machine.IsOnRotationalDisk(settings.BaseFolder);
  settings.DiskReaders = DiskReaders(settings.RotatingDisk);
  settings.Budget = DescriptorBudget(machine.DescriptorLimit());
  return settings;
}

}  // namespace twinspot
