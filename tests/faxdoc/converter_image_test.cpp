// The image readers on files made by ImageMagick and libtiff's tools, and on damaged ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "faxdoc/converter.h"
#include "faxdoc/converter_images.h"
#include "faxdoc/converter_tiff.h"
#include "tests/faxdoc/converter_helpers.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using testing::BlackSpan;
using testing::DecodeApf;
using testing::DecodedPage;
using testing::Tool;

class ImageConversion : public ::testing::Test {
 protected:
  // Converts input with the fixture's converter, then decodes the APF whose name SetDocumentFile
  // derived from the input.
  std::vector<DecodedPage> Convert(TFaxInputDocumentType type, const std::string& input) {
    converter_.SetInputDocumentType(type);
    converter_.SetDocumentFile(input);
    converter_.ConvertToFile();
    return DecodeApf(converter_.GetOutFileName());
  }
  // A bilevel test picture, a filled circle and a bar, `width` by `height`, as a monochrome BMP
  // (ImageMagick keeps one bit a pixel when it starts from one) and as PBM.
  std::string Picture(int width, int height, const std::string& name = "pic") {
    const std::string w = std::to_string(width), h = std::to_string(height);
    const std::string bmp = dir_ / (name + ".bmp");
    // Draws a filled circle centred in the picture, reaching up to row 5, and a bar from (0,0) to
    // (width/4, 3), then reduces it to monochrome. The PBM copy carries the same bits for
    // comparison.
    Tool("convert -size " + w + "x" + h + " xc:white -fill black -draw 'circle " + std::to_string(width / 2) + "," +
         std::to_string(height / 2) + " " + std::to_string(width / 2) + ",5' -draw 'rectangle 0,0 " +
         std::to_string(width / 4) + ",3' -monochrome " + bmp);
    Tool("convert " + bmp + " " + dir_ / (name + ".pbm"));
    return dir_ / name;
  }
  // A one-bit image from a drawing command: -draw arguments on a white canvas.
  void Drawing(int width, int height, const std::string& draw, const std::string& out) {
    // The drawing goes first to a monochrome BMP beside out, then is converted to out, whose
    // extension picks the format. A .tif target is written uncompressed.
    const std::string bmp = out + ".draw.bmp";
    Tool("convert -size " + std::to_string(width) + "x" + std::to_string(height) + " xc:white -fill black " + draw +
         " -monochrome " + bmp);
    const bool tiff = out.size() > 4 && out.substr(out.size() - 4) == ".tif";
    Tool("convert " + bmp + (tiff ? " -compress none " : " ") + out);
  }
  testing::TempDir dir_;
  TFaxConverter converter_;
};

