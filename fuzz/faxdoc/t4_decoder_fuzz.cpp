// Coded page data from the line: the decoder must stay within its limits, and every row it
// delivers must code and decode again to itself.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "faxdoc/t4_coder.h"
#include "faxdoc/t4_decoder.h"

namespace {

class CheckingSink : public quillon::LineSink {
 public:
  bool PutLine(const std::uint8_t* row, std::size_t bytes) override {
    if (bytes != 216 && bytes != 256) __builtin_trap();
    ++rows;
    int width = bytes == 216 ? 1728 : 2048;
    // Round trip of this row on its own: the EOL and runs we write, then an end-of-page block.
    std::vector<std::uint8_t> coded(quillon::MaxCodedLineBytes(width) + sizeof quillon::kApfEndOfPage);
    std::size_t n = quillon::T4EncodeApfLine(row, width, coded.data());
    std::memcpy(coded.data() + n, quillon::kApfEndOfPage, sizeof quillon::kApfEndOfPage);
    struct Same : quillon::LineSink {
      const std::uint8_t* expect;
      std::size_t bytes;
      int seen = 0;
      bool PutLine(const std::uint8_t* again, std::size_t length) override {
        if (length != bytes || std::memcmp(again, expect, bytes) != 0) __builtin_trap();
        ++seen;
        return true;
      }
    } same;
    same.expect = row;
    same.bytes = bytes;
    quillon::T4Decoder again(same);
    again.Feed(coded.data(), n + sizeof quillon::kApfEndOfPage);
    if (same.seen != 1 || again.GetState() != quillon::T4Decoder::State::kEndOfPage) __builtin_trap();
    return true;
  }
  int rows = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses how the data is cut into pieces, as blocks and reads cut it.
  std::size_t piece = data[0] % 16 + 1;
  ++data;
  --size;
  CheckingSink sink;
  quillon::T4Decoder decoder(sink);
  std::size_t at = 0;
  while (at < size && !decoder.Finished()) {
    std::size_t n = std::min(piece, size - at);
    std::size_t taken = decoder.Feed(data + at, n);
    if (taken > n || (!decoder.Finished() && taken != n)) __builtin_trap();
    at += n;
  }
  if (decoder.LinesDelivered() != sink.rows || sink.rows > quillon::T4Decoder::kMaxLines) __builtin_trap();
  if (decoder.BitPosition() > static_cast<std::uint64_t>(size) * 8) __builtin_trap();
  return 0;
}
