#include "pass/pair_search.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

#include "engine/content_classes.h"
#include "fake_env.h"
#include "temp_tree.h"
#include "walked_list.h"

namespace twinspot {
namespace {

using testing::FakeCall;
using testing::FakeEnv;

// The pairs found in the fake platform's tree as the run finds them, with this many
// threads comparing: the pass's printed lines (from the first pair on), whether each
// listed file has a twin, and the file that names its class, by their relative paths.
// meanwhile runs between the walk and the comparison, with the folders of the walk closed.
struct Searched {
  std::string pairs;
  std::map<std::string, bool> paired;
  std::map<std::string, std::string> namedBy;  // "" for a file without a twin
};

Searched Search(FakeEnv& env, unsigned threads, const std::function<void()>& meanwhile = [] {}) {
  TFilesList list(env);
  EXPECT_EQ(testing::WalkAlone(list, "/"), 0);
  const DescriptorBudget budget = testing::BudgetOf(list);
  VerifiedFolders folders(list, "/", budget.KeptFolders());
  folders.CloseAll();
  meanwhile();
  testing::TempTree elsewhere;
  const std::string printed = elsewhere.Path("out");
  {
    platform::FileHandle file;
    EXPECT_EQ(file.CreateForWriting(printed), 0);
    TextWriter out(std::move(file), false);
    WorkerPool pool(platform::SystemEnv(), threads - 1);
    DiskTurns turns(0);
    TStringList dirsList, deleteList;
    const Result<TPairSearchResult> result = PairSearch(out, nullptr, list, folders, dirsList, nullptr,
                                                        ComparisonMeans{pool, budget, turns}, deleteList,
                                                        DeletionsFollow::kYes);
    EXPECT_TRUE(result.IsOk());
    const TPairSearchResult found = result.IsOk() ? *result : TPairSearchResult{};
    out.Close();
    Searched searched;
    for (uint32_t item = 0; item < list.Items().size(); ++item) {
      std::string path, name;
      list.AppendRelativePath(path, list.Items()[item]);
      const int32_t named = found.ContentClass[item];
      searched.paired[path] = named != ContentClassifier::kUnique;
      if (named >= 0 && size_t(named) < list.Items().size()) list.AppendRelativePath(name, list.Items()[size_t(named)]);
      searched.namedBy[path] = name;
    }
    const std::string text = elsewhere.Read("out");
    // Only the lines of the pairs and the summary: the progress before them is text of
    // the pass's own.
    for (size_t line = 0; line < text.size();) {
      const size_t end = text.find("\r\n", line);
      const std::string_view piece = std::string_view(text).substr(line, end - line);
      const size_t last = piece.rfind('\r');
      const std::string_view shown = last == std::string_view::npos ? piece : piece.substr(last + 1);
      if (shown.find(" - ") != std::string_view::npos || shown.starts_with("Found ")) {
        searched.pairs.append(shown);
        searched.pairs.push_back('\n');
      }
      if (end == std::string::npos) break;
      line = end + 2;
    }
    return searched;
  }
}

// Two files of one link exchanged again and again while the walk looks at them by name
// (renameat2 RENAME_EXCHANGE in a loop): the second name is looked at just after an
// exchange, so both are listed with the first one's file, and the comparison opens each
// just after another, so both open that one file. Neither is anybody's twin, whatever
// the thread count; a real hard link stays a pair, and so do two real copies.
TEST(PairSearchOnTheFakePlatform, NamesListedWithOneFileOfOneLinkAreNoPair) {
  for (unsigned threads : {1u, 2u, 8u}) {
    FakeEnv env;
    env.AddFile("del/u0", std::string(1000, 'u'));
    env.AddFile("del/d0", std::string(1000, 'd'));
    env.AddFile("keep/a", std::string(1000, 'k'));
    env.AddFile("keep/b", std::string(1000, 'k'));
    env.AddFile("links/h1", std::string(1000, 'h'));
    env.AddLink("links/h1", "links/h2");
    // The files are looked at and opened in list order (del/u0 first, del/d0 next): the
    // walk on this thread, the group of one size by one thread.
    std::atomic<int> looks{0}, opens{0};
    env.BeforeCall = [&](FakeCall call) {
      if ((call == FakeCall::ListedEntry && ++looks == 2) || (call == FakeCall::OpenEntry && ++opens <= 2))
        env.Exchange("del/u0", "del/d0");
    };
    const Searched searched = Search(env, threads);
    const std::string row = std::to_string(threads) + " threads";
    EXPECT_EQ(looks.load(), 6) << row;
    EXPECT_FALSE(searched.paired.at("del/u0")) << row;
    EXPECT_FALSE(searched.paired.at("del/d0")) << row;
    EXPECT_EQ(searched.pairs,
              "   1: keep/a - keep/b\n"
              "   2: links/h1 - links/h2\n"
              "Found 2 same files. (2,000 B) (1 KB)\n")
        << row;
  }
}

// A file system that numbers its files anew once the system has let them go from its
// memory (FUSE without its own inode numbers): with its memory dropped between the walk
// and the comparison, every file and folder has another identity than the one listed,
// and each pair is found as without the drop.
TEST(PairSearchOnTheFakePlatform, PairsOnAFileSystemThatRenumbersItsFilesAreAllFound) {
  for (unsigned threads : {1u, 2u, 8u}) {
    FakeEnv env;
    env.ForgetIdentities();
    for (int k = 0; k < 6; ++k) {
      const std::string data = testing::Blob(100 + size_t(k), uint32_t(k));
      env.AddFile("d" + std::to_string(k % 3) + "/a" + std::to_string(k), data);
      env.AddFile("e/f" + std::to_string(k % 2) + "/b" + std::to_string(k), data);
    }
    const Searched searched = Search(env, threads, [&] { env.DropCaches(); });
    const std::string row = std::to_string(threads) + " threads";
    for (const auto& [path, paired] : searched.paired) EXPECT_TRUE(paired) << path << ", " << row;
    EXPECT_NE(searched.pairs.find("Found 6 same files."), std::string::npos) << searched.pairs << row;
  }
}

// Each class of identical files is named by its first file in list order, whichever
// worker compared it and however it numbered its classes: the checks before a deletion
// find a file's twins by that name alone.
TEST(PairSearchOnTheFakePlatform, EachClassIsNamedByItsFirstFile) {
  for (unsigned threads : {1u, 2u, 8u}) {
    FakeEnv env;
    env.AddFile("a/u", std::string(10, 'u'));
    env.AddFile("b/x1", std::string(20, 'x'));
    env.AddFile("b/y1", std::string(20, 'y'));
    env.AddFile("c/x2", std::string(20, 'x'));
    env.AddFile("c/y2", std::string(20, 'y'));
    env.AddFile("c/z1", std::string(30, 'z'));
    env.AddFile("d/z2", std::string(30, 'z'));
    env.AddFile("d/y3", std::string(20, 'y'));
    const Searched searched = Search(env, threads);
    const std::map<std::string, std::string> expected = {
        {"a/u", ""},      {"b/x1", "b/x1"}, {"b/y1", "b/y1"}, {"c/x2", "b/x1"},
        {"c/y2", "b/y1"}, {"c/z1", "c/z1"}, {"d/z2", "c/z1"}, {"d/y3", "b/y1"},
    };
    EXPECT_EQ(searched.namedBy, expected) << threads << " threads";
  }
}

}  // namespace
}  // namespace twinspot
