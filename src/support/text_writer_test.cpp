#include "status_testing.h"
#include "support/text_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_env.h"
#include "temp_tree.h"

namespace twinspot {
namespace {

// The pieces' prefix "\rComparing a and " and suffix "\rSearching... (1)    ", in parts.
const RunAffixes kAffixes{"\rComparing ", "a", " and ", "\rSearching... (", 1, ')', 21};

// What a terminal gets for the write statements, written within one 1/30 s.
std::string OnTerminal(const std::vector<std::string>& statements) {
  const testing::TempTree out;
  platform::FileHandle file;
  EXPECT_EQ(file.CreateForWriting(out.Path("terminal")), 0);
  TextWriter writer(std::move(file), true);  // 80 columns: a file has no width of its own
  for (const std::string& statement : statements) writer.Print(statement);
  writer.Close();
  return out.Read("terminal");
}

TEST(TextWriterOnATerminal, LeavesOutOnlyWhatALaterPieceDrawsOver) {
  const std::string wide(80, 'w');
  struct Row {
    const char* name;
    std::vector<std::string> statements;
    std::string shown;
  } rows[] = {
      {"pieces rewritten in place, each covered by the next", {"\rFiles 8", "\rFiles 9", "\rFiles 10", " done\r\n"},
       "\rFiles 10 done\r\n"},
      {"a narrower piece leaves a wider one's end on screen", {"\rFiles 10", "\rDone"}, "\rFiles 10\rDone"},
      {"a piece of characters narrower than its bytes", {"\rab", "\r\xC3\xA9\xC3\xA9"}, "\rab\r\xC3\xA9\xC3\xA9"},
      {"a line ended in between", {"\rFiles 8", "\r\n", "\rFiles 9"}, "\rFiles 8\r\n\rFiles 9"},
      {"a piece as wide as the terminal wraps", {"\r" + wide, "\r" + wide}, "\r" + wide + "\r" + wide},
  };
  for (const Row& row : rows) {
    // A write falls due every 1/30 s and lets the pieces held so far out: a try that
    // took that long is made again.
    std::string shown;
    for (int attempt = 0; attempt < 3 && shown != row.shown; ++attempt) shown = OnTerminal(row.statements);
    EXPECT_EQ(shown, row.shown) << row.name;
  }
}

TEST(TextWriterOnATerminal, ShowsEachControlCharacterOfANameAsOneQuestionMark) {
  struct Row {
    const char* name;
    std::string text, shown;
  } rows[] = {
      {"plain ASCII", "photo 1.jpg", "photo 1.jpg"},
      {"DEL and C0 controls", "a\x7F" "b\rc\x1B[2J", "a?b?c?[2J"},
      {"e acute", "caf\xC3\xA9", "caf\xC3\xA9"},
      {"u umlaut, and U with circumflex, whose second byte is 0x9B", "\xC3\xBC\xC3\x9B", "\xC3\xBC\xC3\x9B"},
      {"CJK, a second byte 0x9C", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"emoji", "\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},
      {"no-break space U+00A0, the first character past C1", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
      {"raw 0x9B (CSI)", "a\x9B" "31mb", "a?31mb"},
      {"raw 0x9D (OSC)", "\x9D" "0;title\x07", "?0;title?"},
      {"encoded U+009B", "a\xC2\x9B" "2Jb", "a?2Jb"},
      {"encoded U+0080 and U+009F side by side", "\xC2\x80\xC2\x9F", "??"},
      {"lone continuation bytes: C1 ones masked, others left", "\x80\x9F\xA0\xBF", "??\xA0\xBF"},
      {"other bytes outside a character", "\xFF\xFE\xF5 \xC0 \xA0", "\xFF\xFE\xF5 \xC0 \xA0"},
      {"a sequence cut short at the end", "ab\xE2\x82", "ab\xE2?"},
      {"an emoji cut short at the end", "\xF0\x9F\x98", "\xF0??"},
      {"a lead byte alone at the end", "x\xC2", "x\xC2"},
      {"a sequence cut short by ASCII", "\xE2\x82" "a\xE2\x82\xAC", "\xE2?a\xE2\x82\xAC"},
      {"overlong two-byte form", "\xC1\x9B", "\xC1?"},
      {"overlong three-byte form of U+009B", "\xE0\x82\x9B", "\xE0??"},
      {"surrogate", "\xED\xA0\x80", "\xED\xA0?"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", "\xF4???"},
  };
  const testing::TempTree out;
  platform::FileHandle terminalFile, file;
  ASSERT_EQ(terminalFile.CreateForWriting(out.Path("terminal")), 0);
  ASSERT_EQ(file.CreateForWriting(out.Path("file")), 0);
  const TextWriter terminal(std::move(terminalFile), true), redirected(std::move(file), false);
  // A name formatted in place, after text of the line that is left as it is.
  const std::string before = "\rComparing ";
  for (const Row& row : rows) {
    std::string text = before + row.text;
    terminal.ShowAsName(text, before.size());
    EXPECT_EQ(text, before + row.shown) << row.name;
    text = before + row.text;
    redirected.ShowAsName(text, before.size());
    EXPECT_EQ(text, before + row.text) << row.name << ", redirected";
  }
}

// A run of pieces gives the bytes its pieces give one by one, in their place among the
// statements around it, also where it spans blocks or begins when a block is nearly full.
TEST(TextWriterToAFile, ARunOfPiecesWritesWhatItsPiecesWouldOneByOne) {
  struct Row {
    const char* name;
    size_t before;  // bytes of the statement ahead of the run
    size_t count;   // pieces in the run
  } rows[] = {
      {"one piece", 10, 1},
      {"a few pieces", 0, 5},
      {"a run over several blocks", 7, 40000},
      {"a run after a statement nearly a block long", 256 * 1024 - 3, 300},
      {"a run after a statement of more than a block", 300 * 1024, 2},
  };
  for (const Row& row : rows) {
    std::string names;
    std::vector<uint32_t> starts{0};
    for (size_t k = 0; k < row.count + 1; ++k) {
      names += "name" + std::string(k % 37, char('a' + k % 26)) + '\0';
      starts.push_back(uint32_t(names.size()));
    }
    const std::string prefix = "\rComparing a and ", suffix = "\rSearching... (1)    ";
    std::string expected;
    const testing::TempTree out;
    platform::FileHandle file;
    ASSERT_EQ(file.CreateForWriting(out.Path("file")), 0) << row.name;
    TextWriter writer(std::move(file), false);
    for (int round = 0; round < 2; ++round) {
      const std::string statement(row.before, 's');
      writer.Print(statement);
      expected += statement;
      // Pieces one by one, as those of the pairs that print a line.
      for (size_t k = 0; k < row.count; ++k) {
        writer.Print(prefix, Decimal{k}, suffix);
        expected += prefix + std::to_string(k) + suffix;
      }
      // The run starts past the first name, as a partner's run does.
      writer.PrintRun(kAffixes, std::string_view(names).substr(starts[1]), &starts[1], row.count);
      for (size_t k = 1; k <= row.count; ++k)
        expected += prefix + names.substr(starts[k], starts[k + 1] - starts[k] - 1) + suffix;
      writer.PrintLine("line ", Decimal{uint64_t(round)});
      expected += "line " + std::to_string(round) + "\r\n";
    }
    writer.Close();
    const std::string written = out.Read("file");
    ASSERT_EQ(written.size(), expected.size()) << row.name;
    EXPECT_TRUE(written == expected) << row.name;
  }
}

// Standard output and the report stop together where one fails, each with what it held
// then; the last text goes out after what standard output held, unless it failed itself.
TEST(TextWriterStoppingTogether, NoStatementAfterAFailedWriteIsWrittenAnywhere) {
  const Status full = Status::Failed(kDiskFull, Status::Call::Write);
  struct Row {
    const char* name;
    testing::FaultCall failing;
    bool terminal;  // standard output
    std::string out, report;  // the bytes written in the end
    Status outFailure;
  } rows[] = {
      {"the report's disk is full", testing::FaultCall::WriteFile, false, "\rbeforelast", "", Status::Ok()},
      {"the report's disk is full, standard output a terminal", testing::FaultCall::WriteFile, true,
       "\rbeforelast", "", Status::Ok()},
      {"standard output's disk is full", testing::FaultCall::WriteOutput, false, "", "", full},
  };
  for (const Row& row : rows) {
    const testing::TempTree tree;
    testing::FaultEnv env(tree.Path("out"), tree.Path("errors"));
    env.FailCall(row.failing, 1, kDiskFull);
    Result<platform::FileHandle> reportFile = env.CreateForWriting(tree.Path("report"));
    ASSERT_TRUE(reportFile.IsOk()) << row.name;
    TextWriter out(env.StandardOutput(), row.terminal), report(std::move(reportFile).Value(), false);
    {
      const StoppingTogether writers(out, &report);
      // A piece rewritten in place, which a wider one would cover on a terminal.
      out.Print("\rbefore");
      report.PrintLine("before");
      (row.failing == testing::FaultCall::WriteFile ? report : out).Flush();
      // Statements after the failing one, of either writer.
      out.Print("\rafter, wider");
      report.PrintLine("after");
      report.Close();
      EXPECT_EQ(out.Failure(), row.outFailure) << row.name;
      EXPECT_EQ(out.StoppedBy(), full) << row.name;
      EXPECT_EQ(report.StoppedBy(), full) << row.name;
    }
    EXPECT_EQ(out.WriteLast("last"), row.outFailure) << row.name;
    EXPECT_EQ(tree.Read("out"), row.out) << row.name;
    EXPECT_EQ(tree.Read("report"), row.report) << row.name;
  }
}

}  // namespace
}  // namespace twinspot
