#include "output/deletion_run.h"

#include "output/deletion_guard.h"
#include "support/console.h"
#include "support/console_line.h"
#include "support/text.h"

namespace twinspot {

void DeletionRun(TextWriter& out, TextWriter* report, Console& console, const TFilesList& filesList,
                 VerifiedFolders& folders, const TPairSearchResult& found, const TStringList& deleteList) {
  const std::string selection = CountLine("Selected ", deleteList.Count(), " files to delete.", found.DeleteBytes);
  out.Print(selection, "\r\n", "\r\n");
  if (report) {
    report->Print(selection, "\r\n", "\r\n");
    // A report that cannot be written must stop the run before any file is gone.
    report->Flush();
  }
  if (deleteList.Count() == 0) return;

  // The one answer that cannot be taken back comes from a key pressed once the question
  // can be read. The keys typed before are dropped before it is shown, not after: a key
  // pressed the moment it appears must not be lost to the dropping.
  console.DiscardTypedAhead();
  out.Print("Delete files ('Y', 'N') ?");
  const char key = console.WaitForKey(false);
  ClearLine(out);
  if (FoldCase(key) != 'Y') return;

  DeletionGuard guard(filesList, found, folders);
  for (size_t entry = 0; entry < deleteList.Count(); ++entry) {
    const uint32_t item = uint32_t(deleteList.Tag(entry));
    const bool deleted = guard.MayDelete(item) && guard.Delete(item);
    const std::string_view failed = deleted ? "" : "Failed to delete file: ";
    out.PrintLine(RightAligned{entry + 1, 4}, ": ", failed, Name{deleteList[entry]});
    if (report) report->PrintLine(failed, deleteList[entry]);
  }
  out.PrintLine();
}

}  // namespace twinspot
