#include <gtest/gtest.h>

#include <random>

#include "faxdoc/t4_coder.h"
#include "faxdoc/t4_decoder.h"
#include "faxdoc/t4_tables.h"
#include "tests/faxdoc/codec_helpers.h"
#include "tests/faxdoc/test_pages.h"

namespace quillon {
namespace {

using testing::Bits;
using testing::CollectingSink;
using testing::kWhite1728;

std::vector<std::uint8_t> EncodeRow(const std::vector<std::uint8_t>& row, int width) {
  std::vector<std::uint8_t> out(MaxCodedLineBytes(width));
  out.resize(T4EncodeApfLine(row.data(), width, out.data()));
  return out;
}

TEST(T4Coder, CodedLinesAsTheConverterWritesThem) {
  EXPECT_EQ(EncodeRow(std::vector<std::uint8_t>(216, 0), 1728),
            (std::vector<std::uint8_t>{0x00, 0x80, 0xB2, 0x59, 0x01, 0x00}));
  EXPECT_EQ(EncodeRow(std::vector<std::uint8_t>(256, 0), 2048),
            (std::vector<std::uint8_t>{0x00, 0x80, 0x80, 0xCC, 0x0A, 0x00}));
  // White 1720 (1664 + 56: 011000 00100101), black 8 (000101): 6 + 8 + 6 = 20 bits after the
  // EOL; and white 1664 + 0, black 64 + 0 make 6 + 8 + 10 + 10 = 34 bits.
  std::vector<std::uint8_t> tail(216, 0);
  tail[215] = 0xFF;
  EXPECT_EQ(EncodeRow(tail, 1728).size(), (16u + 20) / 8 + 2);
  std::vector<std::uint8_t> block(216, 0);
  std::fill(block.begin() + 208, block.end(), 0xFF);
  EXPECT_EQ(EncodeRow(block, 1728).size(), (16u + 34) / 8 + 2);
  // Padding: 0 bits to the byte boundary and a zero byte, or two zero bytes when the codes end
  // on a boundary; either way the length is the whole bytes of codes plus 2.
  std::mt19937 random(7);
  int aligned = 0;
  for (int i = 0; i < 400; ++i) {
    std::vector<std::uint8_t> row(216);
    for (auto& b : row) b = static_cast<std::uint8_t>(random() % 4 == 0 ? random() : 0);
    std::vector<std::uint8_t> scratch(MaxCodedLineBytes(1728));
    T4BitWriter writer(scratch.data());
    writer.Put(0x8000, 16);
    writer.PutRuns(row.data(), 1728);
    std::size_t bits = writer.BitCount();
    aligned += bits % 8 == 0;
    std::vector<std::uint8_t> coded = EncodeRow(row, 1728);
    ASSERT_EQ(coded.size(), bits / 8 + 2);
    for (std::size_t at = (bits + 7) / 8; at < coded.size(); ++at) EXPECT_EQ(coded[at], 0);
  }
  EXPECT_GT(aligned, 0);
}

TEST(T4Tables, DecodeTablesFollowTheCodes) {
  auto check = [](const t4::T4Code& code, int colour, t4::Kind kind) {
    std::uint32_t stream = t4::ReverseBits(code.bits, code.length);
    const t4::DecodeEntry& entry = t4::kDecode[colour][stream];
    EXPECT_EQ(entry.run, code.run);
    EXPECT_EQ(entry.length, code.length);
    EXPECT_EQ(entry.kind, kind);
  };
  for (const auto& code : t4::kWhiteTerminating) check(code, t4::kWhite, t4::Kind::kTerminating);
  for (const auto& code : t4::kBlackTerminating) check(code, t4::kBlack, t4::Kind::kTerminating);
  for (const auto& code : t4::kWhiteMakeUp) check(code, t4::kWhite, t4::Kind::kMakeUp);
  for (const auto& code : t4::kBlackMakeUp) check(code, t4::kBlack, t4::Kind::kMakeUp);
  for (const auto& code : t4::kExtendedMakeUp) {
    check(code, t4::kWhite, t4::Kind::kMakeUp);
    check(code, t4::kBlack, t4::Kind::kMakeUp);
  }
  // Eight to ten zeros and a 1 bit are no code; the error is seen at that 1 bit.
  for (int zeros = 8; zeros <= 10; ++zeros) {
    const t4::DecodeEntry& entry = t4::kDecode[t4::kWhite][1u << zeros];
    EXPECT_EQ(entry.kind, t4::Kind::kError);
    EXPECT_EQ(entry.length, zeros + 1);
  }
  EXPECT_EQ(t4::kDecode[t4::kBlack][1u << 11].kind, t4::Kind::kEol);
  EXPECT_EQ(t4::kDecode[t4::kBlack][0].kind, t4::Kind::kZeros);
}

struct PageCase {
  const char* name;
  MonoBitmap (*make)(int, int);
  int width;
};

TEST(T4Codec, PagesRoundTripWhateverTheChunking) {
  const PageCase cases[] = {
      {"text", testpages::DenseText, 1728},
      {"dithered", testpages::DitheredPhoto, 1728},
      {"wide dithered", testpages::DitheredPhoto, 2048},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.name);
    MonoBitmap page = c.make(c.width, 400);
    std::vector<std::uint8_t> coded = testing::CodePage(page);
    for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{4096}, coded.size()}) {
      CollectingSink sink;
      T4Decoder decoder(sink);
      for (std::size_t at = 0; at < coded.size() && !decoder.Finished(); at += chunk) {
        decoder.Feed(coded.data() + at, std::min(chunk, coded.size() - at));
      }
      EXPECT_EQ(decoder.GetState(), T4Decoder::State::kEndOfPage);
      EXPECT_EQ(decoder.CodingErrors(), 0);
      ASSERT_EQ(sink.rows.size(), 400u) << chunk;
      EXPECT_TRUE(testing::RowsToBitmap(sink.rows, c.width) == page) << chunk;
    }
  }
}

