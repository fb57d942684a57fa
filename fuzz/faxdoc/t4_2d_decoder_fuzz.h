// Coded page data from the line for a two-dimensional decoder: it must stay within its limits,
// decode the same whether the data comes whole or in pieces, and every row it delivers must
// code and decode again to itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "faxdoc/t4_2d_coder.h"
#include "faxdoc/t4_2d_decoder.h"

namespace quillon::fuzz {

class KeepingSink : public LineSink {
 public:
  bool PutLine(const std::uint8_t* row, std::size_t bytes) override {
    rows.insert(rows.end(), row, row + bytes);
    ++count;
    return true;
  }
  std::vector<std::uint8_t> rows;
  int count = 0;
};

// The rows delivered, coded again as a page and decoded to themselves.
inline void CheckRoundTrip(T4Coding coding, int width, const KeepingSink& page) {
  const std::size_t bytes = static_cast<std::size_t>(width + 7) / 8;
  T4Encoder2D encoder(coding, width, 4);
  std::vector<std::uint8_t> coded(encoder.MaxRowBytes() * static_cast<std::size_t>(page.count + 1));
  std::size_t n = 0;
  for (int y = 0; y < page.count; ++y) n += encoder.EncodeRow(page.rows.data() + bytes * static_cast<std::size_t>(y), coded.data() + n);
  n += encoder.Finish(coded.data() + n);
  KeepingSink again;
  T4Decoder2D decoder(again, coding, width, page.count + 1);
  decoder.Feed(coded.data(), n);
  if (again.rows != page.rows || decoder.GetState() != T4Decoder2D::State::kEndOfPage || decoder.CodingErrors() != 0) {
    __builtin_trap();
  }
}

// Fewer rows than a page may have, so that each input runs quickly; the limit is the same code.
inline constexpr int kMaxLines = 600;

inline int FuzzDecoder(T4Coding coding, const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte chooses how the data is cut into pieces, as blocks and reads cut it; the
  // second the width, a fax width or any other.
  const std::size_t piece = data[0] % 16 + 1;
  static constexpr int kWidths[] = {1728, 2048, 2432, 1};
  int width = kWidths[data[1] % 4];
  if (width == 1) width = 1 + data[1] * 7;
  data += 2;
  size -= 2;

  KeepingSink whole;
  T4Decoder2D wholeDecoder(whole, coding, width, kMaxLines);
  const std::size_t taken = wholeDecoder.Feed(data, size);
  if (taken > size || (!wholeDecoder.Finished() && taken != size)) __builtin_trap();

  KeepingSink pieces;
  T4Decoder2D pieceDecoder(pieces, coding, width, kMaxLines);
  for (std::size_t at = 0; at < size && !pieceDecoder.Finished(); at += piece) {
    const std::size_t n = std::min(piece, size - at);
    const std::size_t got = pieceDecoder.Feed(data + at, n);
    if (got > n || (!pieceDecoder.Finished() && got != n)) __builtin_trap();
  }
  if (whole.rows != pieces.rows || wholeDecoder.GetState() != pieceDecoder.GetState() ||
      wholeDecoder.CodingErrors() != pieceDecoder.CodingErrors() ||
      wholeDecoder.BitPosition() != pieceDecoder.BitPosition()) {
    __builtin_trap();
  }
  if (wholeDecoder.LinesDelivered() != whole.count || whole.count > kMaxLines) __builtin_trap();
  if (wholeDecoder.BitPosition() > static_cast<std::uint64_t>(size) * 8) __builtin_trap();

  const std::size_t bytes = static_cast<std::size_t>(width + 7) / 8;
  if (whole.rows.size() != bytes * static_cast<std::size_t>(whole.count)) __builtin_trap();
  for (int y = 0; y < whole.count; ++y) {
    const std::uint8_t* row = whole.rows.data() + bytes * static_cast<std::size_t>(y);
    // Pixels past the width are white.
    if ((width & 7) && (row[bytes - 1] & (0xFFu >> (width & 7)))) __builtin_trap();
  }
  CheckRoundTrip(coding, width, whole);
  return 0;
}

}  // namespace quillon::fuzz
