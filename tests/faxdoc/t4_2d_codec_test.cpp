// The two-dimensional coders: libtiff's Group 3 2D and Group 4 codec is the oracle, in both
// directions, and hostile streams end bounded.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>

#include "faxdoc/t4_2d_coder.h"
#include "faxdoc/t4_2d_decoder.h"
#include "faxdoc/t4_decoder.h"
#include "tests/faxdoc/codec_helpers.h"
#include "tests/faxdoc/test_pages.h"

namespace quillon {
namespace {

using testing::Bits;
using testing::CollectingSink;

const char* CodingName(T4Coding coding) { return coding == T4Coding::kMR ? "MR" : "MMR"; }

std::vector<std::uint8_t> Encode(const MonoBitmap& page, T4Coding coding, int k) {
  T4Encoder2D encoder(coding, page.Width(), k);
  std::vector<std::uint8_t> out(encoder.MaxRowBytes() * static_cast<std::size_t>(page.Height() + 1));
  std::size_t at = 0;
  for (int y = 0; y < page.Height(); ++y) at += encoder.EncodeRow(page.Row(y), out.data() + at);
  at += encoder.Finish(out.data() + at);
  out.resize(at);
  return out;
}

struct Decoded {
  MonoBitmap page;
  T4Decoder2D::State state;
  int rows;
  int errors;
  std::uint64_t bitPosition;
};

// Feeds the data in pieces of `piece` bytes, as blocks and reads cut it.
Decoded Decode(const std::vector<std::uint8_t>& data, T4Coding coding, int width, std::size_t piece = 1 << 30,
               int maxLines = T4Decoder2D::kMaxLines) {
  CollectingSink sink;
  T4Decoder2D decoder(sink, coding, width, maxLines);
  for (std::size_t at = 0; at < data.size() && !decoder.Finished(); at += piece) {
    const std::size_t n = std::min(piece, data.size() - at);
    const std::size_t taken = decoder.Feed(data.data() + at, n);
    EXPECT_TRUE(decoder.Finished() ? taken <= n : taken == n) << "took " << taken << " of " << n;
  }
  return {testing::RowsToBitmap(sink.rows, width), decoder.GetState(), decoder.LinesDelivered(),
          decoder.CodingErrors(), decoder.BitPosition()};
}

MonoBitmap EdgeColumns(int width, int height) {
  MonoBitmap page(width, height);
  for (int y = 0; y < height; ++y) {
    page.SetPixel(0, y, true);
    page.SetPixel(width - 1, y, true);
    if (y % 3 == 0) page.SetPixel(width - 2, y, true);  // a change one pixel from the edge
    if (y % 5 == 0) page.SetPixel(1, y, true);
  }
  return page;
}

MonoBitmap AllBlack(int width, int height) {
  MonoBitmap page(width, height);
  page.Fill(true);
  return page;
}

struct PageCase {
  std::string name;
  MonoBitmap page;
  int k;  // 2 at normal resolution, 4 at fine
};

std::vector<PageCase> Pages() {
  std::vector<PageCase> pages = {
      {"text", testpages::DenseText(1728, 500), 4},
      {"text normal", testpages::DenseText(1728, 300), 2},
      {"dithered", testpages::DitheredPhoto(1728, 200), 4},
      {"blank", MonoBitmap(1728, 50), 2},
      {"all black", AllBlack(1728, 20), 4},
      {"text 2048", testpages::DenseText(2048, 300), 2},
      {"dithered 2432", testpages::DitheredPhoto(2432, 120), 4},
      {"edge columns 1728", EdgeColumns(1728, 30), 2},
      {"edge columns 2432", EdgeColumns(2432, 30), 4},
  };
  // A width that is no multiple of 8, so the last byte holds pixels past the row.
  pages.push_back({"dithered 1000", testpages::DitheredPhoto(1003, 60), 2});
  return pages;
}

// --- libtiff --------------------------------------------------------------------------------

std::string TempPath(const char* name) {
  return ::testing::TempDir() + "/" + std::to_string(::getpid()) + "_2d_" + name;
}

void SetFaxTags(TIFF* tif, const MonoBitmap& page, T4Coding coding, int k) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.Width());
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.Height());
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, coding == T4Coding::kMR ? COMPRESSION_CCITTFAX3 : COMPRESSION_CCITTFAX4);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  if (coding == T4Coding::kMR) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_2DENCODING);
  // libtiff chooses K from the vertical resolution: 4 above 150 lines an inch, else 2.
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, k == 4 ? 196.0 : 98.0);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.Height());
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

