// How POSIX errors become the codes of the run's I/O message table.
#include "platform/posix/errno_table.h"

#include <cerrno>

namespace twinspot::platform {

// Folds errno values into message codes through one switch, which the helpers after it rely on to
// recognise or produce a code.
ErrorCode TranslateErrno(int error, bool creating) {
  switch (error) {
    case 0: return 0;
    case ENOENT: return creating ? kInvalidFilename : kFileNotFound;
    case ENOTDIR: case ENAMETOOLONG: case EINVAL: case ELOOP: return kInvalidFilename;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    case EACCES: case EPERM: case EISDIR: case EROFS: return kFileAccessDenied;
    case ENOSPC: case EDQUOT: return kDiskFull;
    case EBUSY: case ETXTBSY: return kFileBusy;
    // Keeps the errno recoverable from the code; IsOutOfMemory matches only while ENOMEM has no
    // case above.
    default: return kRawErrorBase + error;
  }
}

// EMFILE and ENFILE share one code, so both count here.
bool IsOwnResourceShortage(ErrorCode code) { return code == kTooManyOpenFiles || IsOutOfMemory(code); }
bool IsOutOfMemory(ErrorCode code) { return code == kRawErrorBase + ENOMEM; }

// EFBIG has no case, so this gives kRawErrorBase + EFBIG.
ErrorCode FileTooLarge() { return TranslateErrno(EFBIG); }

}  // namespace twinspot::platform
