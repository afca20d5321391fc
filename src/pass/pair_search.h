// The comparison phase: every pair of listed files of equal, non-zero size in list order,
// the identical ones printed and offered to the dirs-list rule and to ask mode.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/files_list.h"
#include "scan/verified_folders.h"
#include "support/console.h"
#include "pass/comparison_means.h"
#include "engine/group_call.h"
#include "support/string_list.h"
#include "support/text_writer.h"

namespace twinspot {

struct TPairSearchResult {
  uint64_t SameCount = 0;
  uint64_t SameBytes = 0;
  uint64_t DeleteBytes = 0;
  // For the deletions that follow, and empty where none follow:
  // per item, the name of its class of identical items, its first item in list order, or
  // -1 for an item without a twin;
  std::vector<int32_t> ContentClass;
  // the items with an id, by item, with their times as the comparison opened them.
  std::vector<ComparedFile> Compared;
};

// Whether deletions follow the pass, which then keeps what they check for them.
enum class DeletionsFollow : bool { kNo, kYes };

// Prints everything from "Searching... " to the "Found " summary. report is null when no
// report is written. deleteList receives the chosen relative paths, each tagged with its
// item's index.
// console asks the question of ask mode after each identical pair; null: no questions.
// The pool's threads of means compare ahead of the pass; with none, this thread compares
// alone. Where deletions follow, the classes and the times compared come with the counts.
// Or the failure that ends the run there: a file of a pair that cannot be read, or a
// failed write of out or of the report (which stop together: out tells either).
Result<TPairSearchResult> PairSearch(TextWriter& out, TextWriter* report, TFilesList& filesList,
                                     VerifiedFolders& folders, const TStringList& dirsList, Console* console,
                                     const ComparisonMeans& means, TStringList& deleteList, DeletionsFollow deletions);

}  // namespace twinspot