MonoBitmap LibtiffDecode(const std::vector<std::uint8_t>& coded, const MonoBitmap& like, T4Coding coding, int k) {
  const std::string path = TempPath("ours.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  SetFaxTags(tif, like, coding, k);
  TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(coded.data()), static_cast<tmsize_t>(coded.size()));
  TIFFClose(tif);
  tif = TIFFOpen(path.c_str(), "r");
  ::unlink(path.c_str());
  if (!tif) return {};
  MonoBitmap page(like.Width(), like.Height());
  for (int y = 0; y < page.Height(); ++y) {
    if (TIFFReadScanline(tif, page.Row(y), static_cast<std::uint32_t>(y), 0) < 0) {
      TIFFClose(tif);
      return {};
    }
  }
  TIFFClose(tif);
  return page;
}

std::vector<std::uint8_t> LibtiffEncode(const MonoBitmap& page, T4Coding coding, int k) {
  const std::string path = TempPath("libtiff.tif");
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return {};
  SetFaxTags(tif, page, coding, k);
  // As on the line: an EOL before every row and RTC at the end (TIFF Class F leaves RTC out).
  if (coding == T4Coding::kMR) TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_CLASSIC);
  for (int y = 0; y < page.Height(); ++y) {
    TIFFWriteScanline(tif, const_cast<std::uint8_t*>(page.Row(y)), static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(tif);
  tif = TIFFOpen(path.c_str(), "r");
  ::unlink(path.c_str());
  if (!tif) return {};
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
  if (TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size())) <= 0) raw.clear();
  TIFFClose(tif);
  return raw;
}

TEST(T4Coder2D, OurPagesDecodeInLibtiffAndInOurs) {
  for (T4Coding coding : {T4Coding::kMR, T4Coding::kMMR}) {
    for (const PageCase& c : Pages()) {
      SCOPED_TRACE(std::string(CodingName(coding)) + " " + c.name);
      const std::vector<std::uint8_t> coded = Encode(c.page, coding, c.k);
      EXPECT_TRUE(LibtiffDecode(coded, c.page, coding, c.k) == c.page);
      // Whole, and a byte at a time: the decoder stops and resumes anywhere inside a code.
      for (std::size_t piece : {std::size_t{1} << 30, std::size_t{1}, std::size_t{7}}) {
        Decoded ours = Decode(coded, coding, c.page.Width(), piece);
        EXPECT_EQ(ours.state, T4Decoder2D::State::kEndOfPage);
        EXPECT_EQ(ours.errors, 0);
        // It stops at the end of the page: EOFB, or the third EOL of RTC, and the padding.
        EXPECT_LE(coded.size() * 8 - ours.bitPosition, coding == T4Coding::kMMR ? 7u : 1u + 3 * 13 + 7);
        EXPECT_TRUE(ours.page == c.page);
      }
    }
  }
}

TEST(T4Coder2D, LibtiffPagesDecodeInOurs) {
  for (T4Coding coding : {T4Coding::kMR, T4Coding::kMMR}) {
    for (const PageCase& c : Pages()) {
      SCOPED_TRACE(std::string(CodingName(coding)) + " " + c.name);
      const std::vector<std::uint8_t> coded = LibtiffEncode(c.page, coding, c.k);
      ASSERT_FALSE(coded.empty());
      Decoded ours = Decode(coded, coding, c.page.Width());
      EXPECT_EQ(ours.state, T4Decoder2D::State::kEndOfPage);
      EXPECT_EQ(ours.errors, 0);
      EXPECT_TRUE(ours.page == c.page);
    }
  }
}

// --- Damaged and hostile streams ------------------------------------------------------------

