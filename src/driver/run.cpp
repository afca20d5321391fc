#include "driver/run.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "pass/pair_search.h"
#include "driver/cmd_params.h"
#include "driver/dirs_list.h"
#include "driver/run_settings.h"
#include "output/deletion_run.h"
#include "output/report.h"
#include "scan/files_list.h"
#include "scan/scan_phase.h"
#include "scan/scan_progress.h"
#include "scan/tree_walk.h"
#include "scan/verified_folders.h"
#include "support/console.h"
#include "support/disk_turns.h"
#include "support/failure.h"
#include "support/string_list.h"
#include "support/text_writer.h"
#include "support/worker_pool.h"

namespace twinspot {

namespace {

constexpr std::string_view kBanner = "Twinspot 1.0 - finds files with the same contents";

void PrintUsage(TextWriter& out) {
  const std::string d(1, platform::PathDelimiter());
  out.PrintLine("usage: ", platform::UsageProgramName(), " [switches] <PathToSearch> [OutPutReportFile] [switches]");
  out.PrintLine();
  out.PrintLine("Switches (", platform::SwitchForms(), "):");
  out.PrintLine("  A = Ask to delete one of same files");
  out.PrintLine(" *D1 = (After ask) Delete first of same files  (D2 to second)");
  out.PrintLine(" *S1 = Delete first of files whitch have same names  (S2 to second)");
  out.PrintLine("  L<DirsList> = Delete same files whitch is in dirs in this file");
  out.PrintLine("                Delete only if both same dir is not in list");
  out.PrintLine();
  out.PrintLine("  * not yet implemented");
  out.PrintLine();
  out.PrintLine("  Don't combine Dx and Sx, or D1 and D2, S1 and S2. Why?");
  out.PrintLine("    -Dx -Sx = -Dx      x1 and x2 delete ALL same files");
  out.PrintLine();
  out.PrintLine("  Sample dirs list file:");
  out.PrintLine();
  out.PrintLine("CanDelete", d, "Yes", d);
  out.PrintLine("CanDelete", d, "3");
  out.PrintLine("X", d);
}

enum class LongOption : uint8_t { None, Help, Version };

// The options every console tool takes, as switches of their own in any letter case:
// --help (also -help, and -? as Windows has it) and --version (also -version), with
// either leader where there are two ("/?", "/help"). The first on the line counts.
LongOption FindLongOption(TCmdParams& cmdParams) {
  cmdParams.UpperCaseMode = true;
  LongOption found = LongOption::None;
  const int switches = cmdParams.CountParams(pkSwitch);
  for (int n = 1; n <= switches && found == LongOption::None; ++n) {
    const std::string text = cmdParams.GetParam(pkSwitch, n);
    if (text == "-HELP" || text == "HELP" || text == "?") found = LongOption::Help;
    if (text == "-VERSION" || text == "VERSION") found = LongOption::Version;
  }
  cmdParams.UpperCaseMode = false;
  return found;
}

// The failure a step or a write told, as the run shows it: as where memory runs out where
// the run has no room left, else as a failed I/O operation.
RunFailure FailureOf(const Status& failure) {
  if (failure.Is(kOutOfMemory)) return {"EOutOfMemory", "Out of memory"};
  return {"EInOutError", InOutErrorMessage(failure.Code())};
}

// What ends the run after a step: a failed write first, which stopped the run where it
// failed (whatever the step went on to tell), else the step's own failure; none where
// both went well.
std::optional<RunFailure> EndOf(const TextWriter& out, const Status& step) {
  const Status failure = out.StoppedBy().IsOk() ? step : out.StoppedBy();
  if (failure.IsOk()) return std::nullopt;
  return FailureOf(failure);
}

bool IsAcceptedSwitch(const std::string& text) {
  for (const char* accepted : {"A", "D1", "D2", "S1", "S2", "C", "H"})
    if (text == accepted) return true;
  return !text.empty() && text[0] == 'L';
}

// The checks that end the run with a line of their own; true when the run goes on.
bool CommandLineAccepted(TextWriter& out, TCmdParams& cmdParams) {
  if (TCmdParams::TotalParams() > TCmdParams::kMaxParams) {
    out.PrintLine("Error: Too many params (at most 255).");
    return false;
  }
  if (cmdParams.CountParams(pkPlain) == 0) {
    PrintUsage(out);
    return false;
  }
  if (cmdParams.CountParams(pkPlain) > 2 || cmdParams.CountParams(pkLetter) != 0) {
    out.PrintLine("Error: Too many other params.");
    return false;
  }
  cmdParams.UpperCaseMode = true;
  const int switches = cmdParams.CountParams(pkSwitch);
  for (int n = 1; n <= switches; ++n) {
    if (IsAcceptedSwitch(cmdParams.GetParam(pkSwitch, n))) continue;
    cmdParams.UpperCaseMode = false;
    out.PrintLine("Error: Unknown param: ", cmdParams.GetParam(pkSwitch, n));
    return false;
  }
  if (cmdParams.HasParam(pkSwitch, "C") && cmdParams.HasParam(pkSwitch, "H")) {
    out.PrintLine("Error: Switches C and H exclude each other.");
    return false;
  }
  return true;
}

// Everything from the banner to the closing line; the early ends return after their line.
// The failure that ends the run before its closing line, where one does; a write that
// fails after the last step is out's to tell.
std::optional<RunFailure> Run(platform::Env& env, TextWriter& out, platform::ConsoleTitle& title) {
  TCmdParams cmdParams;
  const LongOption option = FindLongOption(cmdParams);
  if (option == LongOption::Version) {
    out.PrintLine(kBanner);
    return std::nullopt;
  }
  out.PrintLine(kBanner);
  out.PrintLine();
  if (option == LongOption::Help) {
    PrintUsage(out);
    return std::nullopt;
  }
  title.Set("Twinspot");

  TFilesList filesList(env);
  TStringList deleteList;
  TStringList dirsList;

  if (!CommandLineAccepted(out, cmdParams)) return std::nullopt;
  const TRunSettings settings = ReadRunSettings(env, cmdParams, std::getenv("TWINSPOT_THREADS"));

  if (!settings.ReportName.empty()) out.PrintLine("Generate report to ", Name{settings.ReportName});
  for (const std::string& name : settings.DirsLists) {
    const Status loaded = LoadDirsList(env, out, name, dirsList);
    if (loaded.FailedCall() == Status::Call::Open) return RunFailure{"EFOpenError", "Cannot open file " + name};
    if (std::optional<RunFailure> failure = EndOf(out, loaded)) return failure;
  }
  if (std::optional<RunFailure> failure = EndOf(out, Status::Ok())) return failure;

  // Keys typed from here on wait for the questions, unechoed.
  std::unique_ptr<platform::Keyboard> keyboard;
  std::optional<Console> console;
  if (settings.AnySwitch) {
    keyboard = env.OpenKeyboard();
    console.emplace(out, *keyboard, [&keyboard] { keyboard->DiscardTypedAhead(); });
  }

  // With one thread everything runs on this one; with more, they all work beside it.
  // They start with the signals that end the run held, and never take one: this thread
  // takes them, where the deletions hold them while a step must not be cut in two.
  std::optional<platform::EndingSignalsHeld> forThePool(std::in_place);
  WorkerPool pool(env, settings.Threads == 1 ? 0 : settings.Threads);
  forThePool.reset();

  title.Set("Twinspot - Generating files list...");
  // Folders listed ahead would be read from all over a disk that rotates.
  const TreeWalk walk(WalkSettings{settings.Budget, settings.RotatingDisk ? nullptr : &pool,
                                   [&out](const std::string& dir, const TSearchRec& entry, size_t count) {
                                     ShowScanProgress(out, dir, entry, count);
                                   },
                                   [&out] { return out.StoppedBy(); }});
  if (std::optional<RunFailure> failure = EndOf(out, ScanPhase(out, settings.BaseFolder, walk, filesList)))
    return failure;

  Result<std::optional<TextWriter>> created = CreateReport(env, settings.ReportName, settings.ReportBaseFolder, filesList);
  if (std::optional<RunFailure> failure = EndOf(out, created.Failure())) return failure;
  std::optional<TextWriter> reportFile = std::move(created).Value();
  TextWriter* report = reportFile ? &*reportFile : nullptr;
  const StoppingTogether writers(out, report);

  title.Set("Twinspot - Comparing...");
  VerifiedFolders folders(filesList, settings.BaseFolderForFiles, settings.Budget.KeptFolders());
  DiskTurns diskTurns(settings.DiskReaders);
  Result<TPairSearchResult> searched =
      PairSearch(out, report, filesList, folders, dirsList, settings.AskMode ? &*console : nullptr,
                 ComparisonMeans{pool, settings.Budget, diskTurns}, deleteList,
                 settings.AnySwitch ? DeletionsFollow::kYes : DeletionsFollow::kNo);
  if (std::optional<RunFailure> failure = EndOf(out, searched.Failure())) return failure;
  const TPairSearchResult found = std::move(searched).Value();

  if (settings.AnySwitch) {
    const Status deleted =
        DeletionRun(out, report, *console, folders, settings.Budget, found, deleteList, settings.Action);
    if (std::optional<RunFailure> failure = EndOf(out, deleted)) return failure;
  }

  if (reportFile) {
    if (std::optional<RunFailure> failure = EndOf(out, CloseReport(*reportFile))) return failure;
  }
  out.PrintLine("Twinspot finished.");
  // Released in the order they were set up.
  filesList.Clear();
  deleteList.Clear();
  dirsList.Clear();
  return std::nullopt;
}

uint32_t CodeAddress() { return uint32_t(reinterpret_cast<uintptr_t>(&RunTwinspot)); }

// Writes the failure text after what the run wrote, or where it can still be read.
void ShowFailureText(platform::Env& env, std::optional<TextWriter>& out, std::string_view text) {
  if (!out) {
    // The run had not begun its output.
    if (env.StandardOutput().Write(text.data(), text.size()).IsOk()) return;
  } else {
    try {
      // Where standard output itself is broken, the text is said where it can still be read.
      if (out->WriteLast(text).IsOk()) return;
    } catch (const std::bad_alloc&) {
      // No memory even for what standard output holds before the text.
    }
  }
  // Ignored on purpose: where even standard error fails, nothing is left to tell it on.
  static_cast<void>(env.StandardError().Write(text.data(), text.size()));
}

void ShowOutOfMemory(platform::Env& env, std::optional<TextWriter>& out) {
  char room[kOutOfMemoryTextRoom];
  ShowFailureText(env, out, OutOfMemoryText(room, platform::ProgramFileName(), CodeAddress()));
}

void ShowFailure(platform::Env& env, std::optional<TextWriter>& out, const RunFailure& failure) {
  std::string text;
  try {
    text = FailureText(failure, platform::ProgramFileName(), CodeAddress());
  } catch (const std::bad_alloc&) {
    ShowOutOfMemory(env, out);
    return;
  }
  ShowFailureText(env, out, text);
}

}  // namespace

int RunTwinspot(platform::Env& env, int argc, char** argv) {
  // Before anything takes memory.
  std::optional<TextWriter> out;
  if (!KeepRoomForOutOfMemory()) {
    ShowOutOfMemory(env, out);
    return 1;
  }
  // Put back after the last line has gone out, whichever way the run ends.
  std::unique_ptr<platform::ConsoleTitle> title;
  try {
    platform::StartProcess(argc, argv);
    platform::FileHandle standardOutput = env.StandardOutput();
    const bool console = standardOutput.IsTerminal();
    out.emplace(std::move(standardOutput), console);
    title = env.ShowConsoleTitle();
    std::optional<RunFailure> failure = Run(env, *out, *title);
    if (!failure) {
      out->Flush();
      if (out->StoppedBy().IsOk()) return 0;
      failure = FailureOf(out->StoppedBy());
    }
    ShowFailure(env, out, *failure);
  } catch (const std::bad_alloc&) {
    ShowOutOfMemory(env, out);
  }
  return 1;
}

}  // namespace twinspot
