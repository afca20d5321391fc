#include "support/text_writer.h"

#include "support/failure.h"
#include "support/text.h"

namespace twinspot {

TextWriter::TextWriter(platform::FileHandle file, bool terminal) : file_(std::move(file)), terminal_(terminal) {
  buffer_.reserve(kBlockSize + 4096);
}

void TextWriter::MaskControlBytes(std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i)
    if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F) text[i] = '?';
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
