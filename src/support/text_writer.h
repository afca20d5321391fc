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
// A file or folder name or path, as it came from the file system or the command line.
struct Name {
  std::string_view Text;
};

class TextWriter {
 public:
  // A terminal gets every write statement at once, and names that cannot move its cursor.
  TextWriter(platform::FileHandle file, bool terminal);
  // A writer destroyed without Close drops its unwritten text: that is a failed run.

  void Append(std::string_view text) { buffer_.append(text); }
  void Append(char c) { buffer_.push_back(c); }
  void Append(Decimal number);
  void Append(RightAligned number);
  // On a terminal, every byte below 0x20 and 0x7F of a name shows as '?', so that a name
  // cannot draw over the screen (a CR and blanks faking a line, an escape sequence);
  // elsewhere the bytes go out as they are.
  void Append(Name name) {
    const size_t from = buffer_.size();
    buffer_.append(name.Text);
    ShowAsName(buffer_, from);
  }
  // For names formatted in place: text from position from on is shown as a name is.
  void ShowAsName(std::string& text, size_t from) const {
    if (terminal_) MaskControlBytes(text, from);
  }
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
    if (terminal_ || buffer_.size() >= kBlockSize) Flush();
  }
  void Flush();
  void Close();

  bool HasFailed() const { return failed_; }

 private:
  static constexpr size_t kBlockSize = 256 * 1024;
  static void MaskControlBytes(std::string& text, size_t from);
  platform::FileHandle file_;
  bool terminal_;
  bool failed_ = false;
  std::string buffer_;
};

}  // namespace twinspot
