#include "race_trees.h"

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <gtest/gtest.h>

namespace twinspot::testing {

std::vector<std::string> ActionLines(const std::string& screen, const std::string& prompt) {
  std::vector<std::string> lines;
  size_t at = screen.find(prompt);
  if (at == std::string::npos) return lines;
  for (size_t end; (end = screen.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const size_t cr = screen.rfind('\r', end - 1);
    const size_t start = cr == std::string::npos || cr < at ? at : cr + 1;
    const std::string line = screen.substr(start, end - start);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos && colon <= 4 && line.find_first_not_of(' ') < colon)
      lines.push_back(line.substr(colon + 2));
  }
  return lines;
}

std::map<std::string, int> Contents(const std::string& folder) {
  std::map<std::string, int> contents;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    FILE* const file = fopen(entry.path().c_str(), "rb");
    std::string bytes;
    char block[4096];
    for (size_t got; file != nullptr && (got = fread(block, 1, sizeof block, file)) > 0;) bytes.append(block, got);
    if (file != nullptr) fclose(file);
    ++contents[bytes];
  }
  return contents;
}

std::vector<std::string> LeftBehind(const std::string& folder) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".twinspot") != std::string::npos) left.push_back(name);
  }
  return left;
}

ExchangeTree::ExchangeTree() {
  for (int i = 0; i < kFiles; ++i) {
    tree.Write("keep/k" + std::to_string(i), KeptBytes(i));
    tree.Write("del/d" + std::to_string(i), KeptBytes(i));
    tree.Write("del/u" + std::to_string(i), UniqueBytes(i));
  }
  lists.Write("dirs", "del");
}

std::string ExchangeTree::KeptBytes(int i) { return Blob(1000, uint32_t(i)); }
std::string ExchangeTree::UniqueBytes(int i) { return Blob(1000, uint32_t(100 + i)); }

NameExchanger::NameExchanger(const ExchangeTree& tree)
    : thread_([this, &tree] {
        while (!stop_.load())
          for (int i = 0; i < ExchangeTree::kFiles; ++i)
            renameat2(AT_FDCWD, tree.tree.Path("del/d" + std::to_string(i)).c_str(), AT_FDCWD,
                      tree.tree.Path("del/u" + std::to_string(i)).c_str(), RENAME_EXCHANGE);
      }) {}

NameExchanger::~NameExchanger() {
  stop_ = true;
  thread_.join();
}

MovedOutTree::MovedOutTree() {
  for (int i = 0; i < kPairs; ++i) {
    tree.Write("keep/" + Name(i), Bytes(i));
    tree.Write("sub/" + Name(i), Bytes(i));
  }
  lists.Write("dirs", "sub");
}

std::string MovedOutTree::Name(int i) { return std::string(200, 'n') + std::to_string(i); }
std::string MovedOutTree::Bytes(int i) { return std::string(size_t(i + 1), char('a' + i % 26)); }

int MovedOutTree::MoveOutDuringTheRun(PtySession& session, const std::string& prompt) {
  EXPECT_TRUE(session.WaitFor(prompt));
  session.Type("Y");
  EXPECT_TRUE(session.WaitFor("   1: "));
  EXPECT_EQ(rename(tree.Path("sub").c_str(), outside.Path("sub").c_str()), 0);
  return session.Wait();
}

}  // namespace twinspot::testing
