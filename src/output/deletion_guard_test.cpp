#include "output/deletion_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <new>
#include <optional>

#include "fake_env.h"
#include "support/string_list.h"
#include "scan/verified_folders.h"
#include "support/failure.h"
#include "walked_list.h"

namespace twinspot {
namespace {

// A tree in memory, listed, with every file found identical to every other as it is.
class GuardedTree {
 public:
  // chosen: the paths the action is for, besides the one applied.
  explicit GuardedTree(const std::function<void(testing::FakeEnv&)>& make, FileAction action = FileAction::Delete,
                       const std::vector<std::string>& chosen = {}) {
    make(env_);
    EXPECT_EQ(testing::WalkAlone(list_, "/"), 0);
    VerifiedFolders& folders = folders_.emplace(list_, "/", testing::BudgetOf(list_).KeptFolders());
    found_.ContentClass.assign(list_.Items().size(), 0);
    for (uint32_t item = 0; item < list_.Items().size(); ++item) {
      FileStatus compared;
      EXPECT_EQ(Into(folders.Stat(list_.Items()[item]), compared), 0);
      found_.Compared.push_back(ComparedFile{item, compared.Times()});
    }
    TStringList chosenList;
    for (const std::string& path : chosen) chosenList.Add(path, Item(path));
    guard_.emplace(folders, found_, action, chosenList);
  }
  // As each call of the guard's comes up, the changes named for it act first, once each.
  using Step = std::pair<testing::FakeCall, std::function<void(testing::FakeEnv&)>>;
  void Before(std::vector<Step> steps) {
    env_.BeforeCall = [this, steps = std::move(steps), next = size_t(0)](testing::FakeCall made) mutable {
      if (next == steps.size() || made != steps[next].first) return;
      steps[next++].second(env_);
    };
  }
  // The guard gone, with its holding place.
  void EndGuard() { guard_.reset(); }
  uint32_t Item(const std::string& path) const {
    std::string relative;
    for (uint32_t item = 0; item < list_.Items().size(); ++item) {
      relative.clear();
      list_.AppendRelativePath(relative, list_.Items()[item]);
      if (relative == path) return item;
    }
    ADD_FAILURE() << path << " is not listed";
    return 0;
  }
  testing::FakeEnv& Env() { return env_; }
  DeletionGuard& Guard() { return *guard_; }

