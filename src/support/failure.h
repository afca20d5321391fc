// How the run tells its failure: a failed file or console operation, told up as a Status,
// ends the run with the exception line on standard output and exit status 1.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace twinspot {

// The failure the run ends with, made by the driver from the Status a step or a write
// told; it is shown and the run exits with status 1.
struct RunFailure {
  std::string ClassWord;  // EInOutError, EFOpenError, EOutOfMemory
  std::string Message;
};

// The message the run shows for an I/O error code.
std::string InOutErrorMessage(ErrorCode code);

// "Exception <class> in module <program> at <address>." LF "<message>." CR LF
std::string FailureText(const RunFailure& failure, std::string_view programName, uint32_t address);

// Exhausted memory must still be told where no memory is left: its text is made in room
// a caller has, and the run keeps back a little memory from its start for the exception
// itself (the C++ runtime's own reserve for exceptions is missing where it could not be
// had at start).
inline constexpr size_t kOutOfMemoryTextRoom = 512;
// FailureText of EOutOfMemory "Out of memory", made in room; a program name longer than
// any file's name is cut to fit.
std::string_view OutOfMemoryText(std::span<char, kOutOfMemoryTextRoom> room, std::string_view programName,
                                 uint32_t address);
// Keeps the memory back, given up to the first allocation that fails, which then throws
// std::bad_alloc at once; false where not even that much is there.
bool KeepRoomForOutOfMemory();
// Throws std::bad_alloc where memory asked for outside new (through realloc) is not
// there, giving up the memory kept back first.
[[noreturn]] void FailOutOfMemory();

}  // namespace twinspot