TEST_F(ImageConversion, EveryReaderGivesTheSamePageForTheSamePicture) {
  const std::string pic = Picture(800, 300);
  const std::string pbm = pic + ".pbm";
  // The reference: the picture's own bits through the bitmap reader.
  converter_.SetOutFileName(dir_ / "reference.APF");
  // ReadPbm yields the picture's bits directly, so ConvertBitmapToFile gives the page that every
  // file reader below must match.
  converter_.ConvertBitmapToFile(testing::ReadPbm(pbm));
  const std::vector<DecodedPage> reference = DecodeApf(dir_ / "reference.APF");
  ASSERT_EQ(reference.size(), 1u);
  ASSERT_EQ(reference[0].bitmap.Height(), 300);
  // Each picture pixel drawn twice behind the 50-pixel margin, the raster shifted by
  // (1728 - 1600) / 32 = 4 bytes, 32 pixels.
  const MonoBitmap picture = testing::ReadPbm(pbm);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 1728; ++x) {
      // Output column x past the margin maps to source column (x - 50) / 2 - 32. x = 114 gives
      // column 0 and x = 1713 gives column 799, the last. Columns left of 114 or past 1713 stay
      // white.
      const int source = x < 50 ? -1 : (x - 50) / 2 - 32;
      const bool black = source >= 0 && source < 800 && picture.Pixel(source, y);
      ASSERT_EQ(reference[0].bitmap.Pixel(x, y), black) << x << "," << y;
    }
  }

  const std::string d = dir_.Path() + "/";
  // The same picture in other files. There are TIFFs with and without the min-is-white polarity
  // define, PackBits with 7 rows per strip, and a big-endian copy with 13 rows per strip. There is
  // also a PCX file and BMP variants, one of them greyscale.
  Tool("convert " + pic + ".bmp -compress none -define quantum:polarity=min-is-white " + d + "plain.tif");
  Tool("tiffcp -c packbits -r 7 " + d + "plain.tif " + d + "packbits.tif");
  Tool("tiffcp -B -c none -r 13 " + d + "plain.tif " + d + "bigendian.tif");
  Tool("convert " + pic + ".bmp -compress none " + d + "minisblack.tif");
  Tool("convert " + pic + ".bmp " + d + "picture.pcx");
  Tool("cp " + pic + ".bmp " + d + "picture.bmp");
  Tool("convert " + pic + ".bmp BMP3:" + d + "picture3.bmp");
  // grey.bmp is greyscale rather than one bit per pixel, yet it must still come out equal to the
  // reference.
  Tool("convert " + pic + ".bmp -type grayscale " + d + "grey.bmp");
  // ImageMagick puts white first in the palette; the usual order is black first, with the
  // bits inverted to match.
  std::vector<std::uint8_t> standard = testing::ReadBytes(d + "picture3.bmp");
  // The palette begins at offset 54, after the 14-byte file header and the 40-byte info header. A
  // first entry starting with 0xFF shows that white comes first.
  ASSERT_EQ(standard[54], 0xFF);
  // Swapping the two 4-byte palette entries and inverting every pixel byte from offset 62, where
  // the pixels follow the palette, keeps the picture but lists black first.
  std::swap_ranges(standard.begin() + 54, standard.begin() + 58, standard.begin() + 58);
  for (std::size_t i = 62; i < standard.size(); ++i) standard[i] = static_cast<std::uint8_t>(~standard[i]);
  testing::WriteFile(d + "blackfirst.bmp", std::string(standard.begin(), standard.end()));
  // Fax codings: one-dimensional G3, two-dimensional G3 and G4. These files are detected as
  // idFaxTiff, not idTiff.
  Tool("tiffcp -c g3 " + d + "plain.tif " + d + "g3.tif");
  Tool("tiffcp -c g3:2d " + d + "plain.tif " + d + "g32d.tif");
  Tool("tiffcp -c g4 " + d + "plain.tif " + d + "g4.tif");
  struct Case {
    const char* file;
    TFaxInputDocumentType type;
  };
  const Case cases[] = {
      {"plain.tif", idTiff},      {"packbits.tif", idTiff},     {"bigendian.tif", idTiff},
      {"minisblack.tif", idTiff}, {"picture.pcx", idPcx},       {"picture.bmp", idBmp},
      {"picture3.bmp", idBmp},    {"blackfirst.bmp", idBmp},    {"grey.bmp", idBmp},
  };
  // For each file, the detected type must be the expected one, and the single page must equal the
  // reference bit for bit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(DetectInputType(d + c.file), c.type);
    const std::vector<DecodedPage> pages = Convert(c.type, d + c.file);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].bitmap, reference[0].bitmap);
  }
  // Fax TIFFs are pages already: no margin, no doubling, no centring.
  for (const char* file : {"g3.tif", "g32d.tif", "g4.tif"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(DetectInputType(d + file), idFaxTiff);
    const std::vector<DecodedPage> pages = Convert(idFaxTiff, d + file);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].bitmap.Height(), 300);
    // Rows 0, 3, 150 and 299 have the same first and last black column as the picture's own rows,
    // so no margin or shift was applied.
    for (int y : {0, 3, 150, 299}) EXPECT_EQ(BlackSpan(pages[0].bitmap, y), BlackSpan(picture, y)) << y;
  }
}

