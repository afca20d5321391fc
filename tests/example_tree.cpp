/*
 * Writes a small tree holding one identical pair and works out the order in which a listing meets
 * the two copies, so that expected reports can name them in that order. Two text helpers stand
 * beside it and share no state with it.
 */
#include "example_tree.h"

#include <algorithm>

#include "reference_search.h"

namespace twinspot::testing {

ExampleTree::ExampleTree() {
  tree.Write("a.txt", "12345");
  tree.Write("b.bin", Blob(3000, 1));
  tree.Write("sub/a.txt", "12345");
  tree.Write("z.txt", "");
  listing = WalkListing(tree.Root());
  // The listing's order decides: with sub/a.txt at index 1 and a.txt at index 3, first becomes
  // sub/a.txt. A name missing from the listing counts as its end, so it comes after one that is
  // there.
  const bool topFirst = std::find(listing.begin(), listing.end(), "a.txt") <
                        std::find(listing.begin(), listing.end(), "sub/a.txt");
  first = topFirst ? "a.txt" : "sub/a.txt";
  second = topFirst ? "sub/a.txt" : "a.txt";
}

std::string UsageText(bool windows) {
  const std::string d = windows ? "\\" : "/";
  return "usage: " + std::string(windows ? "Twinspot.Exe" : "twinspot") +
         " [switches] <PathToSearch> [OutPutReportFile] [switches]\r\n"
         "\r\n"
         "Switches (" + (windows ? "/XX or -XX" : "-XX") + "):\r\n"
         "  A = Ask to delete one of same files\r\n"
         " *D1 = (After ask) Delete first of same files  (D2 to second)\r\n"
         " *S1 = Delete first of files whitch have same names  (S2 to second)\r\n"
         "  L<DirsList> = Delete same files whitch is in dirs in this file\r\n"
         "                Delete only if both same dir is not in list\r\n"
         "\r\n"
         "  * not yet implemented\r\n"
         "\r\n"
         "  Don't combine Dx and Sx, or D1 and D2, S1 and S2. Why?\r\n"
         "    -Dx -Sx = -Dx      x1 and x2 delete ALL same files\r\n"
         "\r\n"
         "  Sample dirs list file:\r\n"
         "\r\n"
         "CanDelete" + d + "Yes" + d + "\r\n"
         "CanDelete" + d + "3\r\n"
         "X" + d + "\r\n";
}

std::string Upper(std::string text) {
  // Bytes outside a to z stay as they are, those of UTF-8 letters too; 'a' (97) becomes 'A' (65).
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return text;
}

}  // namespace twinspot::testing
