// The one way every layer tells how a step went: a Status, or a Result<T> that holds a
// value or the Status of its failure. Both must be looked at ([[nodiscard]]); nothing
// below the driver throws for a failure, and only exhausted memory is an exception.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>

namespace twinspot {

// 0 is success; anything else is a code of the run's I/O message table
// ("File not found" is 2, "File access denied" 5, ...), translated from the OS error.
using ErrorCode = int;

class [[nodiscard]] Status {
 public:
  // The call that failed, where what the run shows depends on it (a file the user named
  // that cannot be opened is told otherwise than one that cannot be read).
  enum class Call : uint8_t { Unnamed, Open, Read, Write, Close };

  Status() = default;  // success
  static Status Ok() { return {}; }
  // A failure; code 0 is success whatever the call.
  static Status Failed(ErrorCode code, Call call = Call::Unnamed) { return Status(code, code == 0 ? Call::Unnamed : call); }

  bool IsOk() const { return code_ == 0; }
  ErrorCode Code() const { return code_; }
  Call FailedCall() const { return call_; }
  bool Is(ErrorCode code) const { return code_ == code; }
  // The same failure told as one of a later call (the first failure of a step keeps its call).
  Status At(Call call) const { return IsOk() || call_ != Call::Unnamed ? *this : Status(code_, call); }
  bool operator==(const Status&) const = default;

 private:
  Status(ErrorCode code, Call call) : code_(code), call_(call) {}
  ErrorCode code_ = 0;
  Call call_ = Call::Unnamed;
};

// A value, or the failure that left none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: a value is a result
  Result(Status failure) : state_(std::in_place_index<1>, failure) {}    // NOLINT: so is a failure; never Ok

  bool IsOk() const { return state_.index() == 0; }
  Status Failure() const { return IsOk() ? Status::Ok() : std::get<1>(state_); }
  T& Value() & { return std::get<0>(state_); }
  const T& Value() const& { return std::get<0>(state_); }
  T&& Value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &Value(); }
  const T* operator->() const { return &Value(); }
  T& operator*() & { return Value(); }
  const T& operator*() const& { return Value(); }

 private:
  std::variant<T, Status> state_;
};

}  // namespace twinspot