std::vector<std::vector<std::uint8_t>> Decode(const std::vector<std::uint8_t>& data, T4Decoder::State* state = nullptr,
                                              int* errors = nullptr) {
  CollectingSink sink;
  T4Decoder decoder(sink);
  decoder.Feed(data.data(), data.size());
  if (state) *state = decoder.GetState();
  if (errors) *errors = decoder.CodingErrors();
  return sink.rows;
}

TEST(T4Decoder, LineWidthsInWholeBytes) {
  struct Case {
    const char* name;
    std::string runs;  // after an EOL, before the next
    std::size_t expectBytes;  // 0: dropped
  };
  const Case cases[] = {
      {"1728", kWhite1728, 216},
      {"2048", "000000010011" "00110101", 256},
      // White 1664 + 2, black 64 + 0: 1730 pixels are still 216 whole bytes.
      {"1730", "011000" "0111" "0000001111" "0000110111", 216},
      // White 1664 + 56 = 1720: 215 bytes.
      {"1720", "011000" "00100101", 0},
      {"empty", "", 0},
      // White 1728, black 2560 + 0: past 4096 pixels, so the black run is not applied.
      {"past the buffer", kWhite1728 + "000000011111" + "0000110111", 216},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bits bits;
    bits.Eol() << c.runs;
    bits.Eol().Eol().Eol();
    std::vector<std::vector<std::uint8_t>> rows = Decode(bits.Bytes());
    if (c.expectBytes == 0) {
      EXPECT_TRUE(rows.empty());
    } else {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_EQ(rows[0].size(), c.expectBytes);
    }
  }
  // The 1730-pixel row keeps its black pixels inside the 216 bytes it delivers.
  Bits bits;
  bits.Eol() << "011000" "0111" "0000001111" "0000110111";
  bits.Eol().Eol().Eol();
  std::vector<std::vector<std::uint8_t>> rows = Decode(bits.Bytes());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][207], 0x00);
  EXPECT_EQ(rows[0][208], 0x3F);  // pixel 1666 on
  EXPECT_EQ(rows[0][215], 0xFF);
}

TEST(T4Decoder, RowFillingTheWholeBufferFedByteByByte) {
  // 4096 pixels (white 2560 + 1536 + 0, then black 0) fill the row buffer to its end; a piece
  // of data that starts there must not reach past it. The row is 512 bytes and is dropped.
  Bits bits;
  bits.Eol() << "000000011111" "010011001" "00110101" "0000110111";
  bits.Eol() << kWhite1728;
  bits.Eol().Eol().Eol();
  CollectingSink sink;
  T4Decoder decoder(sink);
  for (std::uint8_t byte : bits.Bytes()) decoder.Feed(&byte, 1);
  EXPECT_EQ(decoder.GetState(), T4Decoder::State::kEndOfPage);
  ASSERT_EQ(sink.rows.size(), 1u);
  EXPECT_EQ(sink.rows[0].size(), 216u);
}

