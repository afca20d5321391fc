#include "support/string_list.h"

#include "support/text.h"

namespace twinspot {

TStringList::TStringList(bool ignoreCase) : index_(0, KeyHash{ignoreCase}, KeyEqual{ignoreCase}) {}

size_t TStringList::KeyHash::operator()(std::string_view text) const {
  uint64_t hash = 1469598103934665603ull;
  for (char c : text) hash = (hash ^ uint8_t(ignoreCase ? FoldCase(c) : c)) * 1099511628211ull;
  return size_t(hash);
}

bool TStringList::KeyEqual::operator()(std::string_view a, std::string_view b) const {
  return ignoreCase ? EqualIgnoringCase(a, b) : a == b;
}

void TStringList::Add(std::string text, size_t tag) {
  entries_.push_back(std::move(text));
  tags_.push_back(tag);
  index_.emplace(std::string_view(entries_.back()), entries_.size() - 1);
}

void TStringList::Clear() {
  index_.clear();
  entries_.clear();
  tags_.clear();
}

size_t TStringList::IndexOf(std::string_view text) const {
  const auto found = index_.find(text);
  return found == index_.end() ? kNotFound : found->second;
}

std::vector<std::string> SplitLines(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < text.size()) {
    const size_t start = p;
    while (p < text.size() && text[p] != '\r' && text[p] != '\n') ++p;
    lines.emplace_back(text.substr(start, p - start));
    if (p == text.size()) break;
    // CR LF is one line end; LF CR is two, with an empty line between them.
    if (text[p++] == '\r' && p < text.size() && text[p] == '\n') ++p;
  }
  return lines;
}

}  // namespace twinspot
