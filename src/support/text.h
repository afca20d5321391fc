// Small text routines on byte strings shared by every part of the program.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace twinspot {

// Widens text with fill up to width characters; never shortens it.
std::string PadRight(std::string text, char fill, int32_t width);
std::string PadSpaces(std::string text, int32_t width);
// Decimal digits of value in groups of groupSize, separated by separator.
std::string FormatGrouped(int64_t value, uint8_t groupSize, char separator);
// a to z become A to Z; every other byte stays.
std::string UpperCaseAscii(std::string text);

// Appends the platform's delimiter unless text is empty or already ends in one; on POSIX
// only "/" counts as one, since a backslash may stand inside a name there.
std::string IncludePathDelimiter(std::string text);

// Appenders for loops that run per file or per pair: no temporary strings.
void AppendDecimal(std::string& out, uint64_t value);
void AppendRightAligned(std::string& out, uint64_t value, int width);
// The same for text formatted in place, at out, which has the room; each returns the end.
char* WriteRightAligned(char* out, uint64_t value, int width);
inline char* WriteText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

// "a to z" folded, for the case-blind lookups.
inline char FoldCase(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace twinspot
