#include "terminal_model.h"

namespace twinspot::testing {

std::vector<std::string> ScreenAfter(std::string_view bytes, size_t width) {
  std::vector<std::string> rows(1);
  size_t row = 0, column = 0;
  bool wrapPending = false;
  auto downOne = [&] {
    if (++row == rows.size()) rows.emplace_back();
  };
  for (const char c : bytes) {
    if (c == '\r') {
      column = 0;
      wrapPending = false;
    } else if (c == '\n') {
      downOne();
      wrapPending = false;
    } else {
      if (wrapPending) {
        downOne();
        column = 0;
        wrapPending = false;
      }
      std::string& line = rows[row];
      if (line.size() <= column) line.resize(column + 1, ' ');
      line[column] = c;
      if (column + 1 == width) wrapPending = true;
      else ++column;
    }
  }
  for (std::string& line : rows) line.erase(line.find_last_not_of(' ') + 1);
  return rows;
}

std::string WithoutTitles(std::string_view bytes) {
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    if (bytes.substr(at, 2) == "\x1b]") {
      const size_t end = bytes.find('\a', at);
      at = end == std::string_view::npos ? bytes.size() : end + 1;
      continue;
    }
    if (bytes.substr(at).starts_with(kPushTitles) || bytes.substr(at).starts_with(kPopTitles)) {
      at += kPushTitles.size();
      continue;
    }
    out.push_back(bytes[at++]);
  }
  return out;
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  size_t at = 0;
  for (const char c : part) {
    at = whole.find(c, at);
    if (at == std::string_view::npos) return false;
    ++at;
  }
  return true;
}

}  // namespace twinspot::testing