TEST(T4Decoder2D, CutShortGivesTheRowsBeforeTheCut) {
  const MonoBitmap page = testpages::DenseText(1728, 240);
  for (T4Coding coding : {T4Coding::kMR, T4Coding::kMMR}) {
    const std::vector<std::uint8_t> coded = Encode(page, coding, 4);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, coded.size() / 3, coded.size() / 2, coded.size() - 10}) {
      SCOPED_TRACE(std::string(CodingName(coding)) + " cut at " + std::to_string(cut));
      Decoded ours = Decode(std::vector<std::uint8_t>(coded.begin(), coded.begin() + static_cast<std::ptrdiff_t>(cut)),
                            coding, 1728);
      EXPECT_EQ(ours.state, T4Decoder2D::State::kDecoding);
      EXPECT_EQ(ours.errors, 0);
      EXPECT_LE(ours.bitPosition, cut * 8);
      ASSERT_LE(ours.rows, page.Height());
      for (int y = 0; y < ours.rows; ++y) {
        ASSERT_EQ(std::memcmp(ours.page.Row(y), page.Row(y), page.Stride()), 0) << "row " << y;
      }
      if (cut > coded.size() / 2) {
        EXPECT_GT(ours.rows, page.Height() / 3);
      }
    }
  }
}

TEST(T4Decoder2D, MrReplacesADamagedRowByTheOneAboveAndGoesOn) {
  // Row 1: white 100, black 10, white 1618, in one dimension.
  const std::string row1 = "11011" "00010101" "0000100" "010011010" "0100111";
  Bits bits;
  bits << "0101";  // noise before the first EOL is ignored
  bits.Eol() << "1" << row1;
  // Row 2 runs past the line: white 1664 + 63, then black 2.
  bits.Eol() << "1" << "011000" "00110100" "11";
  // Row 3, against row 2 (which stands in as row 1): V0 V0 V0.
  bits.Eol() << "0" << "111";
  // Row 4 is complete after its first code (V0 on a white row above would not be, so row 3 is
  // the reference: V0 V0 V0), but a stray 1 bit follows before the EOL.
  bits.Eol() << "0" << "111" << "1";
  bits.Eol() << "1";
  bits.Eol() << "1";
  bits.Eol() << "1";
  Decoded ours = Decode(bits.Bytes(), T4Coding::kMR, 1728);
  EXPECT_EQ(ours.state, T4Decoder2D::State::kEndOfPage);
  EXPECT_EQ(ours.errors, 2);
  ASSERT_EQ(ours.rows, 4);
  MonoBitmap expected(1728, 4);
  for (int y = 0; y < 4; ++y) {
    for (int x = 100; x < 110; ++x) expected.SetPixel(x, y, true);
  }
  EXPECT_TRUE(ours.page == expected);
}

