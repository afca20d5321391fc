// Trees and helpers for the runs that other programs race: the deletion run, or the
// clones or links in its place, while names are exchanged or a folder moves out.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "temp_tree.h"

namespace twinspot::testing {

// The text after "NNNN: " of each line after the prompt on a terminal's screen.
std::vector<std::string> ActionLines(const std::string& screen, const std::string& prompt);

// How many files below folder hold each content.
std::map<std::string, int> Contents(const std::string& folder);

// The names of the run's own left in the folder, which should hold none.
std::vector<std::string> LeftBehind(const std::string& folder);

// keep/k_i and del/d_i hold one content, del/u_i another of the same size, for i below
// kFiles; the dirs list names del, so only the d_i are chosen.
struct ExchangeTree {
  static constexpr int kFiles = 8;
  ExchangeTree();
  static std::string KeptBytes(int i);
  static std::string UniqueBytes(int i);
  std::string Dirs() const { return lists.Path("dirs"); }
  TempTree tree, lists;
};

// Exchanges del/d_i and del/u_i of the tree in a loop (renameat2 RENAME_EXCHANGE) for as
// long as it exists.
class NameExchanger {
 public:
  explicit NameExchanger(const ExchangeTree& tree);
  ~NameExchanger();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// kPairs pairs keep/NAME_i and sub/NAME_i of sizes of their own, with names long enough
// that a few hundred lines fill what a terminal holds unread: a run waits on its output
// while sub moves. The dirs list names sub.
struct MovedOutTree {
  static constexpr int kPairs = 3000;
  MovedOutTree();
  static std::string Name(int i);
  static std::string Bytes(int i);
  std::string Dirs() const { return lists.Path("dirs"); }
  // Answers the prompt with Y, waits for the first line of the run, then moves sub into
  // outside, and waits for the end; the run's status.
  int MoveOutDuringTheRun(PtySession& session, const std::string& prompt);
  TempTree tree, outside, lists;
};

}  // namespace twinspot::testing
