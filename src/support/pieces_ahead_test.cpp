#include "status_testing.h"
#include "support/pieces_ahead.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <cstdio>
#include <future>
#include <new>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/text_writer.h"
#include "support/worker_pool.h"
#include "temp_tree.h"

namespace twinspot {
namespace {

// The pieces' prefix "\rComparing a and " and suffix "\rSearching... (1)    ", in parts.
const RunAffixes kAffixes{"\rComparing ", "a", " and ", "\rSearching... (", 1, ')', 21};

// Names one after another, each followed by a NUL, and where each begins.
struct RunNames {
  std::string names;
  std::vector<uint32_t> starts{0};
  explicit RunNames(size_t count) {
    for (size_t k = 0; k < count; ++k) {
      names += "name" + std::string(k % 37, char('a' + k % 26)) + '\0';
      starts.push_back(uint32_t(names.size()));
    }
  }
};

// Pieces written from names and into room of exactly their size, so that a sanitizer
// build sees any byte read or written past them: names of every length around the
// chunks copied, a run that starts or ends with them or neither, and a suffix shorter
// than a chunk.
TEST(WriteRunPieces, TouchesNoByteBeyondItsNamesAndItsRoom) {
  struct Row {
    const char* name;
    std::vector<size_t> lengths;
    bool startsRun, endsRun;
    size_t width;  // of the suffix
  } rows[] = {
      {"names about a chunk long", {15, 16, 17, 1, 31, 32, 33, 2}, true, true, 21},
      {"a short last name", {40, 1}, false, true, 21},
      {"a run within others", {5, 16, 3}, false, false, 21},
      {"one name", {16}, true, false, 21},
      {"a suffix shorter than a chunk", {3, 20, 7}, true, true, 4},
      // The text between names (the suffix and a prefix of 17 bytes) of many a count of
      // chunks, each copied its own way, up to the longest copied in chunks and past it.
      {"text between names of 3 chunks", {15, 16, 17, 1}, true, true, 30},
      {"text between names of 5 chunks", {15, 16, 17, 1}, true, true, 63},
      {"text between names of 8 chunks", {15, 16, 17, 1}, true, true, 111},
      {"text between names of 13 chunks", {15, 16, 17, 1}, true, true, 200},
      {"text between names of 16 chunks", {15, 16, 17, 1}, true, true, 239},
      {"text between names too long for chunks", {15, 16, 17, 1}, true, true, 240},
  };
  for (const Row& row : rows) {
    const RunAffixes affixes{"\rComparing ", "a", " and ", "(", 7, ')', row.width};
    std::string between, expected;
    affixes.AppendSuffixThenPrefix(between);
    const size_t suffix = affixes.SuffixSize();
    std::string names;
    std::vector<uint32_t> starts{0};
    if (row.startsRun) expected += between.substr(suffix);
    for (size_t k = 0; k < row.lengths.size(); ++k) {
      const std::string name(row.lengths[k], char('a' + k));
      names += name + '\0';
      starts.push_back(uint32_t(names.size()));
      expected += name + (k + 1 == row.lengths.size() && row.endsRun ? between.substr(0, suffix) : between);
    }
    const std::unique_ptr<char[]> exactNames(new char[names.size()]), room(new char[expected.size()]);
    std::memcpy(exactNames.get(), names.data(), names.size());
    const char* const end = WriteRunPieces(room.get(), between, suffix, row.startsRun, exactNames.get(), starts.data(),
                                           row.lengths.size(), row.endsRun);
    ASSERT_EQ(size_t(end - room.get()), expected.size()) << row.name;
    EXPECT_EQ(std::string(room.get(), expected.size()), expected) << row.name;
  }
}

// The statements of a pass: lines and pieces one by one, runs of pieces, and a line
// after the runs' formatting has ended; written with the runs formatted ahead on pool
// (null: by the writer itself).
std::string Written(const RunNames& run, size_t before, size_t rounds, WorkerPool* pool,
                    PiecesAhead::Hook hook = {}) {
  const testing::TempTree out;
  platform::FileHandle file;
  EXPECT_EQ(file.CreateForWriting(out.Path("file")), 0);
  TextWriter writer(std::move(file), false);
  writer.Print("Searching... ");
  {
    std::optional<PiecesAhead> ahead;
    // Each thread formats into both its blocks from the start.
    if (pool) ahead.emplace(writer, nullptr, *pool, std::move(hook), 0);
    const std::string prefix = "\rComparing a and ", suffix = "\rSearching... (1)    ";
    const size_t count = run.starts.size() - 2;
    for (size_t round = 0; round < rounds; ++round) {
      writer.Print(std::string(before, 's'));
      writer.Print(prefix, Decimal{round}, suffix);
      // From the second name on, as a partner's run starts.
      writer.PrintRun(kAffixes, std::string_view(run.names).substr(run.starts[1]), &run.starts[1], count);
      writer.PrintLine(RightAligned{round, 4}, ": a - b");
    }
    if (ahead) ahead->WriteMade();
  }
  writer.PrintLine("Found 3 same files.");
  writer.Close();
  return out.Read("file");
}

// Runs formatted on the threads give the bytes the writer gives alone, in their place
// among the statements around them: runs within a block, over many blocks, a block
// filled by a statement or by the run.
TEST(PiecesAhead, WriteWhatTheWriterWritesAlone) {
  struct Row {
    const char* name;
    size_t pieces, before, rounds;
  } rows[] = {
      {"one piece", 1, 10, 1},
      {"short runs, many of them", 5, 0, 20000},
      {"a run over many blocks", 40000, 7, 2},
      {"runs after statements nearly a block long", 300, 256 * 1024 - 3, 3},
      {"runs after statements of more than a block", 2, 300 * 1024, 3},
  };
  WorkerPool pool(platform::SystemEnv(), 3);
  for (const Row& row : rows) {
    const RunNames run(row.pieces + 1);
    const std::string alone = Written(run, row.before, row.rounds, nullptr);
    const std::string ahead = Written(run, row.before, row.rounds, &pool);
    ASSERT_EQ(ahead.size(), alone.size()) << row.name;
    EXPECT_TRUE(ahead == alone) << row.name;
  }
}

// The text of row r, as the rows' formatter of the test writes it.
std::string RowText(uint32_t r) { return "row " + std::to_string(r) + std::string(r % 50, '.') + ";"; }

// Rows handed to the threads whole, between statements and runs, over many blocks: each
// stretch that fits the block being built is its rows' text in its place; the others
// are printed as statements. pool null: every stretch as statements, by the writer alone.
std::string WrittenWithRows(const RunNames& run, WorkerPool* pool) {
  const testing::TempTree out;
  platform::FileHandle file;
  EXPECT_EQ(file.CreateForWriting(out.Path("file")), 0);
  TextWriter writer(std::move(file), false);
  {
    std::optional<PiecesAhead> ahead;
    if (pool) {
      ahead.emplace(writer, nullptr, *pool, PiecesAhead::Hook{}, 0);
      // Each stretch is handed its first row as its context, and formatted from it.
      ahead->FormatRowsWith([](uint32_t first, uint32_t end, uint64_t context, char* out, std::string&) {
        for (uint32_t r = uint32_t(context); r < context + (end - first); ++r) {
          const std::string text = RowText(r);
          std::memcpy(out, text.data(), text.size());
          out += text.size();
        }
      });
    }
    const size_t count = run.starts.size() - 2;
    uint32_t row = 0;
    for (size_t round = 0; round < 3000; ++round) {
      writer.Print("statement ", Decimal{round});
      const uint32_t first = row, end = row += uint32_t(round % 40);
      std::string text;
      for (uint32_t r = first; r < end; ++r) text += RowText(r);
      if (pool && text.size() < writer.RoomForRows()) writer.PrintRows(first, end, first, text.size());
      else writer.Print(text);
      if (round % 3 == 0) writer.PrintRun(kAffixes, std::string_view(run.names).substr(run.starts[1]), &run.starts[1], count);
    }
    if (ahead) ahead->WriteMade();
  }
  writer.Close();
  return out.Read("file");
}

TEST(PiecesAhead, RowsGoInTheirPlaceAmongStatementsAndRuns) {
  const RunNames run(200);
  WorkerPool pool(platform::SystemEnv(), 3);
  const std::string alone = WrittenWithRows(run, nullptr), ahead = WrittenWithRows(run, &pool);
  ASSERT_GT(alone.size(), 4 * TextBlock::kFull);
  ASSERT_EQ(ahead.size(), alone.size());
  EXPECT_TRUE(ahead == alone);
}

// The first block is held back on its thread until two later ones are formatted: the
// blocks still go out in the order they were made.
TEST(PiecesAhead, BlocksFormattedOutOfOrderGoOutInOrder) {
  const RunNames run(60000);  // about 7 blocks of pieces
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<size_t> formatted;
  auto hook = [&](size_t block, bool done) {
    std::unique_lock<std::mutex> lock(mutex);
    if (done) {
      formatted.push_back(block);
      changed.notify_all();
    } else if (block == 0) {
      changed.wait(lock, [&] {
        size_t later = 0;
        for (const size_t b : formatted) later += b > 0;
        return later >= 2;
      });
    }
  };
  WorkerPool pool(platform::SystemEnv(), 3);
  const std::string alone = Written(run, 5, 1, nullptr);
  const std::string ahead = Written(run, 5, 1, &pool, hook);
  ASSERT_GE(formatted.size(), 3u);
  EXPECT_NE(formatted.front(), 0u) << "block 0 was not held back";
  ASSERT_EQ(ahead.size(), alone.size());
  EXPECT_TRUE(ahead == alone);
}

// Fails at once where body never returns, rather than when the test run gives up.
template <class Body>
void WithinAMinute(Body body) {
  std::promise<void> done;
  std::future<void> returned = done.get_future();
  std::thread thread([&] {
    body();
    done.set_value();
  });
  if (returned.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "it never returned";
    std::_Exit(1);
  }
  thread.join();
}

// A thread that runs out of memory while it formats a block gives it back, and the
// writer formats it itself: the text is the same, and nobody waits for it for ever.
TEST(PiecesAhead, ABlockAThreadRanOutOfMemoryOnIsFormattedByTheWriter) {
  const RunNames run(200000);  // about 24 blocks of pieces
  WorkerPool pool(platform::SystemEnv(), 3);
  std::atomic<bool> thrown{false};
  auto hook = [&](size_t, bool formatted) {
    if (!formatted && pool.ThisThread() != WorkerPool::kNotOne && !thrown.exchange(true)) throw std::bad_alloc();
  };
  const std::string alone = Written(run, 5, 1, nullptr);
  WithinAMinute([&] {
    const std::string ahead = Written(run, 5, 1, &pool, hook);
    ASSERT_TRUE(thrown) << "no thread formatted a block";
    ASSERT_EQ(ahead.size(), alone.size());
    EXPECT_TRUE(ahead == alone);
  });
}

// Standard output and the report written to one pipe (descriptors 1 and 2 moved onto
// it for the while), as the pass writes them: the report writes a block after the
// blocks of pieces made before it, as it did when the writer wrote them itself.
std::string WrittenWithAReport(const RunNames& run, WorkerPool* pool) {
  int ends[2];
  EXPECT_EQ(pipe(ends), 0);
  std::string stream;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) stream.append(buffer, size_t(got));
  });
  // What the test framework holds for them goes out first, not into the pipe.
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(1), savedError = dup(2);
  dup2(ends[1], 1);
  dup2(ends[1], 2);
  {
    TextWriter writer(platform::SystemEnv().StandardOutput(), false);
    TextWriter report(platform::SystemEnv().StandardError(), false);
    {
      std::optional<PiecesAhead> ahead;
      if (pool) ahead.emplace(writer, &report, *pool);
      const size_t count = run.starts.size() - 2;
      for (int round = 0; round < 3; ++round) {
        writer.PrintRun(kAffixes, std::string_view(run.names).substr(run.starts[1]), &run.starts[1], count);
        // A report line of more than a block: the report writes it at once.
        report.PrintLine(std::string(300 * 1024, char('A' + round)));
      }
      if (ahead) ahead->WriteMade();
    }
    report.Flush();
    writer.Flush();
  }
  dup2(savedOut, 1);
  dup2(savedError, 2);
  close(savedOut);
  close(savedError);
  close(ends[1]);
  reader.join();
  close(ends[0]);
  return stream;
}

TEST(PiecesAhead, TheReportWritesAfterThePiecesMadeBeforeIt) {
  const RunNames run(20000);  // two blocks and more of pieces a round
  WorkerPool pool(platform::SystemEnv(), 3);
  const std::string alone = WrittenWithAReport(run, nullptr);
  const std::string ahead = WrittenWithAReport(run, &pool);
  ASSERT_EQ(ahead.size(), alone.size());
  EXPECT_TRUE(ahead == alone);
}

}  // namespace
}  // namespace twinspot
