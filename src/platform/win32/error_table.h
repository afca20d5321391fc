// How Win32 error codes become the codes of the run's I/O message table. The translation
// is written over the codes' numbers, not windows.h's names, so that the tests of every
// build try it; the Windows build checks each number against its own headers.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace twinspot::platform {

// The Win32 codes (winerror.h) that have a code of the table, each named after its
// ERROR_ constant.
enum Win32Error : uint32_t {
  kWin32FileNotFound = 2,
  kWin32PathNotFound = 3,
  kWin32TooManyOpenFiles = 4,
  kWin32AccessDenied = 5,
  kWin32InvalidDrive = 15,
  kWin32WriteProtect = 19,
  kWin32SharingViolation = 32,
  kWin32LockViolation = 33,
  kWin32HandleDiskFull = 39,
  kWin32NetworkAccessDenied = 65,
  kWin32DiskFull = 112,
  kWin32InvalidName = 123,
  kWin32BadPathname = 161,
  kWin32Busy = 170,
  kWin32FilenameExcedRange = 206,
  kWin32Directory = 267,
  kWin32UserMappedFile = 1224,
  kWin32PrivilegeNotHeld = 1314,
  kWin32NoSystemResources = 1450,
  kWin32CantResolveFilename = 1921,
};

// creating: the error came from creating a file, where a missing name means a missing
// folder ("Invalid filename"), as on POSIX. A file another program holds open without
// sharing it is "I/O error 32", the number Windows gives it, as are the other ways of
// being busy.
constexpr ErrorCode TranslateWin32Error(uint32_t error, bool creating = false) {
  switch (error) {
    case 0: return 0;
    case kWin32FileNotFound: return creating ? 3 : 2;
    case kWin32PathNotFound: case kWin32InvalidDrive: case kWin32InvalidName: case kWin32BadPathname:
    case kWin32FilenameExcedRange: case kWin32Directory: case kWin32CantResolveFilename: return 3;
    // Out of kernel memory for one more open file: a shortage of descriptors, which ends
    // the run rather than leaving a folder or a file out.
    case kWin32TooManyOpenFiles: case kWin32NoSystemResources: return 4;
    case kWin32AccessDenied: case kWin32WriteProtect: case kWin32NetworkAccessDenied:
    case kWin32PrivilegeNotHeld: return 5;
    case kWin32DiskFull: case kWin32HandleDiskFull: return 101;
    case kWin32SharingViolation: case kWin32LockViolation: case kWin32Busy: case kWin32UserMappedFile: return 32;
    // In unsigned arithmetic: a code beyond the system's range (0 to 15999) wraps, never overflows.
    default: return ErrorCode(uint32_t(kRawErrorBase) + error);
  }
}

}  // namespace twinspot::platform
