#include "support/text_writer.h"

#include <algorithm>
#include <cstring>

#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

TextWriter::TextWriter(platform::FileHandle file, bool terminal) : file_(std::move(file)), terminal_(terminal) {
  buffer_.reserve(kBlockSize + 4096);
  if (terminal_) {
    width_ = file_.TerminalWidth();
    lastWrite_ = platform::MonotonicMilliseconds();
  }
}

namespace {

// How a write statement meets the line it is written on.
struct PieceShape {
  bool inPlace = false;     // begins with CR and has no line end: it rewrites the line
  bool canCover = false;    // and every byte takes exactly one column
  size_t columns = 0;       // its widest stretch between carriage returns, in bytes
};

PieceShape ShapeOf(std::string_view piece) {
  PieceShape shape;
  if (piece.empty() || piece[0] != '\r') return shape;
  shape.inPlace = true;
  shape.canCover = true;
  size_t stretch = 0;
  for (const char c : piece) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') return PieceShape{};
    if (byte == '\r') {
      stretch = 0;
      continue;
    }
    // A byte of a multi-byte character may take less than a column.
    if (byte < 0x20 || byte >= 0x7F) shape.canCover = false;
    shape.columns = std::max(shape.columns, ++stretch);
  }
  return shape;
}

}  // namespace

void TextWriter::EndTerminalStatement() {
  const std::string_view piece = std::string_view(buffer_).substr(statementStart_);
  if (piece.empty()) return;
  const PieceShape shape = ShapeOf(piece);
  if (!shape.inPlace) {
    held_.clear();  // text that stays: what came before it is on screen for good
  } else {
    if (shape.canCover) DropCoveredPieces(shape.columns);
    // A piece as wide as the terminal wraps: later pieces are on another row.
    if (shape.columns < width_) held_.push_back(HeldPiece{statementStart_, buffer_.size() - statementStart_, shape.columns});
    else held_.clear();
  }
  statementStart_ = buffer_.size();
  if (platform::MonotonicMilliseconds() - lastWrite_ >= kTerminalInterval) Flush();
}

void TextWriter::DropCoveredPieces(size_t columns) {
  // The new piece starts at column 0 and writes at least `columns` columns: every held
  // piece no wider than that leaves no trace once it is drawn. The rest keep their order.
  if (held_.empty()) return;
  char* const text = buffer_.data();
  size_t to = held_.front().offset;
  size_t kept = 0;
  for (HeldPiece& piece : held_) {
    if (piece.columns <= columns) continue;
    std::memmove(text + to, text + piece.offset, piece.length);
    piece.offset = to;
    to += piece.length;
    held_[kept++] = piece;
  }
  held_.resize(kept);
  const size_t length = buffer_.size() - statementStart_;
  std::memmove(text + to, text + statementStart_, length);
  buffer_.resize(to + length);
  statementStart_ = to;
}

void TextWriter::MaskControlBytes(std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F) text[i] = '?';
}

void TextWriter::Append(Decimal number) { AppendDecimal(buffer_, number.Value); }

void TextWriter::Append(RightAligned number) { AppendRightAligned(buffer_, number.Value, number.Width); }

void TextWriter::PrintRun(std::string_view prefix, std::string_view names, const uint32_t* nameStart, size_t count,
                          std::string_view suffix) {
  // A run of many pieces (a million files of one size make many millions) costs its
  // copies alone: the text is sized once a block, then copied into place.
  const size_t base = nameStart[0];
  for (size_t k = 0; k < count;) {
    size_t last = k, bytes = 0;
    while (last < count && (last == k || buffer_.size() + bytes < kBlockSize)) {
      bytes += prefix.size() + (nameStart[last + 1] - nameStart[last] - 1) + suffix.size();
      ++last;
    }
    const size_t at = buffer_.size();
    buffer_.resize(at + bytes);
    char* out = buffer_.data() + at;
    for (; k < last; ++k) {
      const size_t length = nameStart[k + 1] - nameStart[k] - 1;
      std::memcpy(out, prefix.data(), prefix.size());
      out += prefix.size();
      std::memcpy(out, names.data() + (nameStart[k] - base), length);
      out += length;
      std::memcpy(out, suffix.data(), suffix.size());
      out += suffix.size();
    }
    if (buffer_.size() >= kBlockSize) Flush();
  }
}

void TextWriter::Flush() {
  held_.clear();
  statementStart_ = 0;
  if (buffer_.empty()) return;
  const ErrorCode error = file_.Write(buffer_.data(), buffer_.size());
  if (terminal_) {
    lastWrite_ = platform::MonotonicMilliseconds();
    const size_t lineEnd = buffer_.find_last_of("\r\n");
    if (lineEnd == std::string::npos) openLine_.append(buffer_);
    else openLine_.assign(buffer_, lineEnd + 1);
  }
  buffer_.clear();
  if (error != 0) {
    failed_ = true;
    FailInOut(error);
  }
}

void TextWriter::Close() {
  Flush();
  const ErrorCode error = file_.Close();
  if (error != 0) {
    failed_ = true;
    FailInOut(error);
  }
}

}  // namespace twinspot
