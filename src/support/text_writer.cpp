#include "support/text_writer.h"

#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

TextWriter::TextWriter(platform::FileHandle file, bool flushEachStatement)
    : file_(std::move(file)), flushEachStatement_(flushEachStatement) {
  buffer_.reserve(kBlockSize + 4096);
}

void TextWriter::Append(Decimal number) { AppendDecimal(buffer_, number.Value); }

void TextWriter::Append(RightAligned number) { AppendRightAligned(buffer_, number.Value, number.Width); }

void TextWriter::Flush() {
  if (buffer_.empty()) return;
  const ErrorCode error = file_.Write(buffer_.data(), buffer_.size());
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
