#include "faxdoc/t4_coder.h"

#include <bit>
#include <cstring>

#include "faxdoc/t4_tables.h"

namespace quillon {

namespace {

std::uint64_t LoadBigEndian64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
  return word;
}

// The first pixel at or after `pos` whose colour is not `black`, or `width`.
int NextChange(const std::uint8_t* row, int pos, int width, bool black) {
  const std::uint8_t flip = black ? 0xFF : 0x00;
  const int bytes = (width + 7) >> 3;
  int index = pos >> 3;
  if (index >= bytes) return width;
  // The first byte, without the pixels before pos.
  unsigned first = static_cast<std::uint8_t>(row[index] ^ flip) & (0xFFu >> (pos & 7));
  if (first) return std::min(width, (index << 3) + std::countl_zero(static_cast<std::uint8_t>(first)));
  ++index;
  const std::uint64_t flip64 = black ? ~std::uint64_t{0} : 0;
  for (; index + 8 <= bytes; index += 8) {
    std::uint64_t word = LoadBigEndian64(row + index) ^ flip64;
    if (word) return std::min(width, (index << 3) + std::countl_zero(word));
  }
  for (; index < bytes; ++index) {
    std::uint8_t byte = row[index] ^ flip;
    if (byte) return std::min(width, (index << 3) + std::countl_zero(byte));
  }
  return width;
}

}  // namespace

void T4BitWriter::PutRuns(const std::uint8_t* row, int width) {
  int pos = 0;
  bool black = false;
  do {
    int end = NextChange(row, pos, width, black);
    int run = end - pos;
    const t4::EncodeTable& table = t4::kEncode[black];
    // Runs longer than the largest make-up code repeat it; 2560 + 63 still fits one of each.
    while (run >= t4::kMaxMakeUp + 64) {
      const t4::StreamCode& code = table.makeUp[t4::kMakeUpCount];
      Put(code.bits, code.length);
      run -= t4::kMaxMakeUp;
    }
    if (run >= 64) {
      const t4::StreamCode& code = table.makeUp[run >> 6];
      Put(code.bits, code.length);
      run &= 63;
    }
    const t4::StreamCode& code = table.terminating[run];
    Put(code.bits, code.length);
    pos = end;
    black = !black;
  } while (pos < width);
}

std::size_t T4BitWriter::Finish() {
  while (count_ > 0) {
    *out_++ = static_cast<std::uint8_t>(acc_);
    acc_ >>= 8;
    count_ = count_ > 8 ? count_ - 8 : 0;
  }
  acc_ = 0;
  return static_cast<std::size_t>(out_ - start_);
}

std::size_t MaxCodedLineBytes(int width) {
  // Every pixel a run of its own at the longest terminating code (12 bits), plus the EOL,
  // the padding and a make-up code for a run that is the whole row.
  return static_cast<std::size_t>(width) * 12 / 8 + 16;
}

std::size_t T4EncodeApfLine(const std::uint8_t* row, int width, std::uint8_t* out) {
  T4BitWriter writer(out);
  writer.Put(0x8000, 16);  // fifteen 0 bits, then the 1 bit
  if (width > 0) writer.PutRuns(row, width);
  // The codes' whole bytes and two more: the padding to the byte boundary and one zero byte,
  // or two zero bytes when the codes end on a boundary.
  std::size_t length = writer.BitCount() / 8 + 2;
  std::size_t bytes = writer.Finish();
  std::memset(out + bytes, 0, length - bytes);
  return length;
}

}  // namespace quillon