TEST_F(ImageConversion, NarrowImagesAreDoubledAndCentredAtNormalResolutionOnly) {
  const std::string bmp = dir_ / "bar.bmp";
  // A bar over the whole width of an 800-pixel image.
  Drawing(800, 4, "-draw 'rectangle 0,0 799,3'", bmp);
  // Doubled: 1600 pixels, shifted by (1728 - 1600) / 32 = 4 bytes of raster, 64 pixels doubled.
  std::vector<DecodedPage> pages = Convert(idBmp, bmp);
  // 50 + 64 = 114 is the first black column and 114 + 1599 = 1713 the last; the page keeps the
  // image's 4 rows.
  EXPECT_EQ(BlackSpan(pages[0].bitmap, 0), std::make_pair(50 + 64, 50 + 64 + 1599));
  EXPECT_EQ(pages[0].bitmap.Height(), 4);
  // At high resolution not doubled: shifted by (1728 - 800) / 16 = 58 bytes.
  converter_.SetResolution(frHigh);
  pages = Convert(idBmp, bmp);
  EXPECT_EQ(pages[0].header.PageFlags, pfLengthWords | pfHighRes);
  EXPECT_EQ(BlackSpan(pages[0].bitmap, 0), std::make_pair(50 + 464, 50 + 464 + 799));
  // Without centring or doubling the image starts at the margin.
  converter_.SetOptions(0);
  pages = Convert(idBmp, bmp);
  EXPECT_EQ(BlackSpan(pages[0].bitmap, 0), std::make_pair(50, 849));
}

TEST_F(ImageConversion, WideImagesLoseWhatPassesTheMarginAndAreNotCentred) {
  const std::string full = dir_ / "full.bmp";
  // After the 50-pixel margin, image column c lands at page column 50 + c. The page ends at 1727,
  // so image columns 1678 to 1727 are dropped.
  Drawing(1728, 2, "-draw 'rectangle 0,0 1727,1'", full);
  std::vector<DecodedPage> pages = Convert(idBmp, full);
  EXPECT_EQ(BlackSpan(pages[0].bitmap, 0), std::make_pair(50, 1727));  // the rightmost 50 are gone
  const std::string right = dir_ / "right.bmp";
  // This bar covers exactly the dropped columns, so the row comes out white.
  Drawing(1728, 2, "-draw 'rectangle 1678,0 1727,1'", right);
  pages = Convert(idBmp, right);
  EXPECT_EQ(BlackSpan(pages[0].bitmap, 0).first, -1);
  // 1720 pixels leave 8 to spare: no shift.
  const std::string almost = dir_ / "almost.bmp";
  // (1728 - 1720) / 16 is 0 in integer division, so point 0,0 lands on column 50.
  Drawing(1720, 2, "-draw 'point 0,0'", almost);
  pages = Convert(idBmp, almost);
  EXPECT_EQ(BlackSpan(pages[0].bitmap, 0), std::make_pair(50, 50));
}

TEST_F(ImageConversion, HalfHeightCodesEveryOtherLine) {
  const std::string tif = dir_ / "rows.tif";
  // 1000 pixels are too wide to double; rows alternate black and white, the first black.
  Drawing(1000, 6, "-draw 'line 0,0 999,0' -draw 'line 0,2 999,2' -draw 'line 0,4 999,4'", tif);
  converter_.SetOptions(coHalfHeight);
  std::vector<DecodedPage> pages = Convert(idTiff, tif);
  ASSERT_EQ(pages[0].bitmap.Height(), 3);
  for (int y = 0; y < 3; ++y) EXPECT_GT(testing::BlackInRow(pages[0].bitmap, y), 900);
}

TEST_F(ImageConversion, DcxPagesFollowTheirDirectory) {
  Drawing(400, 100, "-draw 'circle 200,50 200,5'", dir_ / "a.pcx");
  // The two pages differ in height, 100 and 50 rows, which shows the order in which they were
  // written.
  Drawing(640, 50, "-draw 'rectangle 0,0 639,49'", dir_ / "b.pcx");
  // The directory lists the second image first.
  const std::vector<std::uint8_t> pa = testing::ReadBytes(dir_ / "a.pcx");
  const std::vector<std::uint8_t> pb = testing::ReadBytes(dir_ / "b.pcx");
  // A 4-byte signature followed by 4-byte little-endian page offsets that end in zero. There are
  // three slots: two offsets and a 0 left by the string's zero fill.
  std::string dcx(4 + 4 * 3, '\0');
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) dcx[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(0, DcxReader::kSignature);
  // The first slot holds b.pcx's offset, after the 16-byte directory and a.pcx. The second points
  // at a.pcx, right after the directory.
  put(4, static_cast<std::uint32_t>(dcx.size() + pa.size()));
  put(8, static_cast<std::uint32_t>(dcx.size()));
  dcx.append(pa.begin(), pa.end());
  dcx.append(pb.begin(), pb.end());
  testing::WriteFile(dir_ / "two.dcx", dcx);
  EXPECT_EQ(DetectInputType(dir_ / "two.dcx"), idDcx);
  std::int64_t total = 0;
  // Keeps the total from the last status report.
  converter_.OnStatus() = [&](TCustomFaxConverter&, bool, bool, int, int, std::int64_t, std::int64_t t, bool&) {
    total = t;
  };
  const std::vector<DecodedPage> pages = Convert(idDcx, dir_ / "two.dcx");
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].bitmap.Height(), 50);
  EXPECT_EQ(pages[1].bitmap.Height(), 100);
  // total is the size of both PCX files less 256, one 128-byte PCX header each.
  EXPECT_EQ(total, static_cast<std::int64_t>(pa.size() + pb.size() - 256));
}

