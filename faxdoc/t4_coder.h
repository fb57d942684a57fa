// The T.4 one-dimensional (modified Huffman) coder, in the bit order of fax data: the first bit
// of the stream is the least significant bit of the first byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "faxdoc/line_sink.h"

namespace quillon {

// The most bytes that T4EncodeApfLine writes for a row of `width` pixels.
std::size_t MaxCodedLineBytes(int width);

// Codes one row as the converter stores it in an APF block: a 16-bit EOL (the bytes 00 80), the
// row's runs, which add up to exactly `width`, then 0 bits to the next byte boundary and one
// more zero byte. Writes into `out` (at least MaxCodedLineBytes(width)) and returns the length.
std::size_t T4EncodeApfLine(const std::uint8_t* row, int width, std::uint8_t* out);

// Codes just the runs of a row, with no EOL and no padding, appending to a bit writer.
class T4BitWriter {
 public:
  explicit T4BitWriter(std::uint8_t* out) : out_(out), start_(out) {}
  void Put(std::uint32_t bits, int length) {
    acc_ |= static_cast<std::uint64_t>(bits) << count_;
    count_ += length;
    if (count_ >= 32) {
      for (int i = 0; i < 4; ++i) *out_++ = static_cast<std::uint8_t>(acc_ >> (8 * i));
      acc_ >>= 32;
      count_ -= 32;
    }
  }
  // Codes the runs of a row; its stores may reach up to eight bytes past the last byte coded.
  void PutRuns(const std::uint8_t* row, int width);
  // Writes the pending bits, padding with 0 bits to a byte boundary; returns the bytes written.
  std::size_t Finish();
  // Bits put so far.
  std::size_t BitCount() const { return static_cast<std::size_t>(out_ - start_) * 8 + count_; }

 private:
  std::uint8_t* out_;
  std::uint8_t* start_;
  std::uint64_t acc_ = 0;
  int count_ = 0;
};

// The end-of-page block: the 16-bit EOL, six 12-bit EOLs and eight 0 bits.
inline constexpr std::uint8_t kApfEndOfPage[12] = {0x00, 0x80, 0x00, 0x08, 0x80, 0x00,
                                                   0x08, 0x80, 0x00, 0x08, 0x80, 0x00};

}  // namespace quillon
