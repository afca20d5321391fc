#include "support/text_writer.h"

#include <algorithm>
#include <cstring>

#include "support/text.h"

namespace twinspot {

TextWriter::TextWriter(platform::FileHandle file, bool terminal) : file_(std::move(file)), terminal_(terminal) {
  buffer_.reserve(terminal_ ? kBlockSize + 4096 : 2 * kStaged);
  if (terminal_) {
    width_ = file_.TerminalWidth();
    lastWrite_ = file_.Owner().MonotonicMilliseconds();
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
  if (!stoppedBy_.IsOk()) return DropSinceStop();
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
  if (file_.Owner().MonotonicMilliseconds() - lastWrite_ >= kTerminalInterval) Flush();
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

namespace {

// The length of the well-formed UTF-8 character that starts at p (the table of the
// Unicode standard: no overlong form, no surrogate, nothing past U+10FFFF), or 0.
size_t CharacterLength(const unsigned char* p, size_t available) {
  const unsigned char lead = p[0];
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (available < length || p[1] < low || p[1] > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

void TextWriter::MaskControlBytes(std::string& text, size_t from) {
  // In place, in one pass: a masked character of two bytes leaves one '?', so the text
  // behind it moves up.
  auto* const bytes = reinterpret_cast<unsigned char*>(text.data());
  const size_t size = text.size();
  size_t i = from;
  while (i < size && bytes[i] >= 0x20 && bytes[i] < 0x7F) ++i;  // most names: printable ASCII
  size_t to = i;
  while (i < size) {
    const unsigned char byte = bytes[i];
    if (byte < 0x80) {
      bytes[to++] = byte < 0x20 || byte == 0x7F ? '?' : byte;
      ++i;
      continue;
    }
    const size_t length = CharacterLength(bytes + i, size - i);
    if (length == 0) {
      // A byte outside any character: one of 0x80-0x9F is a C1 control to a terminal
      // that reads 8-bit controls; the others are left as they are.
      bytes[to++] = byte <= 0x9F ? '?' : byte;
      ++i;
    } else if (byte == 0xC2 && bytes[i + 1] <= 0x9F) {
      bytes[to++] = '?';  // U+0080-U+009F, the C1 controls
      i += 2;
    } else {
      for (const size_t end = i + length; i < end;) bytes[to++] = bytes[i++];
    }
  }
  text.resize(to);
}

void TextWriter::Append(Decimal number) { AppendDecimal(buffer_, number.Value); }

void TextWriter::Append(RightAligned number) { AppendRightAligned(buffer_, number.Value, number.Width); }

void TextWriter::MoveBufferIntoBlock() {
  // An empty block has no room yet, and memcpy takes no null even for no bytes.
  if (buffer_.empty()) return;
  std::memcpy(Current().Extend(buffer_.size()), buffer_.data(), buffer_.size());
  buffer_.clear();
}

void TextWriter::EndFileStatement() {
  // Short text waits in the string until a block is made: so a run's first lines, or
  // the failure text of a run out of memory, need none.
  if (!stoppedBy_.IsOk()) return DropSinceStop();
  if (Current().size == 0 && buffer_.size() < kTextBeforeABlock) return;
  MoveBufferIntoBlock();
  if (Current().used >= kBlockSize) BlockFull();
}

void TextWriter::BlockFull() {
  if (!ahead_) return Flush();
  ahead_->Make();
  WriteAhead(false);
}

void TextWriter::WriteAhead(bool all) {
  while (stoppedBy_.IsOk()) {
    // Full first, also with all: it takes the room for the block being built.
    const TextBlock* block = ahead_->Oldest(ahead_->Full() || all);
    if (block == nullptr) return;
    // With the blocks after it that are formatted already, which would go out next.
    std::string_view parts[kMostBlocksAWrite];
    size_t count = 0;
    do {
      parts[count++] = std::string_view(block->text.get(), block->used);
    } while (count < kMostBlocksAWrite && (block = ahead_->FormattedAfterOldest(count)) != nullptr);
    const Status written = file_.Write({parts, count});
    if (!written.IsOk()) return Fail(Status::Failed(written.Code(), Status::Call::Write));
    while (count-- != 0) ahead_->Written();
  }
}

void TextWriter::Fail(Status failure) {
  failure_ = failure;
  Stop(failure);
  if (stopsWith_) stopsWith_->Stop(failure);
}

void TextWriter::Stop(Status failure) {
  if (!stoppedBy_.IsOk()) return;
  stoppedBy_ = failure;
  kept_ = buffer_.size();
}

void TextWriter::DropSinceStop() {
  if (buffer_.size() > kept_) buffer_.resize(kept_);
}

void TextWriter::PrintRun(const RunAffixes& affixes, std::string_view names, const uint32_t* nameStart,
                          size_t count) {
  // A run of many pieces (a million files of one size make many millions) costs its
  // copies alone: room is made once a block, and between two names the suffix of one
  // piece and the prefix of the next are one copy. Formatted ahead, this thread only
  // measures the pieces.
  if (!stoppedBy_.IsOk()) return DropSinceStop();
  if (count == 0) return;
  MoveBufferIntoBlock();
  const size_t prefixSize = affixes.PrefixSize(), suffixSize = affixes.SuffixSize();
  const size_t betweenSize = suffixSize + prefixSize;
  if (!ahead_) {
    between_.clear();
    affixes.AppendSuffixThenPrefix(between_);
  }
  const size_t base = nameStart[0];
  // The bytes of pieces [k, last), with the prefix where they are the first: the block
  // takes pieces while it is not full, and the one that fills it.
  auto bytesOf = [&](size_t k, size_t last) {
    return (k == 0 ? prefixSize : 0) + nameStart[last] - nameStart[k] - (last - k) + (last - k) * betweenSize -
           (last == count ? prefixSize : 0);
  };
  for (size_t k = 0; k < count;) {
    TextBlock& block = Current();
    // The first piece from k + 1 on whose end fills the block, or count: the bytes grow
    // with the pieces. Most runs fit whole, told by one look at their end.
    size_t low = k + 1, high = count;
    if (block.used + bytesOf(k, count) < kBlockSize) low = count;
    while (low < high) {
      const size_t middle = low + (high - low) / 2;
      if (block.used + bytesOf(k, middle) >= kBlockSize) high = middle;
      else low = middle + 1;
    }
    const size_t last = low, bytes = bytesOf(k, last);
    const char* const first = names.data() + (nameStart[k] - base);
    if (ahead_) ahead_->AddRun(affixes, first, nameStart + k, last - k, k == 0, last == count, bytes);
    else WriteRunPieces(block.Extend(bytes), between_, suffixSize, k == 0, first, nameStart + k, last - k, last == count);
    k = last;
    if (block.used >= kBlockSize) BlockFull();
    if (!stoppedBy_.IsOk()) return;
  }
}

size_t TextWriter::RoomForRows() {
  // The text staged stays where it is until rows follow it, as it does until a run does.
  const size_t used = Current().used + buffer_.size();
  return stoppedBy_.IsOk() && used < kBlockSize ? kBlockSize - used : 0;
}

void TextWriter::PrintRows(uint32_t first, uint32_t end, uint64_t context, size_t bytes) {
  if (!stoppedBy_.IsOk()) return DropSinceStop();
  // Rows that print nothing leave the block as they found it.
  if (bytes == 0) return;
  MoveBufferIntoBlock();
  ahead_->AddRows(first, end, context, bytes);
}

void TextWriter::Flush() {
  if (!stoppedBy_.IsOk()) return DropSinceStop();
  held_.clear();
  statementStart_ = 0;
  if (ahead_) {
    if (!buffer_.empty()) MoveBufferIntoBlock();
    ahead_->Make();
    WriteAhead(true);
    return;
  }
  if (block_.used != 0) MoveBufferIntoBlock();
  const std::string_view text =
      block_.used != 0 ? std::string_view(block_.text.get(), block_.used) : std::string_view(buffer_);
  if (text.empty()) return;
  // What is formatted ahead for the other writer would have been written before this.
  if (writtenFirst_ && writtenFirst_->ahead_) {
    writtenFirst_->WriteAhead(true);
    if (!stoppedBy_.IsOk()) return DropSinceStop();
  }
  const Status written = file_.Write(text.data(), text.size());
  block_.used = 0;
  if (terminal_) {
    lastWrite_ = file_.Owner().MonotonicMilliseconds();
    const size_t lineEnd = buffer_.find_last_of("\r\n");
    if (lineEnd == std::string::npos) openLine_.append(buffer_);
    else openLine_.assign(buffer_, lineEnd + 1);
  }
  buffer_.clear();
  if (!written.IsOk()) Fail(Status::Failed(written.Code(), Status::Call::Write));
}

void TextWriter::Close() {
  Flush();
  if (!stoppedBy_.IsOk()) return;
  const Status closed = file_.Close();
  if (!closed.IsOk()) Fail(Status::Failed(closed.Code(), Status::Call::Close));
}

Status TextWriter::WriteLast(std::string_view text) {
  if (!failure_.IsOk()) return failure_;
  if (!stoppedBy_.IsOk()) {
    DropSinceStop();
    stoppedBy_ = Status::Ok();
  }
  // What it holds goes out first: appended to nothing, the text takes no memory.
  Flush();
  Print(text);
  Flush();
  return failure_;
}

}  // namespace twinspot