TEST_F(ImageConversion, DitheredCopyIsMadeInTheTemporaryFolderAndRemoved) {
  const std::string tmp = dir_ / "tmp";
  std::filesystem::create_directory(tmp);
  const std::string bmp = dir_ / "grey.bmp";
  // Level 100 lies above the thresholds 0 to 96 and below 100 to 124.
  Tool("convert -size 32x32 xc:'rgb(100,100,100)' -type truecolor BMP3:" + bmp);
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);
  bool sawTemporary = false;
  converter_.OnStatus() = [&](TCustomFaxConverter&, bool, bool, int, int lines, std::int64_t, std::int64_t, bool&) {
    if (lines != 1) return;
    for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
      sawTemporary = sawTemporary || entry.path().filename().string().rfind("~DIT", 0) == 0;
    }
  };
  converter_.SetOptions(0);
  const std::vector<DecodedPage> pages = Convert(idBmp, bmp);
  if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  EXPECT_TRUE(sawTemporary);
  // Once the run ends the folder is empty again: the temporary copy was removed.
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  const TDitherMatrix matrix;
  ASSERT_EQ(pages[0].bitmap.Height(), 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      // With options 0 the image starts at the margin undoubled. Pixel (50 + x, y) is black
      // exactly when matrix(x, y) is at least 100.
      EXPECT_EQ(pages[0].bitmap.Pixel(50 + x, y), matrix(x, y) >= 100) << x << "," << y;
    }
  }
}

TEST_F(ImageConversion, FaxTiffPagesKeepTheirResolution) {
  const std::string d = dir_.Path() + "/";
  Drawing(1728, 20, "-draw 'line 0,0 1727,0'", d + "fine0.tif");
  Drawing(1728, 10, "-draw 'point 5,5'", d + "normal0.tif");
  // 204 by 196 and 204 by 98 pixels per inch give a fine page and a normal page; tiffcp joins both
  // as G4 pages of one file.
  Tool("convert " + d + "fine0.tif -density 204x196 -units PixelsPerInch -compress none " + d + "fine.tif");
  Tool("convert " + d + "normal0.tif -density 204x98 -units PixelsPerInch -compress none " + d + "normal.tif");
  Tool("tiffcp -c g4 " + d + "fine.tif " + d + "normal.tif " + d + "both.tif");
  const std::vector<DecodedPage> pages = Convert(idFaxTiff, d + "both.tif");
  ASSERT_EQ(pages.size(), 2u);
  // Each page keeps its own resolution flag, high then normal, and its own height of 20 or 10
  // rows.
  EXPECT_EQ(pages[0].header.PageFlags, pfLengthWords | pfHighRes);
  EXPECT_EQ(pages[1].header.PageFlags, pfLengthWords);
  EXPECT_EQ(pages[0].bitmap.Height(), 20);
  EXPECT_EQ(pages[1].bitmap.Height(), 10);
  // The line across the full width stays at columns 0 to 1727, with no margin added.
  EXPECT_EQ(BlackSpan(pages[0].bitmap, 0), std::make_pair(0, 1727));
}

