#include "faxdoc/t4_decoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "faxdoc/byte_order.h"
#include "faxdoc/t4_tables.h"

namespace quillon {

namespace {

std::uint64_t LowBits(std::uint64_t value, int count) {
  return count >= 64 ? value : value & ((std::uint64_t{1} << count) - 1);
}



// Black pixels are gathered in a register for one 64-pixel block of the line at a time and
// stored when a run reaches a later block: runs only move right, and a block not yet reached
// is still white in memory. Setting them byte by byte in memory would make every short run
// wait on the store of the one before.
struct BlackWindow {
  std::uint8_t* line;
  int block;
  std::uint64_t bits;

  // A full line (4096 pixels) stands at the end of the last block; no run can follow.
  BlackWindow(std::uint8_t* line, int position)
      : line(line), block(std::min(position >> 6, T4Decoder::kMaxLineBits / 64 - 1)), bits(LoadBigEndian64(line + 8 * block)) {}

  void Store() { StoreBigEndian64(line + 8 * block, bits); }

  void Set(int position, int run) {
    int end = position + run;
    while (true) {
      int at = position >> 6;
      if (at != block) {
        Store();
        block = at;
        bits = 0;
      }
      int offset = position & 63;
      int blockEnd = std::min(end, (at + 1) << 6);
      int stop = offset + (blockEnd - position);  // 1 to 64
      std::uint64_t mask = ~std::uint64_t{0} >> offset;
      if (stop < 64) mask &= ~(~std::uint64_t{0} >> stop);
      bits |= mask;
      if (blockEnd >= end) return;
      position = blockEnd;
    }
  }
};

}  // namespace

T4Decoder::T4Decoder(LineSink& sink, int maxLines) : sink_(sink), maxLines_(maxLines) {}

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
  // The hot state lives in locals: the line buffer is written through byte pointers, which
  // the compiler must otherwise assume may change any member.
  std::uint64_t acc = acc_;
  int count = count_;
  int colour = colour_;
  int position = position_;
  int eolCount = eolCount_;
  // Runs are applied only after the first EOL and only while they stay inside the buffer.
  int limit = eolSeen_ ? kMaxLineBits : -1;
  BlackWindow black(line_, position);
  Mode mode = mode_;

  auto endOfLine = [&] {
    black.Store();
    position_ = position;
    eolCount_ = eolCount;
    EndOfLine();
    position = 0;
    colour = t4::kWhite;
    eolCount = eolCount_;
    limit = kMaxLineBits;
    black = BlackWindow(line_, 0);
  };

  while (true) {
    // Keep at least 32 bits at hand while the data lasts. Bits above `count` already hold the
    // bytes that follow, which the next refill ORs in again unchanged.
    if (count < 32) {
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
    }

    if (mode != Mode::kCode) [[unlikely]] {
      if (mode == Mode::kZeros) {
        std::uint64_t bits = LowBits(acc, count);
        if (bits == 0) {  // fill: all zeros so far, the EOL's 1 bit still to come
          acc = 0;
          count = 0;
          if (p == end) break;
          continue;
        }
        int zeros = std::countr_zero(bits);
        acc >>= zeros + 1;
        count -= zeros + 1;
        mode = Mode::kCode;
        endOfLine();
        if (state_ != State::kDecoding) break;
        continue;
      }
      std::uint64_t zeros = LowBits(~acc, count);
      if (zeros == 0) {  // skipping the 1 bits after a coding error
        acc = 0;
        count = 0;
        if (p == end) break;
        continue;
      }
      int ones = std::countr_zero(zeros);
      acc >>= ones;
      count -= ones;
      mode = Mode::kCode;
      continue;
    }

    if (count >= t4::kPairLookupBits) [[likely]] {
      const t4::PairEntry pair = t4::kDecodePair[colour][acc & ((1u << t4::kPairLookupBits) - 1)];
      if (pair.length != 0) {
        acc >>= pair.length;
        count -= pair.length;
        eolCount = 0;
        int whiteRun = colour == t4::kWhite ? pair.first : pair.second;
        int blackRun = colour == t4::kWhite ? pair.second : pair.first;
        if (colour == t4::kWhite) {
          if (position + whiteRun <= limit) position += whiteRun;
          if (position + blackRun <= limit) {
            if (blackRun) black.Set(position, blackRun);
            position += blackRun;
          }
        } else {
          if (position + blackRun <= limit) {
            if (blackRun) black.Set(position, blackRun);
            position += blackRun;
          }
          if (position + whiteRun <= limit) position += whiteRun;
        }
        continue;
      }
    }

    t4::DecodeEntry entry = t4::kDecodeShort[colour][acc & ((1u << t4::kShortLookupBits) - 1)];
    if (entry.length == t4::kNeedFullLookup) [[unlikely]] {
      entry = t4::kDecode[colour][acc & ((1u << t4::kLookupBits) - 1)];
    }
    if (entry.length > count) [[unlikely]] {
      if (p == end) break;  // the rest of the code is still to come
      continue;
    }
    acc >>= entry.length;
    count -= entry.length;
    if (entry.kind == t4::Kind::kTerminating || entry.kind == t4::Kind::kMakeUp) [[likely]] {
      eolCount = 0;
      if (position + entry.run <= limit) {
        if (colour != t4::kWhite && entry.run > 0) black.Set(position, entry.run);
        position += entry.run;
      }
      if (entry.kind == t4::Kind::kTerminating) colour ^= 1;
      continue;
    }
    if (entry.kind == t4::Kind::kEol) {
      endOfLine();
      if (state_ != State::kDecoding) break;
    } else if (entry.kind == t4::Kind::kZeros) {
      mode = Mode::kZeros;
    } else {
      ++codingErrors_;
      mode = Mode::kSkipOnes;
    }
  }

  black.Store();
  bytesTaken_ += static_cast<std::uint64_t>(p - data);
  acc_ = LowBits(acc, count);
  count_ = count;
  colour_ = colour;
  position_ = position;
  eolCount_ = eolCount;
  mode_ = mode;
  if (state_ == State::kDecoding) return size;
  // The whole bytes still in hand were not needed.
  return static_cast<std::size_t>(p - data) - static_cast<std::size_t>(count >> 3);
}

}  // namespace quillon
