// How the Win32 build tells its errors: its codes checked against the system's own
// headers, and the codes the run asks about.
#include <windows.h>

#include "platform/platform.h"
#include "platform/win32/error_table.h"

namespace twinspot::platform {

// Stops the Windows build from compiling if a number in Win32Error differs from the constant in
// the system's headers; a new enumerator is checked only once it has a term here. The functions
// below work on codes already translated, so they compare with the table's codes or with
// kRawErrorBase plus the Windows number.
static_assert(kWin32FileNotFound == ERROR_FILE_NOT_FOUND && kWin32PathNotFound == ERROR_PATH_NOT_FOUND &&
              kWin32TooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES && kWin32AccessDenied == ERROR_ACCESS_DENIED &&
              kWin32InvalidDrive == ERROR_INVALID_DRIVE && kWin32WriteProtect == ERROR_WRITE_PROTECT &&
              kWin32SharingViolation == ERROR_SHARING_VIOLATION && kWin32LockViolation == ERROR_LOCK_VIOLATION &&
              kWin32HandleDiskFull == ERROR_HANDLE_DISK_FULL &&
              kWin32NetworkAccessDenied == ERROR_NETWORK_ACCESS_DENIED && kWin32DiskFull == ERROR_DISK_FULL &&
              kWin32InvalidName == ERROR_INVALID_NAME && kWin32BadPathname == ERROR_BAD_PATHNAME &&
              kWin32Busy == ERROR_BUSY && kWin32FilenameExcedRange == ERROR_FILENAME_EXCED_RANGE &&
              kWin32Directory == ERROR_DIRECTORY && kWin32UserMappedFile == ERROR_USER_MAPPED_FILE &&
              kWin32PrivilegeNotHeld == ERROR_PRIVILEGE_NOT_HELD &&
              kWin32NoSystemResources == ERROR_NO_SYSTEM_RESOURCES &&
              kWin32CantResolveFilename == ERROR_CANT_RESOLVE_FILENAME);

// Error 1450 counts here too, as it is translated to the same code as error 4; errors 8 and 14
// arrive through IsOutOfMemory.
bool IsOwnResourceShortage(ErrorCode code) { return code == kTooManyOpenFiles || IsOutOfMemory(code); }
// ERROR_NOT_ENOUGH_MEMORY and ERROR_OUTOFMEMORY.
bool IsOutOfMemory(ErrorCode code) { return code == kRawErrorBase + 8 || code == kRawErrorBase + 14; }

// 223 has no case in the switch, so this gives kRawErrorBase + 223, shown as "I/O error 223".
ErrorCode FileTooLarge() { return TranslateWin32Error(ERROR_FILE_TOO_LARGE); }

}  // namespace twinspot::platform