 private:
  testing::FakeEnv env_;
  TFilesList list_{env_};
  TPairSearchResult found_;
  std::optional<VerifiedFolders> folders_;
  std::optional<DeletionGuard> guard_;
};

TEST(DeletionGuard, EveryRule) {
  const std::string same = "same bytes";
  auto pair = [&](testing::FakeEnv& env) {
    env.AddFile("a/entry", same);
    env.AddFile("b/twin", same);
  };
  struct Row {
    const char* name;
    std::function<void(testing::FakeEnv&)> make;
    std::function<void(testing::FakeEnv&)> meanwhile;  // after the listing, before the check
    bool twinDeletedFirst;
    bool mayDelete;
  } rows[] = {
      {"untouched, with its twin", pair, [](testing::FakeEnv&) {}, false, true},
      {"entry's times moved, bytes the same", pair, [&](testing::FakeEnv& env) { env.Rewrite("a/entry", same, false); },
       false, true},
      {"entry rewritten, size and time put back", pair,
       [](testing::FakeEnv& env) { env.Rewrite("a/entry", "other byte", true); }, false, false},
      {"twin rewritten, size and time put back", pair,
       [](testing::FakeEnv& env) { env.Rewrite("b/twin", "other byte", true); }, false, false},
      {"entry changed size", pair, [](testing::FakeEnv& env) { env.Rewrite("a/entry", "longer bytes", false); }, false,
       false},
      {"entry replaced by another file", pair, [&](testing::FakeEnv& env) { env.Replace("a/entry", same); }, false,
       false},
      {"twin replaced by another file", pair, [&](testing::FakeEnv& env) { env.Replace("b/twin", same); }, false,
       false},
      // Nothing but its identity tells it: the bytes are not compared again.
      {"entry replaced by another file of its size and times", pair,
       [](testing::FakeEnv& env) { env.ReplaceKeepingLooks("a/entry", "othr bytes"); }, false, false},
      {"twin gone", pair, [](testing::FakeEnv& env) { env.Remove("b/twin"); }, false, false},
      {"twin deleted earlier in this run", pair, [](testing::FakeEnv&) {}, true, false},
      {"entry's folder moved out of the tree", pair, [](testing::FakeEnv& env) { env.Remove("a"); }, false, false},
      {"entry's folder swapped for another holding the same bytes", pair,
       [&](testing::FakeEnv& env) {
         env.Remove("a");
         env.AddFile("a/entry", same);
       },
       false, false},
      {"twin's folder moved out of the tree", pair, [](testing::FakeEnv& env) { env.Remove("b"); }, false, false},
      {"twin is a second hard link",
       [&](testing::FakeEnv& env) {
         env.AddFile("a/entry", same);
         env.AddLink("a/entry", "b/twin");
       },
       [](testing::FakeEnv&) {}, false, true},
      {"twin is the same file through a second path",
       [&](testing::FakeEnv& env) {
         pair(env);
         env.SameIdentityAs("b/twin", "a/entry");
       },
       [](testing::FakeEnv&) {}, false, false},
  };
  for (const Row& row : rows) {
    GuardedTree tree(row.make);
    row.meanwhile(tree.Env());
    if (row.twinDeletedFirst) {
      ASSERT_TRUE(tree.Guard().Apply(tree.Item("b/twin")).Value()) << row.name;
    }
    EXPECT_EQ(tree.Guard().Apply(tree.Item("a/entry")).Value(), row.mayDelete) << row.name;
    const size_t twinDeletions = row.twinDeletedFirst ? 1 : 0;
    EXPECT_EQ(tree.Env().Deletions.size(), twinDeletions + (row.mayDelete ? 1 : 0)) << row.name;
    tree.EndGuard();
    for (const char* folder : {"a", "b"})
      for (const std::string& name : tree.Env().Entries(folder))
        EXPECT_EQ(name.find(".twinspot"), std::string::npos) << row.name << ": " << folder << "/" << name;
  }
}

// Each way the checks of a taken entry can fail, with the entry as it is then: put back
// under its name where that is free, else beside it, in whatever folder it is now; and
// nothing of the guard's own left behind.
TEST(DeletionGuard, ATakenEntryThatFailsACheckIsPutBack) {
  using testing::FakeCall;
  struct Row {
    const char* name;
    std::vector<GuardedTree::Step> changes;
    const char* folderAfter;
    std::vector<std::string> entriesAfter;
    std::string entryContents;  // of folderAfter/entry
  } rows[] = {
      {"another file put in the entry's place just before it was taken",
       {{FakeCall::TakeEntry, [](testing::FakeEnv& env) { env.Replace("a/entry", "same bytes"); }}}, "a", {"entry"},
       "same bytes"},
      {"its name taken meanwhile",
       {{FakeCall::DescribeTaken,
         [](testing::FakeEnv& env) {
           env.AddFile("a/entry", "new bytes!");
           env.Remove("b/twin");
         }}},
       "a", {"entry", "entry.twinspot-kept"}, "new bytes!"},
      {"its folder moved out of the tree once it was taken",
       {{FakeCall::DescribeTaken, [](testing::FakeEnv& env) { env.Move("a", "away/a"); }}}, "away/a", {"entry"},
       "same bytes"},
      {"its twin rewritten once it was taken",
       {{FakeCall::DescribeTaken, [](testing::FakeEnv& env) { env.Rewrite("b/twin", "othr bytes", true); }}}, "a",
       {"entry"}, "same bytes"},
      // Its times moved, so the two are compared again: against the twin that was checked.
      {"its twin replaced between its check and its comparison",
       {{FakeCall::OpenHoldingPlace, [](testing::FakeEnv& env) { env.Rewrite("a/entry", "same bytes", false); }},
        {FakeCall::OpenEntry, [](testing::FakeEnv& env) { env.Replace("b/twin", "same bytes"); }}},
       "a", {"entry"}, "same bytes"},
  };
  for (const Row& row : rows) {
    GuardedTree tree([](testing::FakeEnv& env) {
      env.AddFile("a/entry", "same bytes");
      env.AddFile("b/twin", "same bytes");
    });
    tree.Before(row.changes);
    EXPECT_FALSE(tree.Guard().Apply(tree.Item("a/entry")).Value()) << row.name;
    tree.EndGuard();
    EXPECT_TRUE(tree.Env().Deletions.empty()) << row.name;
    EXPECT_EQ(tree.Env().Entries(row.folderAfter), row.entriesAfter) << row.name;
    platform::FolderHandle folder;
    ASSERT_EQ(folder.OpenNamed(tree.Env(), std::string("/") + row.folderAfter), 0) << row.name;
    platform::FileHandle file;
    ASSERT_EQ(file.OpenForReading(folder, "entry", {}), 0) << row.name;
    char contents[32];
    size_t got = 0;
    ASSERT_EQ(Into(file.ReadAt(0, contents, sizeof contents), got), 0) << row.name;
    EXPECT_EQ(std::string(contents, got), row.entryContents) << row.name;
  }
}

// The run's own lack of descriptors or memory ends it, the entry put back; a refusal of
// the file system is that entry's failure alone.
TEST(DeletionGuard, OwnShortagesEndTheRunRefusalsFailTheEntry) {
  struct Row {
    const char* name;
    testing::FakeCall call;
    ErrorCode error;
    bool endsTheRun;
  } rows[] = {
      {"no descriptor for a folder on the way", testing::FakeCall::OpenChildFolder, kTooManyOpenFiles, true},
      {"no descriptor for the holding place", testing::FakeCall::OpenHoldingPlace, kTooManyOpenFiles, true},
      {"no memory to take the entry", testing::FakeCall::TakeEntry, kRawErrorBase + ENOMEM, true},
      {"the entry cannot be taken", testing::FakeCall::TakeEntry, kFileAccessDenied, false},
      {"the holding place cannot be made", testing::FakeCall::OpenHoldingPlace, kFileAccessDenied, false},
      {"the taken entry cannot be removed", testing::FakeCall::RemoveTaken, kFileBusy, false},
  };
  for (const Row& row : rows) {
    GuardedTree tree([](testing::FakeEnv& env) {
      env.AddFile("a/entry", "same bytes");
      env.AddFile("b/twin", "same bytes");
    });
    tree.Env().FailCall(row.call, 1, row.error);
    const Result<bool> applied = tree.Guard().Apply(tree.Item("a/entry"));
    const bool ended = !applied.IsOk();
    if (!ended) {
      EXPECT_FALSE(*applied) << row.name;
    }
    EXPECT_EQ(ended, row.endsTheRun) << row.name;
    tree.EndGuard();
    EXPECT_TRUE(tree.Env().Deletions.empty()) << row.name;
    EXPECT_EQ(tree.Env().Entries("a"), std::vector<std::string>{"entry"}) << row.name;
  }
}

// On a file system that numbers its files anew once the system has let them go (FUSE
// without inode numbers of its own), the identities seen now are not those listed: the
// entry and its twin are held to their names, size and times instead, and one whose
// times moved may be another file in its place.
TEST(DeletionGuard, OnAFileSystemThatDoesNotKeepIdentitiesSizeAndTimesStandForThem) {
  const std::string same = "same bytes";
  struct Row {
    const char* name;
    std::function<void(testing::FakeEnv&)> meanwhile;  // after the system let the files go
    bool mayDelete;
  } rows[] = {
      {"untouched, with its twin", [](testing::FakeEnv&) {}, true},
      {"entry replaced by another file with the same bytes", [&](testing::FakeEnv& env) { env.Replace("a/entry", same); },
       false},
      {"twin replaced by another file with the same bytes", [&](testing::FakeEnv& env) { env.Replace("b/twin", same); },
       false},
      {"entry rewritten, size and time put back",
       [](testing::FakeEnv& env) { env.Rewrite("a/entry", "other byte", true); }, false},
      {"twin gone", [](testing::FakeEnv& env) { env.Remove("b/twin"); }, false},
  };
  for (const Row& row : rows) {
    GuardedTree tree([&](testing::FakeEnv& env) {
      env.ForgetIdentities();
      env.AddFile("a/entry", same);
      env.AddFile("b/twin", same);
    });
    tree.Env().DropCaches();
    row.meanwhile(tree.Env());
    EXPECT_EQ(tree.Guard().Apply(tree.Item("a/entry")).Value(), row.mayDelete) << row.name;
  }
}

// A twin deleted earlier in the run is no twin, whatever holds its name since: where
// identities are not kept, another file put there with the twin's size and times (the
// times restored with it) looks like the twin in every other way.
TEST(DeletionGuard, ATwinDeletedEarlierIsNoTwinWhateverTakesItsName) {
  GuardedTree tree([](testing::FakeEnv& env) {
    env.ForgetIdentities();
    env.AddFile("a/entry", "same bytes");
    env.AddFile("b/twin", "same bytes");
    env.AddLink("b/twin", "c/other");  // so that the other file can take the twin's looks
  });
  tree.Env().ReplaceKeepingLooks("c/other", "othr bytes");
  ASSERT_TRUE(tree.Guard().Apply(tree.Item("b/twin")).Value());
  tree.Env().Move("c/other", "b/twin");
  EXPECT_FALSE(tree.Guard().Apply(tree.Item("a/entry")).Value());
  EXPECT_EQ(tree.Env().Deletions, std::vector<std::string>{"b/twin"});
}

// Taking an entry moves its change time; that is no change of its own, and an untouched
// entry is not read again.
TEST(DeletionGuard, AnUntouchedEntryIsDeletedUnread) {
  GuardedTree tree([](testing::FakeEnv& env) {
    env.AddFile("a/entry", "same bytes");
    env.AddFile("b/twin", "same bytes");
  });
  std::atomic<int> reads{0};
  tree.Env().BeforeCall = [&](testing::FakeCall call) {
    if (call == testing::FakeCall::OpenTaken || call == testing::FakeCall::ReadFile) ++reads;
  };
  EXPECT_TRUE(tree.Guard().Apply(tree.Item("a/entry")).Value());
  EXPECT_EQ(reads.load(), 0);
}

TEST(DeletionGuard, DeletesNothingThroughAFolderMovedOutOfTheTree) {
  GuardedTree tree([](testing::FakeEnv& env) {
    env.AddFile("a/entry", "x");
    env.AddFile("b/twin", "x");
  });
  tree.Env().Remove("a");
  EXPECT_FALSE(tree.Guard().Apply(tree.Item("a/entry")).Value());
  EXPECT_TRUE(tree.Env().Deletions.empty());
}

// Where identities are not kept, a folder's name is all that reaches it: one moved out
// of the tree once its entry was taken, another put under its name, is told by the
// folder the entry was taken from alone.
TEST(DeletionGuard, DeletesNothingFromAFolderMovedOutOnceTheEntryWasTaken) {
  GuardedTree tree([](testing::FakeEnv& env) {
    env.ForgetIdentities();
    env.AddFile("a/entry", "x");
    env.AddFile("b/twin", "x");
  });
  tree.Before({{testing::FakeCall::DescribeTaken, [](testing::FakeEnv& env) {
                  env.Move("a", "away/a");
                  env.AddFile("a/entry", "x");
                }}});
  EXPECT_FALSE(tree.Guard().Apply(tree.Item("a/entry")).Value());
  tree.EndGuard();
  EXPECT_TRUE(tree.Env().Deletions.empty());
  EXPECT_EQ(tree.Env().Entries("away/a"), std::vector<std::string>{"entry"});
}

TEST(DeletionGuard, DeletesThroughTheVerifiedFolderOnly) {
  GuardedTree tree([](testing::FakeEnv& env) {
    env.AddFile("a/entry", "x");
    env.AddFile("b/twin", "x");
  });
  EXPECT_TRUE(tree.Guard().Apply(tree.Item("a/entry")).Value());
  EXPECT_EQ(tree.Env().Deletions, std::vector<std::string>{"a/entry"});
  EXPECT_FALSE(tree.Guard().Apply(tree.Item("a/entry")).Value());  // already gone
  EXPECT_FALSE(tree.Guard().Apply(tree.Item("b/twin")).Value());   // its only twin is gone
  EXPECT_EQ(tree.Env().Deletions, std::vector<std::string>{"a/entry"});
}

// A link takes the chosen name only when every check of a deletion passes, what the link
// reached is the twin checked, and the two have one owner, group and mode; whatever
// fails, the entry is back (beside whatever took its name meanwhile) and no content is
// lost, the link included.
TEST(DeletionGuard, ALinkReplacesTheEntryOnlyAfterEveryCheck) {
  using testing::FakeCall;
  const std::string same = "same bytes";
  struct Row {
    const char* name;
    std::function<void(testing::FakeEnv&)> meanwhile;  // after the listing
    std::vector<GuardedTree::Step> changes;
    std::vector<std::string> chosen;
    bool links;
    std::vector<std::string> entriesAfter;  // of a
  } rows[] = {
      {"untouched, with its twin", [](testing::FakeEnv&) {}, {}, {"a/entry"}, true, {"entry"}},
      {"the link reached another file put at the twin's name",
       [](testing::FakeEnv&) {},
       {{FakeCall::LinkBesideTaken, [&](testing::FakeEnv& env) { env.Replace("b/twin", same); }}},
       {"a/entry"}, false, {"entry"}},
      {"the name taken meanwhile",
       [](testing::FakeEnv&) {},
       {{FakeCall::PlaceLink, [](testing::FakeEnv& env) { env.AddFile("a/entry", "new bytes!"); }}},
       {"a/entry"}, false, {"entry", "entry.twinspot-kept"}},
      {"the name taken meanwhile and the twin gone: the link is its last name",
       [](testing::FakeEnv&) {},
       {{FakeCall::PlaceLink,
         [](testing::FakeEnv& env) {
           env.AddFile("a/entry", "new bytes!");
           env.Remove("b/twin");
         }}},
       {"a/entry"}, false, {"entry", "entry.twinspot-kept", "entry.twinspot-kept-2"}},
      {"the twin of another owner", [](testing::FakeEnv& env) { env.SetOwner("b/twin", 65534, 0, 0644); }, {},
       {"a/entry"}, false, {"entry"}},
      {"the twin of another group", [](testing::FakeEnv& env) { env.SetOwner("b/twin", 0, 100, 0644); }, {},
       {"a/entry"}, false, {"entry"}},
      {"the twin of another mode", [](testing::FakeEnv& env) { env.SetOwner("b/twin", 0, 0, 0600); }, {},
       {"a/entry"}, false, {"entry"}},
      {"the twin chosen too", [](testing::FakeEnv&) {}, {}, {"a/entry", "b/twin"}, false, {"entry"}},
  };
  for (const Row& row : rows) {
    GuardedTree tree(
        [&](testing::FakeEnv& env) {
          env.AddFile("a/entry", same);
          env.AddFile("b/twin", same);
        },
        FileAction::Link, row.chosen);
    const FileIdentity entry = tree.Env().Status("a/entry").Id;
    row.meanwhile(tree.Env());
    tree.Before(row.changes);
    EXPECT_EQ(tree.Guard().Apply(tree.Item("a/entry")).Value(), row.links) << row.name;
    tree.EndGuard();
    EXPECT_TRUE(tree.Env().Deletions.empty()) << row.name;
    EXPECT_EQ(tree.Env().Links, row.links ? std::vector<std::string>{"a/entry"} : std::vector<std::string>{})
        << row.name;
    EXPECT_EQ(tree.Env().Entries("a"), row.entriesAfter) << row.name;
    const std::string original = row.entriesAfter.size() == 2 ? "a/entry.twinspot-kept"
                                 : row.entriesAfter.size() == 3 ? "a/entry.twinspot-kept-2"
                                                                : "a/entry";
    if (row.links) {
      EXPECT_EQ(tree.Env().Status("a/entry").Id, tree.Env().Status("b/twin").Id) << row.name;
      EXPECT_EQ(tree.Env().Status("b/twin").LinkCount, 2u) << row.name;
    } else {
      EXPECT_EQ(tree.Env().Status(original).Id, entry) << row.name;
    }
    if (row.entriesAfter.size() == 3) {
      EXPECT_EQ(tree.Env().Status("a/entry.twinspot-kept").Size, same.size()) << row.name;
    }
  }
}

// A clone leaves the entry at its name, never taken: its blocks are shared only where
// every check of a deletion passes and the file system finds the ranges equal.
TEST(DeletionGuard, ACloneSharesBlocksOnlyAfterEveryCheck) {
  using testing::FakeCall;
  const std::string same = "same bytes";
  struct Row {
    const char* name;
    std::vector<GuardedTree::Step> changes;
    std::function<void(testing::FakeEnv&)> faults;
    std::vector<std::string> chosen;
    bool clones;
  } rows[] = {
      {"untouched, with its twin", {}, [](testing::FakeEnv&) {}, {"a/entry"}, true},
      {"the file system finds the ranges different",
       {{FakeCall::ShareBlocks, [](testing::FakeEnv& env) { env.Rewrite("a/entry", "othr bytes", true); }}},
       [](testing::FakeEnv&) {}, {"a/entry"}, false},
      {"the file system cannot share blocks", {},
       [](testing::FakeEnv& env) { env.FailCall(FakeCall::ShareBlocks, 1, kRawErrorBase + 95); }, {"a/entry"},
       false},
      {"another file put at the name just before it was opened",
       {{FakeCall::OpenEntry, [&](testing::FakeEnv& env) { env.Replace("a/entry", same); }}},
       [](testing::FakeEnv&) {}, {"a/entry"}, false},
      {"the twin replaced once checked",
       {{FakeCall::OpenEntry, [](testing::FakeEnv&) {}},
        {FakeCall::OpenEntry, [&](testing::FakeEnv& env) { env.Replace("b/twin", same); }}},
       [](testing::FakeEnv&) {}, {"a/entry"}, false},
      {"the twin chosen too", {}, [](testing::FakeEnv&) {}, {"a/entry", "b/twin"}, false},
  };
  for (const Row& row : rows) {
    GuardedTree tree(
        [&](testing::FakeEnv& env) {
          env.AddFile("a/entry", same);
          env.AddFile("b/twin", same);
        },
        FileAction::Clone, row.chosen);
    const FileStatus before = tree.Env().Status("a/entry");
    row.faults(tree.Env());
    tree.Before(row.changes);
    EXPECT_EQ(tree.Guard().Apply(tree.Item("a/entry")).Value(), row.clones) << row.name;
    EXPECT_EQ(tree.Env().Entries("a"), std::vector<std::string>{"entry"}) << row.name;
    tree.EndGuard();
    EXPECT_TRUE(tree.Env().Deletions.empty()) << row.name;
    EXPECT_EQ(tree.Env().SharedBlocks, row.clones ? std::vector<uint64_t>{before.Id.Inode} : std::vector<uint64_t>{})
        << row.name;
  }
}

}  // namespace
}  // namespace twinspot
