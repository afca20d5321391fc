// What the command line asks of one run, read once by the driver and handed to the
// phases as plain values: no phase reads the command line itself.
#pragma once

#include <string>
#include <vector>

#include "driver/cmd_params.h"
#include "output/file_action.h"
#include "platform/platform.h"
#include "support/descriptor_budget.h"

namespace twinspot {

struct TRunSettings {
  std::string BaseFolder;          // as typed: walked, and shown on the "Base folder: " line
  std::string BaseFolderForFiles;  // with its delimiter, as the files below it are reached
  std::string ReportBaseFolder;    // with its delimiter and upper-cased, as the report shows it
  std::string ReportName;          // with ".Twinspot"; empty when no report is wanted
  std::vector<std::string> DirsLists;  // the file names of the L switches as typed, in order
  bool AskMode = false;
  bool AnySwitch = false;  // any switch at all leads to the deletion run
  FileAction Action = FileAction::Delete;  // what that run does to the chosen files (C, H)
  unsigned Threads = 1;    // of the walk, and workers that compare ahead of the printing pass
  DescriptorBudget Budget{0};  // the descriptors the process may hold, shared out
  unsigned DiskReaders = 0;    // reads that wait for the disk at once; 0: any number
  bool RotatingDisk = false;   // the tree lies on a disk that really rotates
};

// How many threads walk and compare: threads (TWINSPOT_THREADS) where it is set, else
// the processors the process may run on, up to where more stop paying. What is in the page cache is compared
// by all of them whatever the disk.
unsigned ComparisonThreads(const char* threads, unsigned processors);
// How many read from the disk at once: one where it really rotates, and seeks between
// files cost more than a full queue gains; any number (0) on others.
unsigned DiskReaders(bool rotatingDisk);

// For a command line the checks have accepted; leaves UpperCaseMode clear. threads: the
// TWINSPOT_THREADS setting, or null; machine: where the run runs.
TRunSettings ReadRunSettings(platform::Env& machine, TCmdParams& cmdParams, const char* threads);

}  // namespace twinspot
