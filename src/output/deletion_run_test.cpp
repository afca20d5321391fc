/*
 * Runs DeletionRun over three in-memory files of equal content and compares the whole console
 * text, the deletions in their order, and what the console showed when typed-ahead keys were
 * dropped. RunDeletions fills in the comparison's result by hand, so a row needs only the chosen
 * names and a key. Console text goes through a real temporary file, while the deletions reach only
 * the fake environment.
 */
#include "output/deletion_run.h"

#include <gtest/gtest.h>

#include <optional>

#include "fake_env.h"
#include "temp_tree.h"
#include "walked_list.h"

namespace twinspot {
namespace {

// The console and report lines of one deletion run over three identical files in
// memory, of which chosen are on the delete list, answered with key.
struct DeletionRunOutcome {
  std::string console;
  std::vector<std::string> deleted;
  std::string shownAtDiscard = "(no keys dropped)";  // the console text when the keys typed ahead were dropped
};

DeletionRunOutcome RunDeletions(const std::vector<std::string>& chosen, char key) {
  testing::FakeEnv env;
  for (const char* name : {"x", "y", "z"}) env.AddFile(name, "copy");
  TFilesList list(env);
  EXPECT_EQ(testing::WalkAlone(list, "/"), 0);
  TPairSearchResult found;
  // One content class for every item makes x, y and z copies of each other, so choosing all three
  // puts the last copy at stake.
  found.ContentClass.assign(list.Items().size(), 0);
  TStringList deleteList;
  for (const std::string& name : chosen) {
    // The tag is the item's index, which DeletionRun hands to the guard; the name is what it
    // prints.
    for (uint32_t item = 0; item < list.Items().size(); ++item)
      if (list.NameOf(list.Items()[item]) == name) deleteList.Add(name, item);
    // Each file holds the 4 bytes of "copy", so choosing x and y makes 8.
    found.DeleteBytes += 4;
  }
  VerifiedFolders folders(list, "/", testing::BudgetOf(list).KeptFolders());
  for (uint32_t item = 0; item < list.Items().size(); ++item) {
    FileStatus compared;
    EXPECT_EQ(Into(folders.Stat(list.Items()[item]), compared), 0);
    found.Compared.push_back(ComparedFile{item, compared.Times()});
  }
  // Key 0 queues no event at all, so the wait for an answer meets the end of input.
  testing::FakeKeys keys(key == 0 ? std::vector<TInputEvent>{} : std::vector<TInputEvent>{{KeyEventType, true, key}});
  const testing::TempTree out;
  platform::FileHandle file;
  EXPECT_EQ(file.CreateForWriting(out.Path("console")), 0);
  DeletionRunOutcome outcome;
  {
    TextWriter console(std::move(file), false);
    // Called when typed-ahead keys are dropped; the flush brings the text printed so far into the
    // file before it is read.
    Console questions(console, keys, [&] {
      console.Flush();
      outcome.shownAtDiscard = out.Read("console");
    });
    EXPECT_EQ(DeletionRun(console, nullptr, questions, folders, testing::BudgetOf(list), found, deleteList,
                          FileAction::Delete),
              0);
    console.Close();
  }
  outcome.console = out.Read("console");
  outcome.deleted = env.Deletions;
  return outcome;
}

TEST(DeletionRun, ConfirmedInOrderAndNeverTheLastCopy) {
  // The question stays in the captured text, followed by the 79 spaces between carriage returns
  // that clear its line, whatever the answer.
  const std::string prompt = "Delete files ('Y', 'N') ?\r" + std::string(79, ' ') + "\r";
  struct Row {
    const char* name;
    std::vector<std::string> chosen;
    char key;
    std::string tail;  // of the console text, after the "Selected " line
    std::vector<std::string> deleted;
  } rows[] = {
      {"Y deletes in the order of choice", {"y", "x"}, 'y', prompt + "   1: y\r\n   2: x\r\n\r\n", {"y", "x"}},
      {"the last copy stays", {"x", "y", "z"}, 'Y',
       prompt + "   1: x\r\n   2: y\r\n   3: Failed to delete file: z\r\n\r\n", {"x", "y"}},
      {"N deletes nothing", {"x"}, 'N', prompt, {}},
      {"end of input deletes nothing", {"x"}, 0, prompt, {}},
      {"nothing chosen: no question", {}, 'Y', "", {}},
  };
  for (const Row& row : rows) {
    const DeletionRunOutcome outcome = RunDeletions(row.chosen, row.key);
    const std::string selected = "Selected " + std::to_string(row.chosen.size()) + " files to delete. (" +
                                 std::to_string(4 * row.chosen.size()) + " B) (0 KB)\r\n\r\n";
    EXPECT_EQ(outcome.console, selected + row.tail) << row.name;
    EXPECT_EQ(outcome.deleted, row.deleted) << row.name;
    // Dropped before the question shows, so that no key pressed once it is seen is lost.
    EXPECT_EQ(outcome.shownAtDiscard, row.tail.empty() ? "(no keys dropped)" : selected) << row.name;
  }
}

}  // namespace
}  // namespace twinspot
