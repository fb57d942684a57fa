#include "fax/fax_response.h"

#include "fax/fax_timing.h"

namespace quillon {

using namespace fax_timing;

std::string TrimAnswer(const std::string& text) {
  std::size_t start = 0;
  std::size_t end = text.size();
  while (start < end && static_cast<unsigned char>(text[start]) <= 32) ++start;
  while (end > start && static_cast<unsigned char>(text[end - 1]) <= 32) --end;
  return text.substr(start, end - start);
}

void ResponseCollector::Reset() {
  buffer_.clear();
  item_.clear();
  inFrame_ = false;
  frameDle_ = false;
}

ResponseCollector::Item ResponseCollector::Take(std::uint8_t c) {
  item_.clear();
  if (inFrame_) {
    if (frameDle_) {
      frameDle_ = false;
      if (c == kEtx) {
        item_.swap(buffer_);
        buffer_.clear();
        inFrame_ = false;
        return Item::Frame;
      }
      // DLE DLE is one DLE of the frame; a DLE before anything else is dropped.
      if (c != kDle) return Item::Nothing;
    } else if (c == kDle) {
      frameDle_ = true;
      return Item::Nothing;
    }
    // A frame longer than any T.30 frame we read is cut; its DLE ETX still ends it.
    if (buffer_.size() < kResponseCap) buffer_ += static_cast<char>(c);
    return Item::Nothing;
  }
  if (c == 0xFF && TrimAnswer(buffer_).empty()) {
    buffer_.assign(1, static_cast<char>(c));
    inFrame_ = true;
    return Item::Nothing;
  }
  if (c == '\n' && !buffer_.empty() && buffer_.back() == '\r') {
    item_ = TrimAnswer(buffer_);
    buffer_.clear();
    return item_.empty() ? Item::Nothing : Item::Line;
  }
  if (buffer_.size() >= kResponseCap) buffer_.erase(0, 1);
  buffer_ += static_cast<char>(c);
  return Item::Nothing;
}

FrameParts SplitFrame(const std::string& frame) {
  FrameParts parts;
  const auto* r = reinterpret_cast<const std::uint8_t*>(frame.data());
  const std::size_t size = frame.size();
  if (size < 3 || r[0] != 0xFF) return parts;
  parts.Valid = true;
  parts.Control = r[1];
  parts.Fcf = r[2];
  parts.Final = (parts.Control & 0x10) != 0;
  parts.Fif = r + 3;
  // The two octets before DLE ETX are the frame check sequence.
  parts.FifLength = size >= 5 ? size - 5 : 0;
  return parts;
}

}  // namespace quillon
