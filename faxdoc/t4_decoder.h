// The T.4 one-dimensional decoder for APF page data.
//
// It takes the coded bytes of one page in as many pieces as they come and gives every
// accepted row to a line sink:
// - EOL is eleven or more 0 bits and a 1 bit, found where a code starts, so fill of any
//   length before it is absorbed;
// - runs before the first EOL of the page are ignored;
// - a row is delivered at its EOL when its width in whole bytes is 216 or 256 (1728 or 2048
//   pixels, give or take the pixels of a last partial byte); other rows, empty ones included,
//   are dropped;
// - a run that would reach past 4096 pixels is not applied;
// - a bit pattern that is no code is counted as a coding error, after which 1 bits are skipped
//   up to the next 0 bit, where a code of the current colour starts again;
// - three EOLs with no run between them end the page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "faxdoc/line_sink.h"

namespace quillon {

class T4Decoder {
 public:
  // Rows a page may have; a hostile page cannot make us hold more.
  static constexpr int kMaxLines = 16384;
  // The widest row the decoder builds.
  static constexpr int kMaxLineBits = 4096;

  enum class State {
    kDecoding,     // waiting for more data
    kEndOfPage,    // three EOLs in a row
    kLineLimit,    // kMaxLines rows delivered; the rest of the page is not read
    kStopped,      // the sink asked to stop
  };

  explicit T4Decoder(LineSink& sink, int maxLines = kMaxLines);

  // Decodes as much of the data as can be. Returns the number of bytes taken: all of them
  // unless the decoder stopped (State() is no longer kDecoding) inside this piece.
  std::size_t Feed(const std::uint8_t* data, std::size_t size);

  State GetState() const { return state_; }
  bool Finished() const { return state_ != State::kDecoding; }
  int LinesDelivered() const { return lines_; }
  int CodingErrors() const { return codingErrors_; }
  // Where decoding stands or stopped, in bits from the start of the data fed.
  std::uint64_t BitPosition() const { return bytesTaken_ * 8 - static_cast<std::uint64_t>(count_); }

 private:
  enum class Mode : std::uint8_t { kCode, kZeros, kSkipOnes };

  void Decode(bool moreToCome);
  void EndOfLine();

  LineSink& sink_;
  int maxLines_;
  State state_ = State::kDecoding;
  Mode mode_ = Mode::kCode;
  int colour_ = 0;
  int position_ = 0;
  bool eolSeen_ = false;
  int eolCount_ = 0;
  int lines_ = 0;
  int codingErrors_ = 0;
  std::uint64_t acc_ = 0;  // the next bits, the first in bit 0
  int count_ = 0;          // valid bits in acc_
  std::uint64_t bytesTaken_ = 0;
  alignas(8) std::uint8_t line_[kMaxLineBits / 8] = {};
};

}  // namespace quillon
