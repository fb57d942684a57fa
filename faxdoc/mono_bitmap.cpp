/*
 * Implements the packed bitmap and the sink that gathers rows into one. Fill and the sink keep the
 * bits past the width in each row's last byte white, so the defaulted == compares pixels only.
 * Stretched resamples by OR-ing the source pixels that fall together. The sink grows its own
 * buffer until Take copies it into a new bitmap and starts again.
 */
#include "faxdoc/mono_bitmap.h"

#include <algorithm>
#include <cstring>

namespace quillon {

MonoBitmap::MonoBitmap(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      stride_((static_cast<std::size_t>(width_) + 7) / 8),
      bits_(stride_ * static_cast<std::size_t>(height_), 0) {
  // Every empty bitmap is cleared to the default state, so any two empty bitmaps compare equal.
  if (width_ == 0 || height_ == 0) {
    width_ = height_ = 0;
    stride_ = 0;
    bits_.clear();
  }
}

void MonoBitmap::SetPixel(int x, int y, bool black) {
  std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
  std::uint8_t& byte = Row(y)[x >> 3];
  byte = black ? (byte | mask) : (byte & ~mask);
}

void MonoBitmap::Fill(bool black) {
  std::fill(bits_.begin(), bits_.end(), black ? 0xFF : 0x00);
  // Pixels past the width in the last byte of a row stay white, so that rows compare by content.
  if (black && (width_ & 7)) {
    // A width of 13 leaves 5 pixels in the last byte, which gives the mask 0xF8.
    std::uint8_t mask = static_cast<std::uint8_t>(0xFF << (8 - (width_ & 7)));
    for (int y = 0; y < height_; ++y) Row(y)[stride_ - 1] = mask;
  }
}

MonoBitmap MonoBitmap::Stretched(int width, int height) const {
  MonoBitmap out(width, height);
  if (out.Empty() || Empty()) return out;
  // For each target column, the source columns [first, last) that it stands for.
  std::vector<int> firstColumn(out.width_ + 1);
  for (int x = 0; x <= out.width_; ++x) {
    // Shrinking 10 columns to 4 gives the bounds 0, 2, 5, 7, 10.
    firstColumn[x] = static_cast<int>(static_cast<long long>(x) * width_ / out.width_);
  }
  std::vector<std::uint8_t> merged(stride_);
  for (int y = 0; y < out.height_; ++y) {
    int top = static_cast<int>(static_cast<long long>(y) * height_ / out.height_);
    int bottom = static_cast<int>(static_cast<long long>(y + 1) * height_ / out.height_);
    // When enlarging, top and bottom can be equal, so each target row takes at least one source
    // row.
    bottom = std::max(bottom, top + 1);
    std::memcpy(merged.data(), Row(top), stride_);
    for (int sy = top + 1; sy < bottom; ++sy) {
      const std::uint8_t* row = Row(sy);
      for (std::size_t i = 0; i < stride_; ++i) merged[i] |= row[i];
    }
    std::uint8_t* target = out.Row(y);
    for (int x = 0; x < out.width_; ++x) {
      int first = firstColumn[x];
      int last = std::max(firstColumn[x + 1], first + 1);
      bool black = false;
      for (int sx = first; sx < last && !black; ++sx) black = (merged[sx >> 3] >> (7 - (sx & 7))) & 1;
      if (black) target[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
  }
  return out;
}

BitmapLineSink::BitmapLineSink(int width, int maxRows) : width_(std::max(width, 0)), maxRows_(maxRows) {}

bool BitmapLineSink::PutLine(const std::uint8_t* row, std::size_t bytes) {
  if (rows_ >= maxRows_) return false;
  std::size_t stride = (static_cast<std::size_t>(width_) + 7) / 8;
  std::size_t at = bits_.size();
  bits_.resize(at + stride, 0);
  std::memcpy(bits_.data() + at, row, std::min(bytes, stride));
  // Only a full-stride copy can bring in black padding bits; a shorter row leaves the zero bits
  // from the resize.
  if (bytes >= stride && (width_ & 7)) bits_[at + stride - 1] &= static_cast<std::uint8_t>(0xFF << (8 - (width_ & 7)));
  ++rows_;
  // Returns false on the row that fills the sink, so the producer stops after that row.
  return rows_ < maxRows_;
}

MonoBitmap BitmapLineSink::Take() {
  MonoBitmap bitmap(width_, rows_);
  // bits_ holds exactly stride times rows_ bytes, the same size as the new bitmap.
  if (!bitmap.Empty()) std::memcpy(bitmap.Bits(), bits_.data(), bits_.size());
  bits_.clear();
  rows_ = 0;
  return bitmap;
}

}  // namespace quillon


