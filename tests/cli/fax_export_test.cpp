/*
 * Checks that the fax export turns an APF file into either a TIFF with one directory per page or
 * numbered PNG pictures, and that a failed export leaves no output behind. Each test writes an APF
 * with TApfWriter and WriteApfPage or with the fixture's WritePages, and then runs ExportTiff or
 * ExportPng on it. It decodes the result with libtiff or with ReadPng below and compares the
 * pixels with the source bitmaps. Path and WritePages come from the ApfFolder fixture that
 * FaxExport aliases.
 */
#include "cli/fax_export.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "errors/errors.h"
#include "tests/faxdoc/apf_test_files.h"
#include "tests/faxdoc/test_pages.h"

namespace quillon::cli {
namespace {

using FaxExport = testing::ApfFolder;

// Joins four bytes most significant first, the order PNG uses for chunk lengths, CRCs and IHDR
// sizes; bytes 00 00 06 C0 give 1728.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Reads back a PNG of ours (1-bit greyscale, filter 0 on every row), checking each chunk's CRC.
MonoBitmap ReadPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), {});
  EXPECT_GE(png.size(), 8u);
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1A\n", 8), 0);
  std::size_t at = 8;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> idat;
  // Every chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, which makes 12 bytes
  // of framing. After the loop the position must land exactly on the end of the file.
  while (at + 12 <= png.size()) {
    std::uint32_t length = BigEndian32(&png[at]);
    std::string type(png.begin() + static_cast<std::ptrdiff_t>(at + 4), png.begin() + static_cast<std::ptrdiff_t>(at + 8));
    const std::uint8_t* data = &png[at + 8];
    // The CRC covers the type and the data, length + 4 bytes, but not the length field itself.
    EXPECT_EQ(crc32(0, &png[at + 4], length + 4), BigEndian32(data + length)) << type;
    if (type == "IHDR") {
      width = BigEndian32(data);
      height = BigEndian32(data + 4);
      EXPECT_EQ(data[8], 1);  // bit depth
      EXPECT_EQ(data[9], 0);  // greyscale
    } else if (type == "IDAT") {
      // A zlib stream may be split over several IDAT chunks, so they are joined before inflating.
      idat.insert(idat.end(), data, data + length);
    }
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  std::size_t stride = (width + 7) / 8;
  // Each row is one filter byte followed by the packed pixels. A 1728-pixel row has a stride of
  // 216, so 100 rows inflate to 21700 bytes, and the exact-size check below catches short or
  // surplus data.
  std::vector<std::uint8_t> raw((stride + 1) * height);
  uLongf rawSize = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK);
  EXPECT_EQ(rawSize, raw.size());
  MonoBitmap bitmap(static_cast<int>(width), static_cast<int>(height));
  for (std::uint32_t y = 0; y < height; ++y) {
    EXPECT_EQ(raw[y * (stride + 1)], 0);
    // In PNG greyscale 0 is black, so each byte is inverted to get the bit sense that the
    // comparison with the source bitmaps needs.
    for (std::size_t i = 0; i < stride; ++i) bitmap.Row(static_cast<int>(y))[i] = static_cast<std::uint8_t>(~raw[y * (stride + 1) + 1 + i]);
  }
  return bitmap;
}

TEST_F(FaxExport, TiffClassFHasOneDirectoryAPageThatLibtiffDecodes) {
  MonoBitmap fine = testpages::DenseText(1728, 120);
  MonoBitmap normal = testpages::DitheredPhoto(2048, 60);
  std::string apf = Path("fax.apf");
  {
    TApfWriter writer;
    ASSERT_EQ(writer.Create(apf), 0);
    BitmapLineSource a(fine), b(normal);
    // The flag chooses fine resolution, which the reader below expects as 196 lines per inch
    // against 98 for the second page. Both pages read back with 204 horizontally.
    ASSERT_EQ(WriteApfPage(writer, a, true), 0);
    ASSERT_EQ(WriteApfPage(writer, b, false), 0);
    // The string given to Close is the sender identifier, which each directory carries as its
    // image description.
    ASSERT_EQ(writer.Close("+49 30 1234567"), 0);
  }
  std::string tiffPath = Path("fax.tif");
  ASSERT_EQ(ExportTiff(apf, tiffPath), 0);

  TIFF* tif = TIFFOpen(tiffPath.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  struct Expect {
    const MonoBitmap* page;
    float yResolution;
  } pages[] = {{&fine, 196}, {&normal, 98}};
  int directory = 0;
  // TIFFReadDirectory moves to the next page and returns false after the last one. The ASSERT_LT
  // stops a third directory before it indexes past pages.
  do {
    ASSERT_LT(directory, 2);
    const Expect& e = pages[directory];
    std::uint32_t width = 0, height = 0;
    std::uint16_t compression = 0, fillOrder = 0;
    float xRes = 0, yRes = 0;
    char* description = nullptr;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xRes);
    TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yRes);
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description));
    EXPECT_EQ(compression, COMPRESSION_CCITTFAX3);
    EXPECT_EQ(fillOrder, FILLORDER_LSB2MSB);
    EXPECT_EQ(xRes, 204);
    EXPECT_EQ(yRes, e.yResolution);
    EXPECT_STREQ(description, "+49 30 1234567");
    ASSERT_EQ(static_cast<int>(width), e.page->Width());
    ASSERT_EQ(static_cast<int>(height), e.page->Height());
    MonoBitmap read(static_cast<int>(width), static_cast<int>(height));
    // Decoding every row makes the comparison cover the Group 3 coded data, not only the tags.
    for (std::uint32_t y = 0; y < height; ++y) ASSERT_GE(TIFFReadScanline(tif, read.Row(static_cast<int>(y)), y, 0), 0);
    EXPECT_TRUE(read == *e.page);
    ++directory;
  } while (TIFFReadDirectory(tif));
  EXPECT_EQ(directory, 2);
  TIFFClose(tif);
}

