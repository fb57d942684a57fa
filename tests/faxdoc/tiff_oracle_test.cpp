// libtiff as the oracle for our coded data: what we code must decode in libtiff's Group 3
// decoder to the same raster, and Group 3 one-dimensional data coded by libtiff must decode in
// ours to the same raster.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "faxdoc/t4_decoder.h"
#include "tests/faxdoc/codec_helpers.h"
#include "tests/faxdoc/test_pages.h"

namespace quillon {
namespace {

// Adds the process id to the name, so test processes that run at the same time and share the temp
// directory do not write over each other's file.
std::string TempPath(const char* name) {
  return ::testing::TempDir() + "/" + std::to_string(::getpid()) + "_" + name;
}

// Describes one strip of one-bit Group 3 data that holds the whole page, with black stored as 1
// (min-is-white) and bits filled from the least significant end. The fill-bits option tells
// libtiff that each EOL is padded to end on a byte boundary.
void SetFaxTags(TIFF* tif, const MonoBitmap& page) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.Width());
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.Height());
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.Height());
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

// Returns an empty bitmap if the file cannot be opened or a row cannot be read, so the caller's
// height check fails. Each row goes straight into the bitmap's own row buffer, so the comparison
// can only pass if MonoBitmap stores rows in libtiff's one-bit byte layout.
MonoBitmap ReadWithLibtiff(const std::string& path) {
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (!tif) return {};
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  MonoBitmap page(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t y = 0; y < height; ++y) {
    if (TIFFReadScanline(tif, page.Row(static_cast<int>(y)), y, 0) < 0) {
      TIFFClose(tif);
      return {};
    }
  }
  TIFFClose(tif);
  return page;
}

struct PageCase {
  const char* name;
  MonoBitmap page;
};

// The 2048-pixel page checks a width other than the default 1728.
std::vector<PageCase> Pages() {
  return {{"text", testpages::DenseText(1728, 600)},
          {"dithered", testpages::DitheredPhoto(1728, 300)},
          {"wide dithered", testpages::DitheredPhoto(2048, 200)}};
}

TEST(TiffOracle, OurCodedPagesDecodeInLibtiff) {
  for (const PageCase& c : Pages()) {
    SCOPED_TRACE(c.name);
    std::string path = TempPath("ours.tif");
    std::vector<std::uint8_t> coded = testing::CodePage(c.page);
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    SetFaxTags(tif, c.page);
    // The coded bytes go in as they are, so libtiff decodes exactly what we produced, with nothing
    // coded again.
    ASSERT_GT(TIFFWriteRawStrip(tif, 0, coded.data(), static_cast<tmsize_t>(coded.size())), 0);
    TIFFClose(tif);
    MonoBitmap decoded = ReadWithLibtiff(path);
    ::unlink(path.c_str());
    // The height is checked first, so a failed read shows up as a wrong height and not as a
    // harder-to-read pixel mismatch.
    ASSERT_EQ(decoded.Height(), c.page.Height());
    EXPECT_TRUE(decoded == c.page);
  }
}

TEST(TiffOracle, LibtiffCodedPagesDecodeInOurs) {
  for (const PageCase& c : Pages()) {
    SCOPED_TRACE(c.name);
    std::string path = TempPath("libtiff.tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    SetFaxTags(tif, c.page);
    // Clearing the options set in SetFaxTags makes libtiff write plain one-dimensional rows
    // without fill bits.
    TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, 0);
    // As on the line: an EOL before every row and RTC at the end (TIFF Class F leaves RTC out).
    TIFFSetField(tif, TIFFTAG_FAXMODE, FAXMODE_CLASSIC);
    for (int y = 0; y < c.page.Height(); ++y) {
      ASSERT_EQ(TIFFWriteScanline(tif, const_cast<std::uint8_t*>(c.page.Row(y)), static_cast<std::uint32_t>(y), 0), 1);
    }
    TIFFClose(tif);

    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    // The strip is read back raw, so our decoder gets libtiff's coded bytes and not its decoded
    // pixels.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
    ASSERT_GT(TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size())), 0);
    TIFFClose(tif);
    ::unlink(path.c_str());

    testing::CollectingSink sink;
    T4Decoder decoder(sink);
    // The whole strip goes in with one call. Ending in kEndOfPage shows that the decoder
    // recognised the RTC written in classic fax mode.
    decoder.Feed(raw.data(), raw.size());
    EXPECT_EQ(decoder.CodingErrors(), 0);
    EXPECT_EQ(decoder.GetState(), T4Decoder::State::kEndOfPage);
    ASSERT_EQ(sink.rows.size(), static_cast<std::size_t>(c.page.Height()));
    EXPECT_TRUE(testing::RowsToBitmap(sink.rows, c.page.Width()) == c.page);
  }
}

}  // namespace
}  // namespace quillon
