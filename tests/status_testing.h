// Statuses in test assertions: a status compared with a code is that code (0 for
// success), and is printed as its code and call when an assertion fails; a result is
// taken apart into its value and its status.
#pragma once

#include <ostream>
#include <vector>

#include "platform/status.h"

namespace twinspot {

inline bool operator==(const Status& status, ErrorCode code) { return status.Code() == code; }

inline void PrintTo(const Status& status, std::ostream* out) {
  *out << "Status{" << status.Code() << ", call " << int(status.FailedCall()) << "}";
}

// The codes of statuses, one by one.
inline std::vector<ErrorCode> Codes(const std::vector<Status>& statuses) {
  std::vector<ErrorCode> codes;
  for (const Status& status : statuses) codes.push_back(status.Code());
  return codes;
}

// Where the result holds a value, value gets it; the result's status either way.
template <class T>
Status Into(const Result<T>& result, T& value) {
  if (result.IsOk()) value = *result;
  return result.Failure();
}

}  // namespace twinspot
