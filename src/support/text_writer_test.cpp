#include "support/text_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_tree.h"

namespace twinspot {
namespace {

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

}  // namespace
}  // namespace twinspot
