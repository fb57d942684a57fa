#include "faxdoc/t4_decoder.h"

#include <bit>
#include <cstring>

#include "faxdoc/t4_tables.h"

namespace quillon {

namespace {

std::uint64_t LoadLittleEndian64(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

std::uint64_t LowBits(std::uint64_t value, int count) {
  return count >= 64 ? value : value & ((std::uint64_t{1} << count) - 1);
}

// Sets `run` pixels black from `position` on, most significant bit first.
inline void SetBlack(std::uint8_t* line, int position, int run) {
  int end = position + run;
  int first = position >> 3;
  int last = (end - 1) >> 3;
  std::uint8_t head = static_cast<std::uint8_t>(0xFF >> (position & 7));
  std::uint8_t tail = static_cast<std::uint8_t>(0xFF << (7 - ((end - 1) & 7)));
  if (first == last) {
    line[first] |= head & tail;
    return;
  }
  line[first] |= head;
  if (last - first > 1) std::memset(line + first + 1, 0xFF, static_cast<std::size_t>(last - first - 1));
  line[last] |= tail;
}

}  // namespace

T4Decoder::T4Decoder(LineSink& sink, int maxLines) : sink_(sink), maxLines_(maxLines) {}

inline void T4Decoder::ApplyRun(int run) {
  eolCount_ = 0;
  if (!eolSeen_ || position_ + run > kMaxLineBits) return;
  if (colour_ != t4::kWhite && run > 0) SetBlack(line_, position_, run);
  position_ += run;
}

void T4Decoder::EndOfLine() {
  int bytes = position_ >> 3;
  if (bytes == 216 || bytes == 256) {
    ++lines_;
    if (!sink_.PutLine(line_, static_cast<std::size_t>(bytes))) state_ = State::kStopped;
    if (lines_ >= maxLines_) state_ = State::kLineLimit;
  }
  std::memset(line_, 0, static_cast<std::size_t>((position_ + 7) >> 3));
  position_ = 0;
  colour_ = t4::kWhite;
  eolSeen_ = true;
  if (++eolCount_ >= 3 && state_ == State::kDecoding) state_ = State::kEndOfPage;
}

std::size_t T4Decoder::Feed(const std::uint8_t* data, std::size_t size) {
  if (state_ != State::kDecoding) return 0;
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + size;
  std::uint64_t acc = acc_;
  int count = count_;

  while (true) {
    // Keep at least 56 bits at hand while the data lasts. Bits above `count` already hold the
    // bytes that follow, which the next refill ORs in again unchanged.
    if (end - p >= 8) {
      acc |= LoadLittleEndian64(p) << count;
      p += (63 - count) >> 3;
      count |= 56;
    } else {
      while (count <= 56 && p < end) {
        acc |= static_cast<std::uint64_t>(*p++) << count;
        count += 8;
      }
    }

    if (mode_ == Mode::kZeros) {
      std::uint64_t bits = LowBits(acc, count);
      if (bits == 0) {  // fill: all of it zeros, the EOL's 1 bit still to come
        acc = 0;
        count = 0;
        if (p == end) break;
        continue;
      }
      int zeros = std::countr_zero(bits);
      acc >>= zeros + 1;
      count -= zeros + 1;
      mode_ = Mode::kCode;
      EndOfLine();
      if (state_ != State::kDecoding) break;
      continue;
    }
    if (mode_ == Mode::kSkipOnes) {
      std::uint64_t zeros = LowBits(~acc, count);
      if (zeros == 0) {
        acc = 0;
        count = 0;
        if (p == end) break;
        continue;
      }
      int ones = std::countr_zero(zeros);
      acc >>= ones;
      count -= ones;
      mode_ = Mode::kCode;
    }

    const t4::DecodeEntry& entry = t4::kDecode[colour_][acc & ((1u << t4::kLookupBits) - 1)];
    if (entry.length > count) break;  // the rest of the code is still to come
    acc >>= entry.length;
    count -= entry.length;
    switch (entry.kind) {
      case t4::Kind::kTerminating:
        ApplyRun(entry.run);
        colour_ ^= 1;
        break;
      case t4::Kind::kMakeUp:
        ApplyRun(entry.run);
        break;
      case t4::Kind::kEol:
        EndOfLine();
        break;
      case t4::Kind::kZeros:
        mode_ = Mode::kZeros;
        break;
      case t4::Kind::kError:
        ++codingErrors_;
        mode_ = Mode::kSkipOnes;
        break;
    }
    if (state_ != State::kDecoding) break;
  }

  bytesTaken_ += static_cast<std::uint64_t>(p - data);
  acc_ = LowBits(acc, count);
  count_ = count;
  if (state_ == State::kDecoding) return size;
  // The whole bytes still in hand were not needed.
  return static_cast<std::size_t>(p - data) - static_cast<std::size_t>(count >> 3);
}

}  // namespace quillon
