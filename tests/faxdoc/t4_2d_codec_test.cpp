// The two-dimensional coders: libtiff's Group 3 2D and Group 4 codec is the oracle, in both
// directions, and hostile streams end bounded.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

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
    decoder.Feed(data.data() + at, std::min(piece, data.size() - at));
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

}  // namespace
}  // namespace quillon
