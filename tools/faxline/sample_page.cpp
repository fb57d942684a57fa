/*
 * Draws a one-page test fax into a 1-bit bitmap in memory, then writes it row by row as a Group 3
 * TIFF. Canvas packs eight pixels per byte, most significant bit first, and a set bit is ink. Fill
 * sets clipped rectangles, and Text stamps the glyphs of kGlyphs through Fill. WriteSamplePage
 * draws the frame, the titles and the bars, then passes each canvas row to libtiff. Because the
 * page is tagged min-is-white, a set bit prints black, so the canvas needs no inversion.
 */
#include "tools/faxline/sample_page.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tiffio.h>

namespace quillon::faxline {
namespace {

constexpr int kWidth = 1728;
constexpr int kHeight = 1100;  // about 286 mm at normal resolution

// 5x7 glyphs, one string per row, '#' for ink.
struct Glyph {
  char Letter;
  const char* Rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'A', {" ### ", "#   #", "#   #", "#####", "#   #", "#   #", "#   #"}},
    {'E', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#####"}},
    {'F', {"#####", "#    ", "#    ", "#### ", "#    ", "#    ", "#    "}},
    {'I', {"#####", "  #  ", "  #  ", "  #  ", "  #  ", "  #  ", "#####"}},
    {'L', {"#    ", "#    ", "#    ", "#    ", "#    ", "#    ", "#####"}},
    {'M', {"#   #", "## ##", "# # #", "# # #", "#   #", "#   #", "#   #"}},
    {'N', {"#   #", "##  #", "# # #", "#  ##", "#   #", "#   #", "#   #"}},
    {'P', {"#### ", "#   #", "#   #", "#### ", "#    ", "#    ", "#    "}},
    {'S', {" ####", "#    ", "#    ", " ### ", "    #", "    #", "#### "}},
    {'X', {"#   #", "#   #", " # # ", "  #  ", " # # ", "#   #", "#   #"}},
};

class Canvas {
 public:
  // Each row takes 1728 / 8 = 216 bytes, so the page is 237,600 zero bytes: blank white.
  Canvas() : bits_(static_cast<std::size_t>(kWidth / 8) * kHeight, 0) {}
  void Fill(int x0, int y0, int x1, int y1) {
    // The rectangle is half-open, [x0, x1) by [y0, y1), and is clipped to the page. A rectangle
    // with x1 <= x0 or y1 <= y0 sets nothing.
    for (int y = std::max(y0, 0); y < std::min(y1, kHeight); ++y) {
      for (int x = std::max(x0, 0); x < std::min(x1, kWidth); ++x) {
        // For example, x = 10 falls in byte 1 of the row, with mask 0x80 >> 2 = 0x20.
        bits_[static_cast<std::size_t>(y) * (kWidth / 8) + x / 8] |=
            static_cast<std::uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  // Rows are about twice as tall as columns are wide at normal resolution, so a glyph's
  // rows get half the scale of its columns.
  void Text(const char* text, int x, int y, int scale) {
    // At scale 20 a glyph is 100 pixels wide and 70 rows tall. At scale 1 rowScale is 0, so
    // nothing is drawn. The advance of 6 * scale is five columns plus one blank column.
    const int rowScale = scale / 2;
    for (const char* c = text; *c; ++c, x += 6 * scale) {
      // A character with no glyph, such as the space in "SAMPLE FAX", draws nothing but still
      // advances x.
      for (const Glyph& g : kGlyphs) {
        if (g.Letter != *c) continue;
        for (int r = 0; r < 7; ++r) {
          for (int col = 0; col < 5; ++col) {
            if (g.Rows[r][col] == '#') {
              Fill(x + col * scale, y + r * rowScale, x + (col + 1) * scale,
                   y + (r + 1) * rowScale);
            }
          }
        }
      }
    }
  }
  // y must lie in [0, kHeight); nothing checks it.
  const std::uint8_t* Row(int y) const { return &bits_[static_cast<std::size_t>(y) * (kWidth / 8)]; }

 private:
  std::vector<std::uint8_t> bits_;
};

}  // namespace

std::string WriteSamplePage(const std::string& path) {
  Canvas page;
  // A frame 10 mm in, the title, and grey lines of "text" of varying length.
  page.Fill(80, 40, kWidth - 80, 46);
  page.Fill(80, kHeight - 46, kWidth - 80, kHeight - 40);
  page.Fill(80, 40, 86, kHeight - 40);
  page.Fill(kWidth - 86, 40, kWidth - 80, kHeight - 40);
  // The seven letters at scale 20 advance 840 pixels, so the title ends well inside the right
  // frame edge at 1642.
  page.Text("FAXLINE", 200, 120, 20);
  page.Text("SAMPLE FAX", 200, 240, 12);
  // The last of the 28 bars starts at y = 360 + 27 * 24 = 1008 and ends at 1018, above the bottom
  // frame edge at 1054.
  for (int line = 0; line < 28; ++line) {
    const int y = 360 + line * 24;
    int x = 200;
    for (int word = 0; word < 12; ++word) {
      const int length = 40 + ((line * 7 + word * 13) % 9) * 12;
      if (x + length > kWidth - 200) break;
      page.Fill(x, y, x + length, y + 10);
      x += length + 24;
    }
  }

  // This silences libtiff warnings for the whole process, not just this file.
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return "cannot write " + path;
  TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX3);
  TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kHeight);
  TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  // 204 by 98 dpi is fax normal resolution, matching the row-halved glyphs drawn above.
  TIFFSetField(tif, TIFFTAG_XRESOLUTION, 204.0f);
  TIFFSetField(tif, TIFFTAG_YRESOLUTION, 98.0f);
  TIFFSetField(tif, TIFFTAG_PAGENUMBER, 0, 1);
  bool ok = true;
  // The loop stops at the first scanline libtiff refuses. The empty string is returned only when
  // every row and the directory were written.
  for (int y = 0; y < kHeight && ok; ++y) {
    ok = TIFFWriteScanline(tif, const_cast<std::uint8_t*>(page.Row(y)), static_cast<std::uint32_t>(y),
                           0) >= 0;
  }
  ok = ok && TIFFWriteDirectory(tif);
  TIFFClose(tif);
  return ok ? std::string() : "cannot write " + path;
}

}  // namespace quillon::faxline
