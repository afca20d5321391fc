// The screen a terminal shows after a stream of bytes: rows of a given width, with the
// carriage return, the line feed and wrapping at the width (the cursor waits at the last
// column until the next character, as terminals do). That is all the program uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace twinspot::testing {

std::vector<std::string> ScreenAfter(std::string_view bytes, size_t width);

// What the program writes to save the terminal's titles at its start and to put them
// back at its end (xterm's title stack).
inline constexpr std::string_view kPushTitles = "\x1b[22;0t";
inline constexpr std::string_view kPopTitles = "\x1b[23;0t";

// The bytes without the title sequences (ESC ] ... BEL, and the two above), which change
// no row.
std::string WithoutTitles(std::string_view bytes);

// Whether every byte of part appears in whole, in order, in the stream.
bool IsSubsequence(std::string_view part, std::string_view whole);

}  // namespace twinspot::testing
