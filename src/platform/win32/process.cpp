// The Win32 process: its command line, the program's name, and what the start sets up.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "platform/platform.h"

namespace twinspot::platform {

namespace {

std::vector<std::string> gParams;
std::string gProgramPath;

}  // namespace

char PathDelimiter() { return '\\'; }
bool IsPathDelimiter(char c) { return c == '\\' || c == '/'; }
bool FileNamesIgnoreCase() { return true; }
bool IsSwitchLeader(char c) { return c == '/' || c == '-'; }
std::string_view UsageProgramName() { return "Twinspot.Exe"; }
std::string_view SwitchForms() { return "/XX or -XX"; }
std::string_view ProgramFileName() { return "Twinspot.exe"; }

void StartProcess(int, char**) {
  gParams = SplitCommandLine(GetCommandLineA());
  // The executable's full path, whatever the command line calls it.
  gProgramPath.resize(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameA(nullptr, gProgramPath.data(), DWORD(gProgramPath.size()));
    if (length < gProgramPath.size()) {
      gProgramPath.resize(length);
      break;
    }
    gProgramPath.resize(gProgramPath.size() * 2);
  }
}

int ParamCount() { return int(gParams.size()); }

std::string_view ParamStr(int index) {
  if (index == 0) return gProgramPath;
  if (index < 1 || index > ParamCount()) return {};
  return gParams[size_t(index - 1)];
}

// A taken entry is only a handle, which the end of the process closes, leaving the entry
// where it was: no step needs the ending events held.
EndingSignalsHeld::EndingSignalsHeld() = default;
EndingSignalsHeld::~EndingSignalsHeld() = default;

}  // namespace twinspot::platform
