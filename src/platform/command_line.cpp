/*
 * Splits the raw line with NextToken, which refills one string and returns the position to go on
 * from, until a token comes out empty.
 */
#include "platform/command_line.h"

#include <cstdint>

namespace twinspot {

namespace {

bool Separates(char c) { return c != '\0' && uint8_t(c) <= ' '; }

// Reads the token at p into token; returns where the next one starts.
size_t NextToken(std::string_view raw, size_t p, std::string& token) {
  token.clear();
  // Reading past the end gives NUL, so the loops stop there without bound checks, and a NUL inside
  // raw ends the line too.
  auto at = [&](size_t k) { return k < raw.size() ? raw[k] : '\0'; };
  for (;;) {
    while (Separates(at(p))) ++p;
    if (at(p) == '"' && at(p + 1) == '"') p += 2;
    else break;
  }
  while (at(p) != '\0' && !Separates(at(p))) {
    // Quoted text joins what stands around it, blanks included; an unclosed quote runs to the end
    // of the line.
    if (at(p) == '"') {
      ++p;
      while (at(p) != '\0' && at(p) != '"') token.push_back(raw[p++]);
      if (at(p) == '"') ++p;
    } else {
      token.push_back(raw[p++]);
    }
  }
  return p;
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view raw) {
  std::vector<std::string> params;
  std::string token;
  size_t p = NextToken(raw, 0, token);  // the program's name
  for (;;) {
    p = NextToken(raw, p, token);
    if (token.empty()) break;
    params.push_back(token);
  }
  return params;
}

}  // namespace twinspot
