// An ordered list of byte strings, duplicates allowed, with a case-blind lookup by hash.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace twinspot {

class TStringList {
 public:
  static constexpr size_t kNotFound = size_t(-1);

  // Appends text; tag is a number the owner keeps with the entry.
  void Add(std::string text, size_t tag = 0);
  void Clear();
  size_t Count() const { return entries_.size(); }
  const std::string& operator[](size_t index) const { return entries_[index]; }
  size_t Tag(size_t index) const { return tags_[index]; }
  // Index of the first entry equal to text when the case of letters is ignored.
  size_t IndexOf(std::string_view text) const;

 private:
  struct FoldedHash {
    size_t operator()(std::string_view text) const;
  };
  struct FoldedEqual {
    bool operator()(std::string_view a, std::string_view b) const;
  };
  std::deque<std::string> entries_;  // a deque keeps the index's views valid
  std::vector<size_t> tags_;
  std::unordered_map<std::string_view, size_t, FoldedHash, FoldedEqual> index_;
};

// The lines of a text: a line ends at CR, LF or CR LF; LF CR is two line ends; the last
// line counts without an end; a NUL ends the text.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace twinspot
