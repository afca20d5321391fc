// How POSIX errors become the codes of the run's I/O message table.
#pragma once

#include "platform/platform.h"

namespace twinspot::platform {

// creating: the error came from creating a file, where a missing name means a missing
// folder ("Invalid filename").
ErrorCode TranslateErrno(int error, bool creating = false);

// The failure of an OS call, told as the run tells it.
inline Status OsFailure(int error, bool creating = false) { return Status::Failed(TranslateErrno(error, creating)); }

}  // namespace twinspot::platform
