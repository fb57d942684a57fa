#include "faxdoc/t4_2d_decoder.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "faxdoc/byte_order.h"
#include "faxdoc/t4_2d_tables.h"
#include "faxdoc/t4_coder.h"

namespace quillon {

namespace {

std::uint64_t LowBits(std::uint64_t value, int count) {
  return count >= 64 ? value : value & ((std::uint64_t{1} << count) - 1);
}

constexpr int kEolZeros = 11;

}  // namespace

T4Decoder2D::T4Decoder2D(LineSink& sink, T4Coding coding, int width, int maxLines)
    : sink_(sink),
      coding_(coding),
      width_(std::clamp(width, 1, t4::kMaxRowPixels2D)),
      maxLines_(maxLines),
      mode_(coding == T4Coding::kMMR ? Mode::kMode : Mode::kSeekEol),
      changesA_(static_cast<std::size_t>(width_) + 4),
      changesB_(static_cast<std::size_t>(width_) + 4),
      row_(static_cast<std::size_t>(width_ + 7) / 8) {
  current_ = changesA_.data();
  reference_ = changesB_.data();
  reference_[0] = reference_[1] = reference_[2] = width_;
}

bool T4Decoder2D::Deliver(const int* changes, int count) {
  t4::ChangesToRow(changes, count, width_, row_.data());
  ++lines_;
  if (!sink_.PutLine(row_.data(), row_.size())) state_ = State::kStopped;
  if (lines_ >= maxLines_ && state_ == State::kDecoding) state_ = State::kLineLimit;
  return state_ == State::kDecoding;
}

std::size_t T4Decoder2D::Feed(const std::uint8_t* data, std::size_t size) {
  if (state_ != State::kDecoding) return 0;
  const std::uint8_t* p = data;
  const std::uint8_t* const end = data + size;
  // The hot state lives in locals: changes are stored through int pointers, which the compiler
  // must otherwise assume may change any int member.
  std::uint64_t acc = acc_;
  int count = count_;
  Mode mode = mode_;
  int a0 = a0_;
  int colour = colour_;
  int changeCount = changeCount_;
  int b = b_;
  int runsLeft = runsLeft_;
  int runColour = runColour_;
  int runStart = runStart_;
  int run = run_;
  int* current = current_;
  int* reference = reference_;
  const int width = width_;
  const bool mmr = coding_ == T4Coding::kMMR;

  auto drop = [&](int n) {
    acc >>= n;
    count -= n;
  };
  auto startRow = [&] {
    a0 = -1;
    colour = t4::kWhite;
    changeCount = 0;
    b = 0;
  };
  // A change at `at`; two at one place cancel, which keeps the changes strictly rising.
  auto addChange = [&](int at) {
    if (at >= width) return;
    if (changeCount > 0 && current[changeCount - 1] == at) {
      --changeCount;
    } else {
      current[changeCount++] = at;
    }
  };
  auto endRow = [&] {
    current[changeCount] = current[changeCount + 1] = current[changeCount + 2] = width;
    std::swap(current, reference);
    if (!Deliver(reference, changeCount)) return;
    eolRun_ = 0;
    startRow();
    mode = mmr ? Mode::kMode : Mode::kEol;
  };
  auto codingError = [&] {
    ++codingErrors_;
    if (mmr) {
      state_ = State::kCodingError;
      return;
    }
    // The row above stands in for the damaged one and stays the reference.
    int above = 0;
    while (reference[above] < width) ++above;
    if (!Deliver(reference, above)) return;
    eolRun_ = 0;
    startRow();
    mode = Mode::kSeekEol;
  };

  while (state_ == State::kDecoding) {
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

    if (mode == Mode::kMode) [[likely]] {
      if (count >= t4::kVerticalPairBits) [[likely]] {
        const t4::VerticalPair pair = t4::kVerticalPairs[acc & ((1u << t4::kVerticalPairBits) - 1)];
        if (pair.length != 0) {
          // b1: the first change of the row above right of a0 to the colour opposite a0's;
          // those alternate to black and to white, so b1's index has the parity of a0's
          // colour. a0 only moves right, and every change of that parity before the last b1
          // lies at or left of the old a0, so the search goes on from there in steps of two.
          if ((b & 1) != colour) b = b > 0 ? b - 1 : 1;
          while (reference[b] <= a0) b += 2;
          const int a1 = reference[b] + pair.first;
          if (a1 <= a0 || a1 > width) {
            codingError();
            continue;
          }
          drop(pair.firstLength);
          addChange(a1);
          a0 = a1;
          colour ^= 1;
          if (a0 >= width) {
            endRow();
            continue;
          }
          if (pair.length == pair.firstLength) continue;
          // The second code; a fault in it is left for the single lookup to find.
          b = b > 0 ? b - 1 : 1;
          while (reference[b] <= a0) b += 2;
          const int next = reference[b] + pair.second;
          if (next <= a0 || next > width) continue;
          drop(pair.length - pair.firstLength);
          addChange(next);
          a0 = next;
          colour ^= 1;
          if (a0 >= width) endRow();
          continue;
        }
      }
      const t4::ModeEntry entry = t4::kModeDecode[acc & ((1u << t4::kModeLookupBits) - 1)];
      if (entry.length > count) break;  // the rest of the code is still to come
      if (entry.kind == t4::ModeKind::kVertical || entry.kind == t4::ModeKind::kPass) {
        // b1 as above.
        if ((b & 1) != colour) b = b > 0 ? b - 1 : 1;
        while (reference[b] <= a0) b += 2;
        if (entry.kind == t4::ModeKind::kVertical) {
          const int a1 = reference[b] + entry.offset;
          if (a1 <= a0 || a1 > width) {
            codingError();
            continue;
          }
          drop(entry.length);
          addChange(a1);
          a0 = a1;
          colour ^= 1;
          if (a0 >= width) endRow();
        } else {
          const int b2 = reference[b + 1];
          if (b2 >= width) {
            codingError();
            continue;
          }
          drop(entry.length);
          a0 = b2;
        }
        continue;
      }
      if (entry.kind == t4::ModeKind::kHorizontal) {
        const int start = std::max(a0, 0);
        // Most runs of a busy stretch are short, and both codes then fit one pair lookup.
        if (count >= 3 + t4::kPairLookupBits) [[likely]] {
          const t4::PairEntry pair = t4::kDecodePair[colour][(acc >> 3) & ((1u << t4::kPairLookupBits) - 1)];
          const int a1 = start + pair.first;
          const int a2 = a1 + pair.second;
          if (pair.length != 0 && a2 <= width) {
            drop(3 + pair.length);
            addChange(a1);
            addChange(a2);
            a0 = a2;
            if (a0 >= width) endRow();
            continue;
          }
        }
        drop(entry.length);
        mode = Mode::kRuns;
        runsLeft = 2;
        runColour = colour;
        runStart = std::max(a0, 0);
        run = 0;
        continue;
      }
      if (entry.kind == t4::ModeKind::kZeros && mmr && a0 < 0) {
        // EOFB, two EOLs, where a row would start. One EOL alone ends the page too.
        if (count < 24) {
          if (p == end) break;
          continue;
        }
        if (LowBits(acc, 12) == 1u << kEolZeros) {
          drop(LowBits(acc, 24) == (1u << kEolZeros | 1u << (12 + kEolZeros)) ? 24 : 12);
          state_ = State::kEndOfPage;
          break;
        }
      }
      // An extension, or an EOL inside a row; a coding error leaves an EOL for the search.
      if (entry.kind == t4::ModeKind::kExtension) drop(entry.length);
      codingError();
      continue;
    }

    if (mode == Mode::kRuns) {
      t4::DecodeEntry entry = t4::kDecodeShort[runColour][acc & ((1u << t4::kShortLookupBits) - 1)];
      if (entry.length == t4::kNeedFullLookup) [[unlikely]] {
        entry = t4::kDecode[runColour][acc & ((1u << t4::kLookupBits) - 1)];
      }
      if (entry.length > count) [[unlikely]] {
        if (p == end) break;
        continue;
      }
      if (entry.kind != t4::Kind::kTerminating && entry.kind != t4::Kind::kMakeUp) {
        if (entry.kind == t4::Kind::kError) drop(entry.length);
        codingError();
        continue;
      }
      drop(entry.length);
      run += entry.run;
      if (runStart + run > width) {
        codingError();
        continue;
      }
      if (entry.kind == t4::Kind::kMakeUp) continue;
      runStart += run;
      run = 0;
      runColour ^= 1;
      addChange(runStart);
      if (runsLeft < 0) {  // a one-dimensional row
        if (runStart >= width) endRow();
        continue;
      }
      if (--runsLeft == 0) {
        a0 = runStart;
        mode = Mode::kMode;
        if (a0 >= width) endRow();
      }
      continue;
    }

    if (mode == Mode::kSeekEol || mode == Mode::kEol) {
      const std::uint64_t bits = LowBits(acc, count);
      if (bits == 0) {  // zeros so far, the 1 bit still to come
        zeros_ = std::min(zeros_ + count, kEolZeros);
        acc = 0;
        count = 0;
        if (p == end) break;
        continue;
      }
      const int zeros = std::countr_zero(bits);
      drop(zeros + 1);
      const bool eol = zeros_ + zeros >= kEolZeros;
      zeros_ = 0;
      if (eol) {
        if (++eolRun_ >= 3) {
          state_ = State::kEndOfPage;
          break;
        }
        mode = Mode::kTag;
      } else if (mode == Mode::kEol) {
        ++codingErrors_;  // data after a complete row
        mode = Mode::kSeekEol;
      }
      continue;
    }

    if (mode == Mode::kTag) {
      if (count < 1) break;
      oneD_ = acc & 1;
      drop(1);
      mode = Mode::kRowStart;
      continue;
    }

    // kRowStart: another EOL straight after this one, or a row.
    if (count < kEolZeros) {
      if (p == end) break;
      continue;
    }
    if (LowBits(acc, kEolZeros) == 0) {
      mode = Mode::kEol;
      continue;
    }
    startRow();
    if (oneD_) {
      mode = Mode::kRuns;
      runsLeft = -1;
      runColour = t4::kWhite;
      runStart = 0;
      run = 0;
    } else {
      mode = Mode::kMode;
    }
  }

  bytesTaken_ += static_cast<std::uint64_t>(p - data);
  acc_ = LowBits(acc, count);
  count_ = count;
  mode_ = mode;
  a0_ = a0;
  colour_ = colour;
  changeCount_ = changeCount;
  b_ = b;
  runsLeft_ = runsLeft;
  runColour_ = runColour;
  runStart_ = runStart;
  run_ = run;
  current_ = current;
  reference_ = reference;
  if (state_ == State::kDecoding) return size;
  // The whole bytes still in hand were not needed; those of earlier pieces are gone already.
  const std::size_t read = static_cast<std::size_t>(p - data);
  return read - std::min(read, static_cast<std::size_t>(count >> 3));
}

namespace {

class MhRecodingSink : public LineSink {
 public:
  MhRecodingSink(int width, std::vector<std::uint8_t>& out)
      : width_(width), out_(out), line_(MaxCodedLineBytes(width)) {}
  bool PutLine(const std::uint8_t* row, std::size_t) override {
    const std::size_t n = T4EncodeApfLine(row, width_, line_.data());
    out_.insert(out_.end(), line_.begin(), line_.begin() + static_cast<std::ptrdiff_t>(n));
    return true;
  }

 private:
  int width_;
  std::vector<std::uint8_t>& out_;
  std::vector<std::uint8_t> line_;
};

}  // namespace

T4RecodeResult RecodeToMh(T4Coding coding, int width, const std::uint8_t* data, std::size_t size,
                          std::vector<std::uint8_t>& out) {
  width = std::clamp(width, 1, t4::kMaxRowPixels2D);
  MhRecodingSink sink(width, out);
  T4Decoder2D decoder(sink, coding, width);
  decoder.Feed(data, size);
  out.insert(out.end(), std::begin(kApfEndOfPage), std::end(kApfEndOfPage));
  T4RecodeResult result;
  result.rows = decoder.LinesDelivered();
  result.codingErrors = decoder.CodingErrors();
  result.state = decoder.GetState();
  result.bitPosition = decoder.BitPosition();
  return result;
}

}  // namespace quillon
