// The Windows build's translation of Win32 error codes, tried on every build.
#include "platform/win32/error_table.h"

#include <gtest/gtest.h>

#include "support/failure.h"

namespace twinspot::platform {
namespace {

// Runs Win32 codes through TranslateWin32Error and then InOutErrorMessage, so a row passes only if
// both the number chosen and the text made from it are right. The rows cover each enumerator of
// Win32Error, then a few codes that fall to the default branch. Nothing ties this list to the
// switch, so a new case there needs a new row here.
TEST(Win32ErrorTable, CodesAndMessages) {
  struct Row {
    const char* name;
    uint32_t error;
    // Matters only for code 2, which becomes 3 instead of 2 when set; the other rows that set it
    // show that their codes ignore it.
    bool creating;
    const char* message;
  } rows[] = {
      {"ERROR_FILE_NOT_FOUND", kWin32FileNotFound, false, "File not found"},
      {"ERROR_FILE_NOT_FOUND, creating", kWin32FileNotFound, true, "Invalid filename"},
      {"ERROR_PATH_NOT_FOUND", kWin32PathNotFound, false, "Invalid filename"},
      {"ERROR_INVALID_DRIVE", kWin32InvalidDrive, false, "Invalid filename"},
      {"ERROR_INVALID_NAME", kWin32InvalidName, false, "Invalid filename"},
      {"ERROR_BAD_PATHNAME", kWin32BadPathname, false, "Invalid filename"},
      {"ERROR_FILENAME_EXCED_RANGE", kWin32FilenameExcedRange, false, "Invalid filename"},
      {"ERROR_DIRECTORY", kWin32Directory, false, "Invalid filename"},
      {"ERROR_CANT_RESOLVE_FILENAME", kWin32CantResolveFilename, false, "Invalid filename"},
      {"ERROR_TOO_MANY_OPEN_FILES", kWin32TooManyOpenFiles, false, "Too many open files"},
      {"ERROR_NO_SYSTEM_RESOURCES", kWin32NoSystemResources, false, "Too many open files"},
      {"ERROR_ACCESS_DENIED", kWin32AccessDenied, true, "File access denied"},
      {"ERROR_WRITE_PROTECT", kWin32WriteProtect, true, "File access denied"},
      {"ERROR_NETWORK_ACCESS_DENIED", kWin32NetworkAccessDenied, false, "File access denied"},
      {"ERROR_PRIVILEGE_NOT_HELD", kWin32PrivilegeNotHeld, false, "File access denied"},
      {"ERROR_DISK_FULL", kWin32DiskFull, false, "Disk full"},
      {"ERROR_HANDLE_DISK_FULL", kWin32HandleDiskFull, false, "Disk full"},
      {"ERROR_SHARING_VIOLATION", kWin32SharingViolation, true, "I/O error 32"},
      {"ERROR_LOCK_VIOLATION", kWin32LockViolation, false, "I/O error 32"},
      {"ERROR_BUSY", kWin32Busy, false, "I/O error 32"},
      {"ERROR_USER_MAPPED_FILE", kWin32UserMappedFile, false, "I/O error 32"},
      // Codes the table has no message for keep their own number, also where it is one
      // of the table's codes.
      {"ERROR_INVALID_HANDLE", 6, false, "I/O error 6"},
      {"ERROR_FILE_TOO_LARGE", 223, false, "I/O error 223"},
      {"code 100 (ERROR_TOO_MANY_SEMAPHORES)", 100, false, "I/O error 100"},
      {"code 101 (ERROR_EXCL_SEM_ALREADY_OWNED)", 101, false, "I/O error 101"},
      {"code 106 (ERROR_SEM_USER_LIMIT)", 106, false, "I/O error 106"},
  };
  for (const Row& row : rows) {
    const ErrorCode code = TranslateWin32Error(row.error, row.creating);
    // A real error must not come out as 0, the result kept for error 0.
    EXPECT_NE(code, 0) << row.name;
    // Code 112 becomes 101 and reads "Disk full", while Windows' own 101 becomes kRawErrorBase +
    // 101 and reads "I/O error 101".
    EXPECT_EQ(InOutErrorMessage(code), row.message) << row.name;
  }
  // Kept out of the rows because the loop demands a nonzero code; without its own case, 0 would
  // come out as kRawErrorBase.
  EXPECT_EQ(TranslateWin32Error(0), 0);
}

}  // namespace
}  // namespace twinspot::platform
