/*
 * Expands the built-in font into a table of 256 glyphs, then draws one pixel row of a line of text
 * at a time into a packed fax row. The constructor takes the small glyphs (12 pixels, 8 rows) or
 * the standard ones (20 pixels, 16 rows) from one resource and repeats each row at high
 * resolution. RenderRow ORs each glyph row into the output, so pixels already black stay black.
 */
#include "faxdoc/fax_font.h"

#include <cstring>

namespace quillon {

namespace {

constexpr std::size_t kSmallGlyphBytes = 16;
constexpr std::size_t kStandardGlyphBytes = 48;

}  // namespace

FaxFont::FaxFont(TFaxFont type, bool highRes) {
  const bool small = type == ffSmall;
  width_ = small ? 12 : 20;
  bytesPerRow_ = small ? 2 : 3;
  const int sourceRows = small ? 8 : 16;
  const std::size_t glyphBytes = small ? kSmallGlyphBytes : kStandardGlyphBytes;
  // The standard glyphs follow all 256 small ones in the resource.
  const std::uint8_t* source = kFaxFontResource + (small ? 0 : 256 * kSmallGlyphBytes);
  // At high resolution each source row is written twice: a standard glyph's 16 rows become 32,
  // which is 96 bytes.
  const int repeat = highRes ? 2 : 1;
  rows_ = sourceRows * repeat;
  glyphs_.resize(256 * glyphBytes * repeat);
  std::uint8_t* out = glyphs_.data();
  for (int code = 0; code < 256; ++code) {
    const std::uint8_t* glyph = source + code * glyphBytes;
    for (int row = 0; row < sourceRows; ++row) {
      for (int copy = 0; copy < repeat; ++copy) {
        std::memcpy(out, glyph + row * bytesPerRow_, bytesPerRow_);
        out += bytesPerRow_;
      }
    }
  }
}

void FaxFont::RenderRow(std::string_view text, int row, std::uint8_t* out, std::size_t outBytes) const {
  if (row < 0 || row >= rows_) return;
  // Only whole characters are drawn: a 216-byte row of 1728 pixels holds 1728 / 20 = 86 standard
  // characters.
  const std::size_t fitting = outBytes * 8 / static_cast<std::size_t>(width_);
  const std::size_t count = text.size() < fitting ? text.size() : fitting;
  std::size_t x = 0;
  for (std::size_t i = 0; i < count; ++i, x += width_) {
    const std::uint8_t* bits = Glyph(static_cast<unsigned char>(text[i])) + row * bytesPerRow_;
    // The glyph row, left-aligned in 32 bits, lands at bit x; it spans at most four bytes, and
    // the last character's bytes never pass outBytes because the whole glyph fits.
    std::uint32_t value = static_cast<std::uint32_t>(bits[0]) << 24 | static_cast<std::uint32_t>(bits[1]) << 16;
    if (bytesPerRow_ > 2) value |= static_cast<std::uint32_t>(bits[2]) << 8;
    if (value == 0) continue;
    const std::size_t byte = x >> 3;
    const int shift = static_cast<int>(x & 7);
    // For example, at x = 12 (byte 1, shift 4) the glyph's first pixel lands at bit 35, and so at
    // bit 3 of out[1], which is pixel 12.
    const std::uint64_t placed = static_cast<std::uint64_t>(value) << (8 - shift);  // bits 39..0
    for (int k = 0; k < 5 && byte + k < outBytes; ++k) {
      out[byte + k] |= static_cast<std::uint8_t>(placed >> (32 - 8 * k));
    }
  }
}

}  // namespace quillon