TEST(T4Decoder, DataBeforeTheFirstEolIsIgnored) {
  // Runs that would blacken pixels 2 and 3, before any EOL: they reach no row.
  Bits bits;
  bits << "0111" "11" << kWhite1728;
  bits.Eol() << kWhite1728;
  bits.Eol().Eol().Eol();
  std::vector<std::vector<std::uint8_t>> rows = Decode(bits.Bytes());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], std::vector<std::uint8_t>(216, 0));
}

TEST(T4Decoder, FillOfAnyLengthBeforeAnEol) {
  for (int fill : {0, 1, 7, 13, 64, 1000, 40000}) {
    SCOPED_TRACE(fill);
    Bits bits;
    bits.Eol() << kWhite1728;
    // White 2, black 2, white 1664 + 60, black 0.
    bits.Zeros(fill).Eol() << "0111" "11" << "011000" "01001011" << "0000110111";
    bits.Zeros(fill).Eol().Zeros(fill).Eol().Eol();
    T4Decoder::State state;
    std::vector<std::vector<std::uint8_t>> rows = Decode(bits.Bytes(), &state);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], 0x30);
    EXPECT_EQ(state, T4Decoder::State::kEndOfPage);
  }
}

TEST(T4Decoder, EolsInARow) {
  // Two EOLs give no empty row; three end the page though rows follow.
  Bits bits;
  bits.Eol() << kWhite1728;
  bits.Eol().Eol() << kWhite1728;
  bits.Eol().Eol().Eol() << kWhite1728;
  bits.Eol() << kWhite1728;
  bits.Eol().Eol().Eol();
  T4Decoder::State state;
  EXPECT_EQ(Decode(bits.Bytes(), &state).size(), 2u);
  EXPECT_EQ(state, T4Decoder::State::kEndOfPage);
}

TEST(T4Decoder, CodingErrorsSkipToTheNextZeroBit) {
  // After white 2, 00000000 1 is no code in the black tree. The 1 bits after it are skipped and
  // the 0 bit starts the next black code: black 0, white 1664 + 0. The row makes 1666 pixels
  // and is dropped; the next row decodes cleanly.
  Bits bits;
  bits.Eol() << "0111" << "000000001" << "111" << "0000110111" << "011000" << "00110101";
  bits.Eol() << kWhite1728;
  bits.Eol().Eol().Eol();
  int errors = 0;
  std::vector<std::vector<std::uint8_t>> rows = Decode(bits.Bytes(), nullptr, &errors);
  EXPECT_EQ(errors, 1);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], std::vector<std::uint8_t>(216, 0));
}

TEST(T4Decoder, HostilePagesStopAtTheLineLimit) {
  std::vector<std::uint8_t> row = EncodeRow(std::vector<std::uint8_t>(216, 0), 1728);
  std::vector<std::uint8_t> data;
  for (int i = 0; i < T4Decoder::kMaxLines + 10; ++i) data.insert(data.end(), row.begin(), row.end());
  CollectingSink sink;
  T4Decoder decoder(sink);
  std::size_t taken = decoder.Feed(data.data(), data.size());
  EXPECT_EQ(decoder.GetState(), T4Decoder::State::kLineLimit);
  EXPECT_EQ(sink.rows.size(), static_cast<std::size_t>(T4Decoder::kMaxLines));
  // It stopped at the EOL that ended the last row kept: that row's six bytes and the next
  // row's EOL.
  EXPECT_LT(taken, data.size());
  EXPECT_EQ(decoder.BitPosition(), (static_cast<std::uint64_t>(T4Decoder::kMaxLines) * 6 + 2) * 8);
}

TEST(T4Decoder, SinkCanStopIt) {
  std::vector<std::uint8_t> coded = testing::CodePage(testpages::DenseText(1728, 100));
  CollectingSink sink;
  sink.stopAfter = 5;
  T4Decoder decoder(sink);
  decoder.Feed(coded.data(), coded.size());
  EXPECT_EQ(decoder.GetState(), T4Decoder::State::kStopped);
  EXPECT_EQ(sink.rows.size(), 5u);
}

}  // namespace
}  // namespace quillon