TEST(T4Decoder2D, MmrStopsAtTheFirstFaultAndSaysWhere) {
  // White 10, black 10, white 10, black 10 in two horizontal modes, then V0 to the end.
  const std::string row1 = "001" "00111" "0000100" "001" "00111" "0000100" "1";
  struct Case {
    const char* name;
    std::string bits;
    int rows;
    std::uint64_t stoppedAt;
  } cases[] = {
      // Pass modes move a0 past every change of the row above; the next one has no b2.
      {"endless pass modes", row1 + "0001" "0001" "0001" "0001" "0001" "0001", 1, 31 + 8},
      {"run past the line", "001" "010011011" "00110101" "010", 0, 23},
      {"change past the line", "011", 0, 0},
      // Horizontal mode to pixel 9, then VL3 from b1 = 10 lands left of a0.
      {"vertical mode left of a0", row1 + "001" "10011" "010" "0000010", 1, 31 + 11},
      {"extension", row1 + "0000001111", 1, 31 + 7},
      {"EOL inside a row", row1 + "001" "00111" "000000000001", 1, 31 + 3 + 5},
      // Seen in pieces, the decoder holds the zeros until it can tell them from EOFB.
      {"zeros that are no EOFB", row1 + "00000000" "1" "1111111111111111", 1, 31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bits bits;
    bits << c.bits << "000000000001" "000000000001";
    for (std::size_t piece : {std::size_t{1} << 30, std::size_t{1}}) {
      Decoded ours = Decode(bits.Bytes(), T4Coding::kMMR, 1728, piece);
      EXPECT_EQ(ours.state, T4Decoder2D::State::kCodingError);
      EXPECT_EQ(ours.errors, 1);
      EXPECT_EQ(ours.rows, c.rows);
      EXPECT_EQ(ours.bitPosition, c.stoppedAt);
    }
  }
}

TEST(T4Decoder2D, EndlessShortRowsStopAtTheLineLimit) {
  // In MMR a white row is one bit (V0); in MR an EOL, a tag and a V0.
  const std::vector<std::uint8_t> ones(8192, 0xFF);
  CollectingSink sink;
  T4Decoder2D mmr(sink, T4Coding::kMMR, 1728);
  EXPECT_EQ(mmr.Feed(ones.data(), ones.size()), T4Decoder2D::kMaxLines / 8);
  EXPECT_EQ(mmr.GetState(), T4Decoder2D::State::kLineLimit);
  EXPECT_EQ(mmr.LinesDelivered(), T4Decoder2D::kMaxLines);
  EXPECT_EQ(mmr.BitPosition(), static_cast<std::uint64_t>(T4Decoder2D::kMaxLines));

  Bits rows;
  for (int i = 0; i < 300; ++i) rows.Eol() << "0" << "1";
  Decoded mr = Decode(rows.Bytes(), T4Coding::kMR, 1728, 1 << 30, 100);
  EXPECT_EQ(mr.state, T4Decoder2D::State::kLineLimit);
  EXPECT_EQ(mr.rows, 100);
}

TEST(T4Decoder2D, GarbageEndsBounded) {
  std::mt19937 random(24);
  for (T4Coding coding : {T4Coding::kMR, T4Coding::kMMR}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::uint8_t> garbage(4096);
      // Mostly 0 bits in some rounds, so that EOLs and long codes turn up.
      const bool sparse = round % 2;
      for (auto& b : garbage) b = static_cast<std::uint8_t>(sparse ? (random() % 4 == 0 ? 1u << (random() % 8) : 0) : random());
      Decoded ours = Decode(garbage, coding, 2048, 1 + round);
      EXPECT_LE(ours.rows, T4Decoder2D::kMaxLines);
      EXPECT_LE(ours.bitPosition, garbage.size() * 8);
    }
  }
}

// --- Re-coding --------------------------------------------------------------------------------

TEST(T4Recode, ReceivedPagesAreStoredAsTheOneDimensionalCoderWritesThem) {
  const struct {
    const char* name;
    MonoBitmap page;
  } pages[] = {{"text", testpages::DenseText(1728, 300)}, {"dithered 2048", testpages::DitheredPhoto(2048, 100)}};
  for (T4Coding coding : {T4Coding::kMR, T4Coding::kMMR}) {
    for (const auto& c : pages) {
      SCOPED_TRACE(std::string(CodingName(coding)) + " " + c.name);
      const std::vector<std::uint8_t> received = Encode(c.page, coding, 4);
      std::vector<std::uint8_t> stored;
      T4RecodeResult result = RecodeToMh(coding, c.page.Width(), received.data(), received.size(), stored);
      EXPECT_EQ(result.rows, c.page.Height());
      EXPECT_EQ(result.codingErrors, 0);
      EXPECT_EQ(result.state, T4Decoder2D::State::kEndOfPage);
      EXPECT_EQ(stored, testing::CodePage(c.page));

      // Cut short: the rows that could be read, and the end-of-page block after them.
      stored.clear();
      result = RecodeToMh(coding, c.page.Width(), received.data(), received.size() / 2, stored);
      EXPECT_EQ(result.state, T4Decoder2D::State::kDecoding);
      EXPECT_GT(result.rows, 0);
      CollectingSink sink;
      T4Decoder decoder(sink);
      decoder.Feed(stored.data(), stored.size());
      EXPECT_EQ(decoder.GetState(), T4Decoder::State::kEndOfPage);
      ASSERT_EQ(static_cast<int>(sink.rows.size()), result.rows);
      for (int y = 0; y < result.rows; ++y) {
        ASSERT_EQ(std::memcmp(sink.rows[static_cast<std::size_t>(y)].data(), c.page.Row(y), c.page.Stride()), 0);
      }
    }
  }
}

}  // namespace
}  // namespace quillon
