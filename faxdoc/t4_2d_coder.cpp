#include "faxdoc/t4_2d_coder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "faxdoc/byte_order.h"
#include "faxdoc/t4_2d_tables.h"

namespace quillon {

namespace t4 {

int RowChanges(const std::uint8_t* row, int width, int* changes) {
  int count = 0;
  const int bytes = (width + 7) >> 3;
  std::uint64_t previous = 0;  // the pixel before the word, in bit 63
  for (int at = 0; at < bytes; at += 8) {
    std::uint64_t word;
    if (at + 8 <= bytes) {
      word = LoadBigEndian64(row + at);
    } else {
      word = 0;
      for (int i = 0; at + i < bytes; ++i) word |= static_cast<std::uint64_t>(row[at + i]) << (56 - 8 * i);
    }
    std::uint64_t flips = word ^ ((word >> 1) | previous);
    previous = word << 63;
    const int base = at << 3;
    const int valid = width - base;
    if (valid < 64) flips &= ~(~std::uint64_t{0} >> valid);
    while (flips) {
      const int z = std::countl_zero(flips);
      changes[count++] = base + z;
      flips &= ~(std::uint64_t{1} << 63 >> z);
    }
  }
  changes[count] = changes[count + 1] = changes[count + 2] = width;
  return count;
}

void ChangesToRow(const int* changes, int count, int width, std::uint8_t* row) {
  // Black spans are set in a register for one 64-pixel block at a time, and each block is
  // stored once.
  const int bytes = (width + 7) >> 3;
  std::memset(row, 0, static_cast<std::size_t>(bytes));
  std::uint64_t bits = 0;
  int block = 0;
  auto store = [&] {
    const int at = block << 3;
    if (at + 8 <= bytes) {
      StoreBigEndian64(row + at, bits);
    } else {
      for (int i = 0; at + i < bytes; ++i) row[at + i] |= static_cast<std::uint8_t>(bits >> (56 - 8 * i));
    }
  };
  for (int i = 0; i < count; i += 2) {
    int start = changes[i];
    const int end = i + 1 < count ? changes[i + 1] : width;
    while (start < end) {
      const int at = start >> 6;
      if (at != block) {
        store();
        block = at;
        bits = 0;
      }
      const int stop = std::min(end, (at + 1) << 6);
      std::uint64_t mask = ~std::uint64_t{0} >> (start & 63);
      if (stop & 63) mask &= ~(~std::uint64_t{0} >> (stop & 63));
      bits |= mask;
      start = stop;
    }
  }
  store();
}

}  // namespace t4

T4Encoder2D::T4Encoder2D(T4Coding coding, int width, int k)
    : coding_(coding),
      width_(std::clamp(width, 1, t4::kMaxRowPixels2D)),
      k_(std::max(k, 1)),
      current_(changesA_),
      reference_(changesB_) {
  reference_[0] = reference_[1] = reference_[2] = width_;
}

std::size_t T4Encoder2D::MaxRowBytes() const {
  // A row costs at most a 12-bit terminating code a pixel in one dimension; in two, each
  // change costs at most half a horizontal mode (3 bits and a 12-bit code) and the pass modes
  // between them 4 bits for every two changes of the row above. Make-up codes, the EOL, the
  // tag, the bits pending from the row before and RTC fit in the rest.
  return static_cast<std::size_t>(width_) * 2 + 64;
}

void T4Encoder2D::Put(std::uint32_t bits, int length) {
  acc_ |= static_cast<std::uint64_t>(bits) << count_;
  count_ += length;
  if (count_ >= 32) {
    for (int i = 0; i < 4; ++i) *out_++ = static_cast<std::uint8_t>(acc_ >> (8 * i));
    acc_ >>= 32;
    count_ -= 32;
  }
}

void T4Encoder2D::PutRun(int colour, int run) {
  const t4::EncodeTable& table = t4::kEncode[colour];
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
}

void T4Encoder2D::Code1D(const int* changes, int count) {
  int position = 0;
  for (int i = 0; i < count; ++i) {
    PutRun(i & 1, changes[i] - position);
    position = changes[i];
  }
  PutRun(count & 1, width_ - position);
}

void T4Encoder2D::Code2D(const int* changes, const int* reference) {
  // a0 starts on an imaginary white pixel before the row; b1 is the first change of the
  // reference row right of a0 to the colour opposite a0's, and the reference row's changes
  // alternate to black and to white, so b1's index has the parity of a0's colour.
  int a0 = -1;
  int colour = t4::kWhite;
  int next = 0;  // index of a1 in `changes`
  int b = 0;     // index of b1 in `reference`
  while (true) {
    // a0 only moves right, and every change of b1's parity before the last b1 lies at or
    // left of the old a0, so the search goes on from there in steps of two.
    if ((b & 1) != colour) b = b > 0 ? b - 1 : 1;
    while (reference[b] <= a0) b += 2;
    const int b1 = reference[b];
    const int b2 = reference[b + 1];
    const int a1 = changes[next];
    if (b2 < a1) {
      Put(t4::kModeEncode.pass.bits, t4::kModeEncode.pass.length);
      a0 = b2;
      continue;
    }
    const int offset = a1 - b1;
    if (offset >= -3 && offset <= 3) {
      const t4::StreamCode& code = t4::kModeEncode.vertical[offset + 3];
      Put(code.bits, code.length);
      a0 = a1;
      colour ^= 1;
      ++next;
    } else {
      const int a2 = changes[next + 1];
      Put(t4::kModeEncode.horizontal.bits, t4::kModeEncode.horizontal.length);
      PutRun(colour, a1 - std::max(a0, 0));
      PutRun(colour ^ 1, a2 - a1);
      a0 = a2;
      next += 2;
    }
    if (a0 >= width_) return;
  }
}

std::size_t T4Encoder2D::Flush(std::uint8_t* out) {
  while (count_ >= 8) {
    *out_++ = static_cast<std::uint8_t>(acc_);
    acc_ >>= 8;
    count_ -= 8;
  }
  std::size_t written = static_cast<std::size_t>(out_ - out);
  out_ = nullptr;
  return written;
}

std::size_t T4Encoder2D::EncodeRow(const std::uint8_t* row, std::uint8_t* out) {
  out_ = out;
  const int count = t4::RowChanges(row, width_, current_);
  if (coding_ == T4Coding::kMMR) {
    Code2D(current_, reference_);
  } else {
    const bool oneD = row_ % k_ == 0;
    Put(1u << 11, 12);  // EOL: eleven 0 bits and a 1 bit
    Put(oneD ? 1 : 0, 1);
    if (oneD) {
      Code1D(current_, count);
    } else {
      Code2D(current_, reference_);
    }
  }
  ++row_;
  std::swap(current_, reference_);
  return Flush(out);
}

std::size_t T4Encoder2D::Finish(std::uint8_t* out) {
  out_ = out;
  if (coding_ == T4Coding::kMMR) {
    for (int i = 0; i < 2; ++i) Put(1u << 11, 12);
  } else {
    for (int i = 0; i < 6; ++i) Put(1u << 11 | 1u << 12, 13);
  }
  count_ = (count_ + 7) & ~7;
  std::size_t written = Flush(out);
  acc_ = 0;
  count_ = 0;
  row_ = 0;
  reference_[0] = reference_[1] = reference_[2] = width_;
  return written;
}

}  // namespace quillon
