#include "output/deletion_run.h"

#include "output/deletion_guard.h"
#include "support/console.h"
#include "support/console_line.h"
#include "support/text.h"

namespace twinspot {

namespace {

// The run's texts, the verb told by the action.
struct ActionTexts {
  const char* selected;
  const char* question;
  std::string_view failed;
};

constexpr ActionTexts kTexts[] = {
    {" files to delete.", "Delete files ('Y', 'N') ?", "Failed to delete file: "},
    {" files to clone.", "Clone files ('Y', 'N') ?", "Failed to clone file: "},
    {" files to link.", "Link files ('Y', 'N') ?", "Failed to link file: "},
};

}  // namespace

Status DeletionRun(TextWriter& out, TextWriter* report, Console& console, VerifiedFolders& folders,
                   const DescriptorBudget& budget, const TPairSearchResult& found, const TStringList& deleteList,
                   FileAction action) {
  const ActionTexts& texts = kTexts[size_t(action)];
  const std::string selection = CountLine("Selected ", deleteList.Count(), texts.selected, found.DeleteBytes);
  out.Print(selection, "\r\n", "\r\n");
  if (report) {
    report->Print(selection, "\r\n", "\r\n");
    // A report that cannot be written must stop the run before any file is gone.
    report->Flush();
  }
  // Standard output and the report stop together: out tells a failed write of either.
  if (!out.StoppedBy().IsOk()) return out.StoppedBy();
  if (deleteList.Count() == 0) return Status::Ok();

  // The one answer that cannot be taken back comes from a key pressed once the question
  // can be read. Everything before it is shown first, however slowly the terminal takes
  // it; the keys typed until then are dropped; only then is the question written, so
  // that a key pressed the moment it appears is not lost to the dropping.
  out.FlushUntilShown();
  if (!out.StoppedBy().IsOk()) return out.StoppedBy();
  console.DiscardTypedAhead();
  out.Print(texts.question);
  const char key = console.WaitForKey(false);
  ClearLine(out);
  // A question that could not be written has no answer.
  if (!out.StoppedBy().IsOk()) return out.StoppedBy();
  if (FoldCase(key) != 'Y') return Status::Ok();

  // Each deletion reaches its folders in the tree as it is then, through the folders the
  // comparison held, in descriptors of the comparison's share.
  folders.HoldAtMost(budget.DeletionFolders());
  DeletionGuard guard(folders, found, action, deleteList);
  for (size_t entry = 0; entry < deleteList.Count(); ++entry) {
    if (!out.StoppedBy().IsOk()) return out.StoppedBy();
    const Result<bool> applied = guard.Apply(uint32_t(deleteList.Tag(entry)));
    if (!applied.IsOk()) return applied.Failure();
    const std::string_view failed = *applied ? "" : texts.failed;
    out.PrintLine(RightAligned{entry + 1, 4}, ": ", failed, Name{deleteList[entry]});
    if (report) report->PrintLine(failed, deleteList[entry]);
  }
  if (!out.StoppedBy().IsOk()) return out.StoppedBy();
  out.PrintLine();
  return Status::Ok();
}

}  // namespace twinspot
