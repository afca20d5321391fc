// The deletion run: the size of the choice, one confirming key, then the deletions (or
// the clones or links that take their place) in the order of choice.
#pragma once

#include "pass/pair_search.h"
#include "output/file_action.h"
#include "scan/files_list.h"
#include "scan/verified_folders.h"
#include "support/console.h"
#include "support/descriptor_budget.h"
#include "support/string_list.h"
#include "support/text_writer.h"

namespace twinspot {

// budget: the run's, whose share of folders the deletions keep.
// The failure that ends the run there: the run's own lack of descriptors or memory, or a
// failed write of standard output or the report (nothing is asked or deleted after it).
Status DeletionRun(TextWriter& out, TextWriter* report, Console& console, VerifiedFolders& folders,
                   const DescriptorBudget& budget, const TPairSearchResult& found, const TStringList& deleteList,
                   FileAction action);

}  // namespace twinspot
