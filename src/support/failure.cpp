#include "support/failure.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace twinspot {

namespace {

// The failure text, piece by piece through put(piece), which takes each as it comes.
template <class Put>
void ComposeFailureText(std::string_view classWord, std::string_view message, std::string_view programName,
                        uint32_t address, Put put) {
  char hex[8];
  for (int digit = 0; digit < 8; ++digit) hex[digit] = "0123456789ABCDEF"[(address >> (28 - 4 * digit)) & 0xF];
  put("Exception ");
  put(classWord);
  put(" in module ");
  put(programName);
  put(" at ");
  put(std::string_view(hex, sizeof hex));
  put(".\n");
  put(message);
  if (message.empty() || message.back() != '.') put(".");
  put("\r\n");
}

// Enough for the exceptions that tell it and their way out; given up once.
constexpr size_t kRoomKept = 16 << 10;
std::atomic<void*> gRoomKept{nullptr};

}  // namespace

void FailOutOfMemory() {
  std::free(gRoomKept.exchange(nullptr));
  throw std::bad_alloc();
}

std::string InOutErrorMessage(ErrorCode code) {
  switch (code) {
    case kFileNotFound: return "File not found";
    case kInvalidFilename: return "Invalid filename";
    case kTooManyOpenFiles: return "Too many open files";
    case kFileAccessDenied: return "File access denied";
    case kDiskFull: return "Disk full";
    default: return "I/O error " + std::to_string(code >= kRawErrorBase ? code - kRawErrorBase : code);
  }
}

std::string FailureText(const RunFailure& failure, std::string_view programName, uint32_t address) {
  std::string text;
  ComposeFailureText(failure.ClassWord, failure.Message, programName, address,
                     [&](std::string_view piece) { text += piece; });
  return text;
}

std::string_view OutOfMemoryText(std::span<char, kOutOfMemoryTextRoom> room, std::string_view programName,
                                 uint32_t address) {
  // The pieces but the name take less than a tenth of the room.
  programName = programName.substr(0, kOutOfMemoryTextRoom / 2);
  size_t size = 0;
  ComposeFailureText("EOutOfMemory", "Out of memory", programName, address, [&](std::string_view piece) {
    std::memcpy(room.data() + size, piece.data(), piece.size());
    size += piece.size();
  });
  return {room.data(), size};
}

bool KeepRoomForOutOfMemory() {
  // A run made again in one process (as the tests make it) keeps the room it kept before.
  if (gRoomKept.load() == nullptr) {
    void* const room = std::malloc(kRoomKept);
    if (room == nullptr) return false;
    gRoomKept.store(room);
  }
  std::set_new_handler(FailOutOfMemory);
  return true;
}

}  // namespace twinspot
