// A plain pair-by-pair search, written straight from the rules of the comparison phase,
// for checking the program's fast search byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace twinspot::testing {

// The files below root as the walk lists them, in walk order (relative paths).
std::vector<std::string> WalkListing(const std::string& root);

struct ReferenceOptions {
  std::vector<std::string> dirsList = {};  // entries as loaded, ending in "/"; names compare case-sensitively, as on POSIX
  bool askMode = false;
  std::string keys = {};  // answers to the questions, one byte each
};

struct ReferenceResult {
  std::string console;  // from "Searching... " to the summary's empty line
  std::string report;   // the pair lines, the empty line, the summary
  std::vector<std::string> deleteList;
  uint64_t deleteBytes = 0;
};

ReferenceResult ReferenceSearch(const std::string& root, const std::vector<std::string>& listing,
                                const ReferenceOptions& options = {});

// The program's console output of the comparison phase.
std::string PairPhase(const std::string& out);

}  // namespace twinspot::testing