// Every page of every TIFF, whatever the codings and their order, and the bits in the order the
// file says.
TEST_F(ImageConversion, EveryPageOfEveryTiffInItsFillOrder) {
  const std::string d = dir_.Path() + "/";
  // Two pages that tell each other apart: a dot at the left, and a bar at the right.
  Drawing(64, 12, "-draw 'rectangle 0,0 1,1'", d + "one.tif");
  Drawing(64, 20, "-draw 'rectangle 56,4 63,8'", d + "two.tif");
  // G4 copies of each page, then two-page files: uncompressed, PackBits, fax and image pages mixed
  // in both orders, and lsb2msb fill order.
  Tool("tiffcp -c g4 " + d + "one.tif " + d + "one-g4.tif");
  Tool("tiffcp -c g4 " + d + "two.tif " + d + "two-g4.tif");
  Tool("tiffcp -c none " + d + "one.tif " + d + "two.tif " + d + "plain.tif");
  Tool("tiffcp -c packbits " + d + "one.tif " + d + "two.tif " + d + "packbits.tif");
  // tiffcp without -c keeps each page's own coding.
  Tool("tiffcp " + d + "one.tif " + d + "two-g4.tif " + d + "plain-g4.tif");
  Tool("tiffcp " + d + "one-g4.tif " + d + "two.tif " + d + "g4-plain.tif");
  Tool("tiffcp -c none -f lsb2msb " + d + "one.tif " + d + "two.tif " + d + "lsb.tif");
  Tool("tiffcp -c packbits -f lsb2msb " + d + "one.tif " + d + "two.tif " + d + "lsb-packbits.tif");

  // The uncompressed two-page file gives the pages all the others must match.
  const std::vector<DecodedPage> expected = Convert(idTiff, d + "plain.tif");
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(expected[0].bitmap.Height(), 12);
  EXPECT_EQ(expected[1].bitmap.Height(), 20);
  // The image pages are placed as images are: right of the margin, doubled and centred.
  const int left = BlackSpan(expected[0].bitmap, 0).first;
  EXPECT_GT(left, 50);
  // The bar at columns 56 to 63 doubles to 112 to 127 counted from left; row 5 lies inside the
  // bar's rows 4 to 8.
  EXPECT_EQ(BlackSpan(expected[1].bitmap, 5), std::make_pair(left + 112, left + 127));

  for (const char* file : {"packbits.tif", "lsb.tif", "lsb-packbits.tif"}) {
    SCOPED_TRACE(file);
    // The type is detected from each file rather than given.
    const std::vector<DecodedPage> pages = Convert(DetectInputType(d + file), d + file);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].bitmap, expected[0].bitmap);
    EXPECT_EQ(pages[1].bitmap, expected[1].bitmap);
  }
  // A fax page among image pages stays a fax page: at the left edge, as it is.
  for (const char* file : {"plain-g4.tif", "g4-plain.tif"}) {
    SCOPED_TRACE(file);
    const std::vector<DecodedPage> pages = Convert(DetectInputType(d + file), d + file);
    ASSERT_EQ(pages.size(), 2u);
    // In g4-plain.tif the fax page comes first and sits at column 0. In plain-g4.tif the second
    // page is the fax one, so its bar stays at columns 56 to 63.
    const bool faxFirst = file[0] == 'g';
    EXPECT_EQ(BlackSpan(pages[0].bitmap, 0).first, faxFirst ? 0 : left);
    EXPECT_EQ(BlackSpan(pages[1].bitmap, 5), faxFirst ? std::make_pair(left + 112, left + 127) : std::make_pair(56, 63));
  }
}

// Damaged and unsupported files, read from memory.
struct Damaged {
  const char* name;
  TFaxInputDocumentType type;
  std::string bytes;
};

