#include "support/failure.h"

#include <cstdio>

namespace twinspot {

void FailInOut(ErrorCode code) { throw RunFailure{"EInOutError", InOutErrorMessage(code)}; }

void FailFOpen(std::string_view fileName) {
  throw RunFailure{"EFOpenError", "Cannot open file " + std::string(fileName)};
}

std::string InOutErrorMessage(ErrorCode code) {
  switch (code) {
    case kFileNotFound: return "File not found";
    case kInvalidFilename: return "Invalid filename";
    case kTooManyOpenFiles: return "Too many open files";
    case kFileAccessDenied: return "File access denied";
    case kReadBeyondEnd: return "Read beyond end of file";
    case kDiskFull: return "Disk full";
    case kInvalidNumericInput: return "Invalid numeric input";
    default: return "I/O error " + std::to_string(code >= kRawErrorBase ? code - kRawErrorBase : code);
  }
}

std::string FailureText(const RunFailure& failure, std::string_view programName, uint32_t address) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", address);
  std::string text = "Exception " + failure.ClassWord + " in module " + std::string(programName) + " at " +
                     hex + ".\n" + failure.Message;
  if (text.back() != '.') text += '.';
  text += "\r\n";
  return text;
}

}  // namespace twinspot
