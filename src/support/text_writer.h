// Buffered text output with the run's flush policy: every write statement shows at once
// on a terminal; files and pipes get large blocks. Every write is checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace twinspot {

struct Decimal {
  uint64_t Value;
};
struct RightAligned {
  uint64_t Value;
  int Width;
};

class TextWriter {
 public:
  TextWriter(platform::FileHandle file, bool flushEachStatement);
  // A writer destroyed without Close drops its unwritten text: that is a failed run.

  void Append(std::string_view text) { buffer_.append(text); }
  void Append(char c) { buffer_.push_back(c); }
  void Append(Decimal number);
  void Append(RightAligned number);
  // Direct access for formatting without temporaries.
  std::string& Buffer() { return buffer_; }

  // One write statement: its pieces, then the flush policy.
  template <typename... Pieces>
  void Print(const Pieces&... pieces) {
    (Append(pieces), ...);
    EndStatement();
  }
  // A write statement that ends the line with CR LF.
  template <typename... Pieces>
  void PrintLine(const Pieces&... pieces) {
    (Append(pieces), ...);
    buffer_.append("\r\n");
    EndStatement();
  }

  void EndStatement() {
    if (flushEachStatement_ || buffer_.size() >= kBlockSize) Flush();
  }
  void Flush();
  void Close();

  bool HasFailed() const { return failed_; }

 private:
  static constexpr size_t kBlockSize = 256 * 1024;
  platform::FileHandle file_;
  bool flushEachStatement_;
  bool failed_ = false;
  std::string buffer_;
};

}  // namespace twinspot
