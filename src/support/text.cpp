#include "support/text.h"

#include <algorithm>
#include <charconv>

#include "platform/platform.h"

namespace twinspot {

std::string PadRight(std::string text, char fill, int32_t width) {
  if (width > 0 && text.size() < size_t(width)) text.append(size_t(width) - text.size(), fill);
  return text;
}

std::string PadSpaces(std::string text, int32_t width) { return PadRight(std::move(text), ' ', width); }

std::string FormatGrouped(int64_t value, uint8_t groupSize, char separator) {
  std::string s = std::to_string(value);
  const size_t g = groupSize;
  if (g == 0) return s;
  const size_t r = s.size() % g;
  // Positions are 1-based as in the rule: insert in front of position p.
  size_t p = (r == 0) ? g + 1 : r + 1;
  while (p < s.size()) {
    s.insert(s.begin() + long(p - 1), separator);
    p += g + 1;
  }
  return s;
}

std::string UpperCaseAscii(std::string text) {
  for (char& c : text) c = FoldCase(c);
  return text;
}

std::string IncludePathDelimiter(std::string text) {
  if (!text.empty() && !platform::IsPathDelimiter(text.back())) text.push_back(platform::PathDelimiter());
  return text;
}

void AppendDecimal(std::string& out, uint64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void AppendRightAligned(std::string& out, uint64_t value, int width) {
  const size_t from = out.size();
  out.resize(from + std::max<size_t>(size_t(std::max(width, 0)), 20));
  out.resize(size_t(WriteRightAligned(out.data() + from, value, width) - out.data()));
}

char* WriteRightAligned(char* out, uint64_t value, int width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  const int length = int(end - digits);
  if (length < width) {
    std::memset(out, ' ', size_t(width - length));
    out += width - length;
  }
  return WriteText(out, std::string_view(digits, size_t(length)));
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (FoldCase(a[k]) != FoldCase(b[k])) return false;
  return true;
}

}  // namespace twinspot