TEST_F(FaxExport, TheSenderIdGoesIntoTheDescriptionWithItsControlBytesEscaped) {
  // A terminal's title escape, as a hostile sender could put it into its identifier.
  const std::string apf = Path("fax.apf");
  {
    TApfWriter writer;
    ASSERT_EQ(writer.Create(apf), 0);
    MonoBitmap page = testpages::DenseText(1728, 8);
    BitmapLineSource source(page);
    ASSERT_EQ(WriteApfPage(writer, source, true), 0);
    ASSERT_EQ(writer.Close("\x1b]0;x\x07 A\\B"), 0);
  }
  const std::string tiffPath = Path("fax.tif");
  ASSERT_EQ(ExportTiff(apf, tiffPath), 0);
  TIFF* tif = TIFFOpen(tiffPath.c_str(), "r");
  ASSERT_NE(tif, nullptr);
  char* description = nullptr;
  ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description));
  // Each control byte is written as a backslash, x and two hex digits, and the identifier's
  // backslash is doubled. Printable bytes such as ] ; and the spaces pass unchanged.
  EXPECT_STREQ(description, "\\x1b]0;x\\x07 A\\\\B");
  TIFFClose(tif);
}

TEST_F(FaxExport, PngPicturesKeepThePageProportions) {
  MonoBitmap page = testpages::DenseText(1728, 50);
  // false writes the page at normal resolution, which the PNG export stretches to twice its
  // height.
  std::string apf = WritePages("fax.apf", {page}, false);
  std::vector<std::string> written;
  ASSERT_EQ(ExportPng(apf, Path("pictures"), written), 0);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(std::filesystem::path(written[0]).filename(), "page-001.png");
  MonoBitmap picture = ReadPng(written[0]);
  ASSERT_EQ(picture.Height(), 100);  // normal resolution: every row twice
  // Picture rows 2k and 2k+1 both match source row k, so rows 0 and 1 both come from the first
  // page row.
  for (int y = 0; y < 100; ++y) ASSERT_EQ(std::memcmp(picture.Row(y), page.Row(y / 2), page.Stride()), 0) << y;
}

TEST_F(FaxExport, FailuresLeaveNoOutput) {
  std::string notApf = Path("not.apf");
  // Eighty zero bytes are not an APF header and give ecFaxBadFormat.
  WriteAll(notApf, std::vector<std::uint8_t>(80, 0));
  std::string tiffPath = Path("out.tif");
  EXPECT_EQ(ExportTiff(notApf, tiffPath), ecFaxBadFormat);
  EXPECT_EQ(ExportTiff(Path("missing.apf"), tiffPath), ecFileNotFound);
  // A page whose data stops short: the half-written TIFF goes.
  std::string cut = WritePages("cut.apf", {MonoBitmap(1728, 4)});
  std::vector<std::uint8_t> bytes = ReadAll(cut);
  // Dropping the last 10 bytes cuts the page data short, so the export runs past the end after the
  // TIFF has been started. That partial file must be gone afterwards.
  bytes.resize(bytes.size() - 10);
  WriteAll(cut, bytes);
  EXPECT_EQ(ExportTiff(cut, tiffPath), ecReadPastEOF);
  EXPECT_FALSE(std::filesystem::exists(tiffPath));
}

}  // namespace
}  // namespace quillon::cli
