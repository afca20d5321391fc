// Buffered text output with the run's flush policy. Files and pipes get the whole stream
// in large blocks. A terminal gets the same screen for a fraction of the bytes: text is
// held and goes out every 1/30 s (and whenever the owner flushes: before a key wait, a
// failure, the end), and a piece of a line rewritten in place that a later piece covers
// before it goes out is left out. Every write is checked: the first that fails stops the
// writer, and the one it stops with, where they stand (see StoppingTogether).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "support/pieces_ahead.h"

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
  // A terminal gets held text, and names that cannot move its cursor.
  TextWriter(platform::FileHandle file, bool terminal);
  // A writer destroyed without Close drops its unwritten text: that is a failed run.

  void Append(std::string_view text) { buffer_.append(text); }
  void Append(char c) { buffer_.push_back(c); }
  void Append(Decimal number);
  void Append(RightAligned number);
  // On a terminal, every control character of a name shows as one '?', so that a name
  // cannot draw over the screen (a CR and blanks faking a line, an escape sequence): the
  // bytes below 0x20 and 0x7F, the bytes 0x80-0x9F outside a well-formed UTF-8 character
  // (C1 controls to a terminal that reads 8-bit ones, CSI 0x9B among them) and the
  // characters U+0080-U+009F. Any other character, and any other byte outside one, is
  // left as it is; elsewhere the bytes go out as they are.
  void Append(Name name) {
    const size_t from = buffer_.size();
    buffer_.append(name.Text);
    ShowAsName(buffer_, from);
  }
  // For names formatted in place: text from position from on is shown as a name is (on
  // a terminal it may come out shorter).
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

  // For k of [0, count), the write statement prefix, the k-th of names, suffix (as
  // affixes makes them): the names one after another, each followed by a NUL, the k-th
  // from nameStart[k] - nameStart[0] up to the NUL before nameStart[k + 1] -
  // nameStart[0], shown as they are. Not on a terminal, where each piece is held on its
  // own: there it is for the caller to print them one by one. What affixes refers to
  // stays in place until the pass that runs the pieces ahead has written them.
  void PrintRun(const RunAffixes& affixes, std::string_view names, const uint32_t* nameStart, size_t count);
  // Where the pieces ahead format rows: the bytes the block being built takes, after the
  // text of the statements before, before it is full. Rows of fewer bytes fit in it whole.
  size_t RoomForRows();
  // Just after RoomForRows: rows [first, end) of bytes bytes in all, fewer than that room,
  // formatted by the rows' formatter of the pieces ahead, which is handed context with them.
  void PrintRows(uint32_t first, uint32_t end, uint64_t context, size_t bytes);

  // Ends a write statement: everything appended since the last one.
  void EndStatement() {
    if (terminal_) EndTerminalStatement();
    else if (buffer_.size() >= kStaged) EndFileStatement();
  }
  // On a terminal, writes the held text when 1/30 s has passed since the last write, so
  // that what is held shows also while one long task runs between two statements.
  void FlushIfDue() {
    if (terminal_ && buffer_.size() != 0 && file_.Owner().MonotonicMilliseconds() - lastWrite_ >= kTerminalInterval)
      Flush();
  }
  void Flush();
  // Flushes, and on a terminal waits until the terminal has taken it all.
  void FlushUntilShown() {
    Flush();
    if (stoppedBy_.IsOk()) file_.WaitUntilShown();
  }
  void Close();

  // On a terminal, the text written out on the line the cursor stands on, since that
  // line's last CR or LF: what a question shows while it waits. Empty elsewhere.
  const std::string& OpenLine() const { return openLine_; }

  // The failure of this writer's own write or close (Call::Write, Call::Close); Ok while
  // none has failed.
  Status Failure() const { return failure_; }
  // The failure that stopped this writer: its own, or that of the writer it stops with.
  // A stopped writer writes nothing more, and what it held then stays as it was: the
  // text of any later statement is dropped.
  Status StoppedBy() const { return stoppedBy_; }
  // The last text of a run that failed: what the writer held when it stopped (all it
  // holds, where it was not stopped), then text, written out. The failure of that, or
  // the writer's own earlier failure, when nothing was written.
  Status WriteLast(std::string_view text);
  bool IsTerminal() const { return terminal_; }
  // Whether a piece rewritten in place of this many columns is left out when a later one
  // covers it: on a terminal it fits in, without wrapping.
  bool CoversPiecesOfWidth(size_t columns) const { return terminal_ && columns < width_; }

 private:
  friend class PiecesAhead;
  friend class StoppingTogether;

  static constexpr size_t kBlockSize = TextBlock::kFull;
  static constexpr size_t kTextBeforeABlock = 4096;
  // To a file, text appended is moved into the block in pieces of about this many bytes.
  static constexpr size_t kStaged = 4096;
  // Of the blocks formatted ahead, written in one call.
  static constexpr size_t kMostBlocksAWrite = 8;
  static constexpr uint64_t kTerminalInterval = 1000 / 30;  // milliseconds

  // A piece of a line rewritten in place, held and not yet covered.
  struct HeldPiece {
    size_t offset;
    size_t length;
    size_t columns;  // at most: its widest stretch between carriage returns, in bytes
  };

  static void MaskControlBytes(std::string& text, size_t from);
  // To a file: moves buffer_ to the end of the block; a full block goes out.
  void MoveBufferIntoBlock();
  void EndFileStatement();
  // To a file: the block is full; it goes out (or, formatted ahead, it is made).
  void BlockFull();
  // The block text is written to, or to that of ahead_.
  TextBlock& Current() { return ahead_ ? ahead_->Building() : block_; }
  // Of the blocks made ahead: those formatted at the front, or with all, every one, in
  // their order; the oldest also while no more can be made.
  void WriteAhead(bool all);
  // A write or close failed: this writer and the one it stops with stop.
  void Fail(Status failure);
  void Stop(Status failure);
  // Of a stopped writer: the text of the statements since it stopped goes.
  void DropSinceStop();
  void EndTerminalStatement();
  void DropCoveredPieces(size_t columns);

  platform::FileHandle file_;
  bool terminal_;
  Status failure_;
  Status stoppedBy_;
  size_t kept_ = 0;  // of buffer_, when it stopped
  TextWriter* stopsWith_ = nullptr;
  std::string buffer_;  // on a terminal, everything held
  // To a file, the text on its way out: appended in buffer_, a few statements at a time,
  // and moved here; runs of pieces are copied here straight, into room that is not
  // cleared first.
  TextBlock block_;
  PiecesAhead* ahead_ = nullptr;  // formats runs of pieces, while one lives
  // Writes the blocks it would have written by now ahead of this writer's own.
  TextWriter* writtenFirst_ = nullptr;
  std::string between_;  // of a run: the suffix of a piece and the prefix of the next
  // Terminal only.
  size_t width_ = 80;
  size_t statementStart_ = 0;
  std::vector<HeldPiece> held_;  // consecutive, up to statementStart_
  uint64_t lastWrite_ = 0;
  std::string openLine_;
};

// While it lives, standard output and the report stop together: once a write or close of
// either has failed, neither writes another byte, as no statement after the failing one
// is written anywhere. Both stay where they are meanwhile.
class StoppingTogether {
 public:
  StoppingTogether(TextWriter& out, TextWriter* report) : out_(out), report_(report) {
    if (!report_) return;
    out_.stopsWith_ = report_;
    report_->stopsWith_ = &out_;
  }
  ~StoppingTogether() {
    if (!report_) return;
    out_.stopsWith_ = nullptr;
    report_->stopsWith_ = nullptr;
  }
  StoppingTogether(const StoppingTogether&) = delete;
  StoppingTogether& operator=(const StoppingTogether&) = delete;

 private:
  TextWriter& out_;
  TextWriter* const report_;
};

}  // namespace twinspot
