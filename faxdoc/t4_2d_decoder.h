// The T.4 two-dimensional (MR) and T.6 (MMR) decoders for received page data.
//
// Each takes the coded bytes of one page in as many pieces as they come and gives every row to
// a line sink, (width + 7) / 8 bytes long; a row is delivered as soon as its last change is
// read.
// MR:
// - EOL is eleven or more 0 bits and a 1 bit; the tag bit after it says whether the row is
//   coded in one dimension (1) or against the row above (0, the first against a white row);
// - data before the first EOL is ignored;
// - a row that breaks the code (no code, a run past the width, a change that goes back, an EOL
//   before the row is complete) is counted as a coding error and replaced by the row above
//   (white for the first), and decoding goes on at the next EOL; data between a complete row
//   and its EOL is counted as a coding error too;
// - three EOLs with no row between them end the page (RTC sends six).
// MMR:
// - rows follow one another without EOLs, the first against a white row;
// - an EOL where a row would start (EOFB) ends the page;
// - a row that breaks the code ends the page with the rows before it: without EOLs there is
//   nowhere to pick the thread up again.
// Either way the page ends at kMaxLines rows, and BitPosition says where decoding stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "faxdoc/line_sink.h"
#include "faxdoc/t4_2d_coder.h"
#include "faxdoc/t4_decoder.h"

namespace quillon {

class T4Decoder2D {
 public:
  static constexpr int kMaxLines = T4Decoder::kMaxLines;

  enum class State {
    kDecoding,     // waiting for more data
    kEndOfPage,    // RTC or EOFB
    kLineLimit,    // kMaxLines rows delivered; the rest of the page is not read
    kStopped,      // the sink asked to stop
    kCodingError,  // MMR data that is no code; the rows before it were delivered
  };

  // `width` is 1 to t4::kMaxRowPixels2D.
  T4Decoder2D(LineSink& sink, T4Coding coding, int width, int maxLines = kMaxLines);
  T4Decoder2D(const T4Decoder2D&) = delete;
  T4Decoder2D& operator=(const T4Decoder2D&) = delete;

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
  enum class Mode : std::uint8_t {
    kSeekEol,   // skipping to the next EOL, after a coding error or at the start of an MR page
    kEol,       // a row is complete; its EOL comes next (MR)
    kTag,       // the tag bit after an EOL (MR)
    kRowStart,  // another EOL, or the row the tag announced (MR)
    kMode,      // a mode code of a two-dimensional row
    kRuns,      // the runs of horizontal mode or of a one-dimensional row
  };

  // Builds the row from its changes and gives it to the sink; false once decoding must stop.
  bool Deliver(const int* changes, int count);

  LineSink& sink_;
  T4Coding coding_;
  int width_;
  int maxLines_;
  State state_ = State::kDecoding;
  Mode mode_;
  bool oneD_ = false;     // the row is coded in one dimension
  int zeros_ = 0;         // 0 bits seen while looking for an EOL
  int eolRun_ = 0;        // EOLs since the last row
  int a0_ = -1;           // the changing element coding stands on; -1 before the row
  int colour_ = 0;        // the colour right of a0
  int changeCount_ = 0;    // changes of the row so far
  int b_ = 0;              // index of the last b1 in the reference row
  int runsLeft_ = 0;       // runs still to come in horizontal mode; -1 in a one-dimensional row
  int runColour_ = 0;
  int runStart_ = 0;       // where the run being read starts
  int run_ = 0;            // its length so far (make-up codes)
  int lines_ = 0;
  int codingErrors_ = 0;
  std::uint64_t acc_ = 0;  // the next bits, the first in bit 0
  int count_ = 0;          // valid bits in acc_
  std::uint64_t bytesTaken_ = 0;
  int* current_;
  int* reference_;
  std::vector<int> changesA_;
  std::vector<int> changesB_;
  std::vector<std::uint8_t> row_;
};

// The result of re-coding a received page.
struct T4RecodeResult {
  int rows = 0;
  int codingErrors = 0;
  T4Decoder2D::State state = T4Decoder2D::State::kDecoding;
  std::uint64_t bitPosition = 0;  // where decoding stopped
};

// Re-codes a received MR or MMR page of `width` pixels to the one-dimensional form the APF file
// stores: each row as T4EncodeApfLine writes it, then the end-of-page block, appended to `out`.
// Data that ends without RTC or EOFB gives the rows read up to there.
T4RecodeResult RecodeToMh(T4Coding coding, int width, const std::uint8_t* data, std::size_t size,
                          std::vector<std::uint8_t>& out);

}  // namespace quillon