// Little-endian bytes for the headers built below.
std::string Le16(int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string Le32(std::uint32_t v) { return Le16(static_cast<int>(v & 0xFFFF)) + Le16(static_cast<int>(v >> 16)); }

// A little-endian TIFF with one directory of (tag, value) SHORT entries, then `tail`.
std::string Tiff(const std::vector<std::pair<int, int>>& tags, const std::string& tail = "") {
  // The 8-byte header gives II, 42 and the first directory at offset 8. The directory holds a
  // count, then 12-byte entries of tag, type 3 (SHORT), count 1 and the value padded to four
  // bytes, then a zero next-directory offset.
  std::string t = "II" + Le16(42) + Le32(8) + Le16(static_cast<int>(tags.size()));
  for (auto [tag, value] : tags) t += Le16(tag) + Le16(3) + Le32(1) + Le16(value) + Le16(0);
  return t + Le32(0) + tail;
}

std::string Pcx(int manufacturer, int encoding, int bits, int xMax, int planes) {
  // A 128-byte PCX header: manufacturer at 0, encoding at 2, bits per pixel at 3, xMax at 8, yMax
  // of 9 at 10, planes at 65 and 2 bytes per line at 66. It is followed by 40 bytes of pixel data.
  std::string h(128, '\0');
  h[0] = static_cast<char>(manufacturer);
  h[2] = static_cast<char>(encoding);
  h[3] = static_cast<char>(bits);
  h.replace(8, 2, Le16(xMax));
  h.replace(10, 2, Le16(9));
  h[65] = static_cast<char>(planes);
  h.replace(66, 2, Le16(2));
  return h + std::string(40, '\0');
}

std::string Bmp(const char* magic, int width, int height, int bits, int compression, std::size_t pixelBytes) {
  // A 14-byte file header with pixels at offset 62, then a 40-byte info header with one plane and
  // the given bit count and compression. A two-entry palette, black then white, follows, so pixels
  // start at 54 + 8 = 62.
  std::string h = std::string(magic, 2) + Le32(0) + Le32(0) + Le32(62) + Le32(40) + Le32(width) +
                  Le32(static_cast<std::uint32_t>(height)) + Le16(1) + Le16(bits) + Le32(compression) +
                  std::string(20, '\0') + Le32(0x000000) + Le32(0xFFFFFF);
  return h + std::string(pixelBytes, '\0');
}

TEST(DamagedImages, AreRefusedAsUnsupportedGraphics) {
  const int strip = 16;  // the strip offset below points past the directory
  // TIFF tags 256 and 257 are width and length, 258 bits per sample, 259 compression and 273 strip
  // offsets. "Too few strips" asks for 4 rows at 1 row per strip with a single offset. "Pixels
  // missing" declares 200 rows of 4-byte stride with only 8 bytes present.
  const Damaged cases[] = {
      {"tiff byte order", idTiff, "XX" + Tiff({}).substr(2)},
      {"tiff directory outside", idTiff, "II" + Le16(42) + Le32(4000)},
      {"tiff no width", idTiff, Tiff({{257, 1}, {273, strip}})},
      {"tiff no strips", idTiff, Tiff({{256, 8}, {257, 1}})},
      {"tiff 8 bits", idTiff, Tiff({{256, 8}, {257, 1}, {258, 8}, {273, strip}})},
      {"tiff lzw", idTiff, Tiff({{256, 8}, {257, 1}, {259, 5}, {273, strip}})},
      {"tiff g3 without data", idTiff, Tiff({{256, 8}, {257, 1}, {259, 3}, {273, strip}})},
      {"tiff strip past the end", idTiff, Tiff({{256, 8}, {257, 4}, {273, 900}})},
      {"tiff too few strips", idTiff, Tiff({{256, 8}, {257, 4}, {273, 8}, {278, 1}})},
      {"tiff width past the buffer", idTiff, Tiff({{256, 40000}, {257, 1}, {273, 8}})},
      {"pcx manufacturer", idPcx, Pcx(11, 1, 1, 15, 1)},
      {"pcx encoding", idPcx, Pcx(10, 0, 1, 15, 1)},
      {"pcx 8 bits", idPcx, Pcx(10, 1, 8, 15, 1)},
      {"pcx four planes", idPcx, Pcx(10, 1, 1, 15, 4)},
      {"pcx too wide", idPcx, Pcx(10, 1, 1, 1729, 1)},
      {"pcx short header", idPcx, Pcx(10, 1, 1, 15, 1).substr(0, 100)},
      {"dcx signature", idDcx, Le32(12345678) + Le32(8) + Pcx(10, 1, 1, 15, 1)},
      {"dcx empty directory", idDcx, Le32(987654321) + Le32(0)},
      {"dcx page past the end", idDcx, Le32(987654321) + Le32(5000) + Le32(0)},
      {"bmp magic", idBmp, Bmp("BX", 16, 2, 1, 0, 8)},
      {"bmp too wide", idBmp, Bmp("BM", 1729, 2, 1, 0, 440)},
      {"bmp rle", idBmp, Bmp("BM", 16, 2, 1, 1, 8)},
      {"bmp pixels missing", idBmp, Bmp("BM", 16, 200, 1, 0, 8)},
      {"bmp rle8 cannot be dithered", idBmp, Bmp("BM", 16, 2, 8, 1, 1024 + 32)},
      {"bmp header only", idBmp, std::string("BM", 2) + std::string(20, '\0')},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<SourceImageReader> reader;
    switch (c.type) {
      // The reader follows the case's type; BMP cases fall to the default.
      case idTiff: reader = std::make_unique<TiffReader>(); break;
      case idPcx: reader = std::make_unique<PcxReader>(); break;
      case idDcx: reader = std::make_unique<DcxReader>(); break;
      default: reader = std::make_unique<BmpReader>(); break;
    }
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    ConvertGeometry geometry;
    // Damage in a header is caught here, and code already holds the error.
    int code = reader->OpenSource(MakeMemorySource(bytes), geometry);
    // Some damage shows only when the lines are read.
    std::uint8_t raster[kRasterBufferSize];
    ReadLineResult line;
    // Otherwise up to 100 lines are read until the page ends or a call fails; every case must
    // finish with ecBadGraphicsFormat.
    for (int i = 0; code == ecOK && i < 100 && !line.endOfPage; ++i) code = reader->ReadLine(raster, line);
    EXPECT_EQ(code, ecBadGraphicsFormat);
    reader->Close();
  }
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// The command-line tool's layout: images scaled by their resolution and fitted, centred, into
// the line.
TEST(FittedImages, ScaleByResolutionAndFitCentredInsideTheLine) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    int width, height;
    const char* density;  // "" when the file gives none
    TFaxResolution resolution;
    std::pair<int, int> span;  // black columns of the bar along the top
    int rows;
  };
  // 3508 * 196 / 300 rounds to 2292 rows at fine resolution. 3456 columns halve to 1728, taking 80
  // rows to 40. 400 * 204 / 100 = 816 columns centred at 456 to 1271, with 100 * 98 / 100 = 98
  // rows.
  const Case cases[] = {
      // 2480 * 204 / 300 = 1686 columns, centred; 3508 rows * 98 / 300.
      {"300 dpi A4 scan", 2480, 3508, "300x300", frNormal, {21, 1706}, 1146},
      {"300 dpi A4 scan, fine", 2480, 3508, "300x300", frHigh, {21, 1706}, 2292},
      {"line-wide picture keeps every column", 1728, 40, "", frNormal, {0, 1727}, 40},
      {"narrow picture doubled and centred", 800, 40, "", frNormal, {64, 1663}, 40},
      {"wider than the line: made smaller", 3456, 80, "", frNormal, {0, 1727}, 40},
      {"100 dpi picture", 400, 100, "100x100", frNormal, {0 + (1728 - 816) / 2, (1728 - 816) / 2 + 815}, 98},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tif = dir / "picture.tif";
    const std::string w = std::to_string(c.width), h = std::to_string(c.height);
    // Each picture has a two-row bar across its full width, so the top row's black span shows
    // where the image's columns land.
    testing::Tool("convert -size " + w + "x" + h + " xc:white -fill black -draw 'rectangle 0,0 " +
                  std::to_string(c.width - 1) + ",1' -monochrome -depth 1 " +
                  (*c.density ? std::string("-density ") + c.density + " -units PixelsPerInch " : std::string()) +
                  "-compress none " + tif);
    TFaxConverter converter;
    // With FitImages set, the spans start at column 0: no left margin, only scaling by density and
    // centring inside the line.
    converter.SetFitImages(true);
    converter.SetResolution(c.resolution);
    converter.SetInputDocumentType(idTiff);
    converter.SetDocumentFile(tif);
    converter.ConvertToFile();
    const std::vector<DecodedPage> pages = DecodeApf(converter.GetOutFileName());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(testing::BlackSpan(pages[0].bitmap, 0), c.span);
    EXPECT_EQ(pages[0].bitmap.Height(), c.rows);
  }
}

}  // namespace
}  // namespace quillon
