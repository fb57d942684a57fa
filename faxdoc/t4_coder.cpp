#include "faxdoc/t4_coder.h"

#include <bit>
#include <cstring>

#include "faxdoc/byte_order.h"
#include "faxdoc/t4_tables.h"

namespace quillon {

namespace {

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
  // The bit writer's state lives in locals while the row is coded: output goes through a byte
  // pointer, which the compiler must otherwise assume may change the members.
  std::uint64_t acc = acc_;
  int count = count_;
  std::uint8_t* out = out_;
  // Stores the whole bytes at hand without a branch: eight bytes are written every time and
  // the pointer moves past the complete ones (the output has slack for this).
  auto flush = [&] {
    StoreLittleEndian64(out, acc);
    int bytes = count >> 3;
    out += bytes;
    acc = bytes ? acc >> (bytes * 8) : acc;
    count &= 7;
  };

  // Rows up to the longest a fax line has are searched in a copy with eight bytes of slack, so
  // that the next change is one 64-bit read away; wider rows take the byte-wise search.
  constexpr int kFastBytes = 512;
  alignas(8) std::uint8_t padded[kFastBytes + 8];
  const int bytes = (width + 7) >> 3;
  const bool fast = bytes <= kFastBytes;
  if (fast) {
    std::memcpy(padded, row, static_cast<std::size_t>(bytes));
    std::memset(padded + bytes, 0, 8);
  }

  // `word` holds the pixels from `pos` on, `avail` of them valid: the runs of a busy stretch
  // are found one after another in a register, without a load between them.
  std::uint64_t word = 0;
  int avail = 0;
  auto reload = [&](int at) {
    word = LoadBigEndian64(padded + (at >> 3)) << (at & 7);
    avail = 64 - (at & 7);
  };
  if (fast) reload(0);
  flush();  // what came before the row is down to fewer than 8 bits

  int pos = 0;
  bool black = false;
  do {
    int end;
    if (fast) {
      std::uint64_t changes = black ? ~word : word;
      int n = changes ? std::countl_zero(changes) : 64;
      if (n < avail) {
        end = pos + n;
        word <<= n;
        avail -= n;
      } else {
        // Then whole windows; the slack after the row reads as white, so a white run stops
        // at the width and a black one at the slack.
        const std::uint64_t flip = black ? ~std::uint64_t{0} : 0;
        end = pos + avail;
        while (end < width) {
          std::uint64_t next = LoadBigEndian64(padded + (end >> 3)) ^ flip;
          if (next) {
            end += std::countl_zero(next);
            break;
          }
          end += 64;
        }
        if (end < width) reload(end);
      }
      end = std::min(end, width);
    } else {
      end = NextChange(row, pos, width, black);
    }
    int run = end - pos;
    const t4::EncodeTable& table = t4::kEncode[black];
    // Runs longer than the largest make-up code repeat it; 2560 + 63 still fits one of each.
    while (run >= t4::kMaxMakeUp + 64) {
      const t4::StreamCode& code = table.makeUp[t4::kMakeUpCount];
      acc |= static_cast<std::uint64_t>(code.bits) << count;
      count += code.length;
      flush();
      run -= t4::kMaxMakeUp;
    }
    if (run >= 64) {
      const t4::StreamCode& code = table.makeUp[run >> 6];
      acc |= static_cast<std::uint64_t>(code.bits) << count;
      count += code.length;
      run &= 63;
    }
    const t4::StreamCode& code = table.terminating[run];
    acc |= static_cast<std::uint64_t>(code.bits) << count;
    count += code.length;
    // A run costs at most 25 bits (a make-up and a terminating code), so a white and a black
    // run fit on top of the fewer than 8 bits left by a flush: flushing after each black run
    // is enough.
    if (black) flush();
    pos = end;
    black = !black;
  } while (pos < width);
  flush();

  acc_ = acc;
  count_ = count;
  out_ = out;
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
  // the padding, a make-up code for a run that is the whole row, and the eight bytes of slack
  // that the bit writer's stores reach past its last byte.
  return static_cast<std::size_t>(width) * 12 / 8 + 24;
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
