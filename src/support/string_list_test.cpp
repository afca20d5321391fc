#include "support/string_list.h"

#include <gtest/gtest.h>

namespace twinspot {
namespace {

TEST(SplitLines, LineEndRules) {
  using Lines = std::vector<std::string>;
  struct Row {
    const char* name;
    std::string text;
    Lines expected;
  } rows[] = {
      {"empty text", "", {}},
      {"CR", "a\rb", {"a", "b"}},
      {"LF", "a\nb", {"a", "b"}},
      {"CR LF is one end", "a\r\nb", {"a", "b"}},
      {"LF CR is two ends", "a\n\rb", {"a", "", "b"}},
      {"last line without end", "a\nb", {"a", "b"}},
      {"end at the very end adds nothing", "a\r\n", {"a"}},
      {"empty line stays", "a\n\nb\n", {"a", "", "b"}},
      {"NUL ends the text", std::string("a\nb\0c\nd", 7), {"a", "b"}},
      {"blanks kept", " a \n", {" a "}},
      {"lone line end", "\n", {""}},
  };
  for (const Row& row : rows) EXPECT_EQ(SplitLines(row.text), row.expected) << row.name;
}

TEST(TStringList, CaseBlindLookupFindsFirstEntry) {
  TStringList list(true);
  list.Add("Sub/A.txt", 7);
  list.Add("sub/a.TXT", 8);
  list.Add("");
  EXPECT_EQ(list.IndexOf("SUB/A.TXT"), 0u);
  EXPECT_EQ(list.Tag(0), 7u);
  EXPECT_EQ(list.IndexOf(""), 2u);
  EXPECT_EQ(list.IndexOf("sub/b.txt"), TStringList::kNotFound);
  EXPECT_EQ(list.Count(), 3u);
  list.Clear();
  EXPECT_EQ(list.IndexOf(""), TStringList::kNotFound);
}

TEST(TStringList, CaseSensitiveLookupTellsCasesApart) {
  TStringList list(false);
  list.Add("x/A.txt", 1);
  list.Add("x/a.txt", 2);
  EXPECT_EQ(list.IndexOf("x/a.txt"), 1u);
  EXPECT_EQ(list.IndexOf("X/A.TXT"), TStringList::kNotFound);
}

}  // namespace
}  // namespace twinspot
