// The run's one way of failing: a failed file or console operation ends the run with
// the exception line on standard output and exit status 1.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace twinspot {

// Thrown where an operation fails; main() shows it and exits with status 1. Nothing
// catches it on the way, so no later line of the run is written.
struct RunFailure {
  std::string ClassWord;  // EInOutError, EFOpenError, EOutOfMemory
  std::string Message;
};

[[noreturn]] void FailInOut(ErrorCode code);
[[noreturn]] void FailFOpen(std::string_view fileName);

// The message the run shows for an I/O error code.
std::string InOutErrorMessage(ErrorCode code);

// "Exception <class> in module <program> at <address>." LF "<message>." CR LF
std::string FailureText(const RunFailure& failure, std::string_view programName, uint32_t address);

}  // namespace twinspot
