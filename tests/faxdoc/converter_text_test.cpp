// Text documents: pages, form feeds, tabs, line limits, and the glyphs themselves.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "faxdoc/converter.h"
#include "faxdoc/fax_font.h"
#include "tests/faxdoc/converter_helpers.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

using testing::DecodeApf;
using testing::DecodedPage;
using testing::WriteFile;

class TextConversion : public ::testing::Test {
 protected:
  std::vector<DecodedPage> Convert(const std::string& text) {
    const std::string input = dir_ / "letter.txt";
    WriteFile(input, text);
    converter_.SetInputDocumentType(idText);
    converter_.SetDocumentFile(input);
    converter_.ConvertToFile();
    return DecodeApf(dir_ / "letter.APF");
  }
  // Text lines on a page, from its raster rows.
  static int TextLines(const DecodedPage& page, int rowsPerLine = 16) { return page.bitmap.Height() / rowsPerLine; }

  static std::string Lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += "Line " + std::to_string(i) + "\r\n";
    return text;
  }

  testing::TempDir dir_;
  TFaxConverter converter_;
};

TEST_F(TextConversion, SixtyOneLinesMakeTwoPagesWithOneLineOnTheSecond) {
  std::vector<DecodedPage> pages = Convert(Lines(61));
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].bitmap.Height(), 60 * 16);
  EXPECT_EQ(pages[1].bitmap.Height(), 16);
  EXPECT_EQ(pages[0].header.PageFlags, pfLengthWords);
  EXPECT_GT(testing::BlackInRow(pages[1].bitmap, 8), 0);
}

TEST_F(TextConversion, ExactlyFullPageAddsNoEmptyPage) {
  EXPECT_EQ(Convert(Lines(60)).size(), 1u);
  converter_.SetLinesPerPage(0);
  std::vector<DecodedPage> pages = Convert(Lines(150));
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(TextLines(pages[0]), 150);
}

TEST_F(TextConversion, EmptyFileGivesOnePageWithOneBlankLineAfterTheTopMargin) {
  converter_.SetTopMargin(3);
  std::vector<DecodedPage> pages = Convert("");
  ASSERT_EQ(pages.size(), 1u);
  ASSERT_EQ(pages[0].bitmap.Height(), 4);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(testing::BlackInRow(pages[0].bitmap, y), 0);
}

TEST_F(TextConversion, FormFeedsSplitPages) {
  struct Case {
    const char* text;
    std::vector<int> linesPerPage;
  };
  const Case cases[] = {
      {"a\fb\nc\n", {1, 2}},      // text after the feed begins the next page
      {"a\f\nb\nc\n", {1, 2}},    // nothing after it: the next page begins with the next line
      {"a\fb\fc\n", {1, 1, 1}},   // several feeds on one line
      {"a\nb\f", {2, 0}},         // a feed at the very end leaves a page with one blank row
      {"\fa\n", {1, 1}},          // the empty text before a feed is a blank line of its own
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    std::vector<DecodedPage> pages = Convert(c.text);
    ASSERT_EQ(pages.size(), c.linesPerPage.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      if (c.linesPerPage[i] == 0) {
        EXPECT_EQ(pages[i].bitmap.Height(), 1);
      } else {
        EXPECT_EQ(TextLines(pages[i]), c.linesPerPage[i]);
      }
    }
  }
}

// How many character cells of a text line hold ink, from the decoded rows.
int CharactersDrawn(const DecodedPage& page, int leftMargin, int glyphWidth) {
  int last = -1;
  for (int y = 0; y < page.bitmap.Height(); ++y) last = std::max(last, testing::BlackSpan(page.bitmap, y).second);
  return last < 0 ? 0 : (last - leftMargin) / glyphWidth + 1;
}

TEST_F(TextConversion, LongLinesAreCutAt144CharactersAndThenAtTheLineLimit) {
  const std::string line(200, 'M');
  // Standard glyphs on 1728 pixels: 1728/20 - 50/20 = 84 characters.
  EXPECT_EQ(CharactersDrawn(Convert(line)[0], 50, 20), 84);
  // Small glyphs on 2048 pixels allow 2048/12 - 50/12 = 166: the 144-character cut shows.
  converter_.SetFontType(ffSmall);
  converter_.SetWidth(fwWide);
  std::vector<DecodedPage> pages = Convert(line + "\n");
  EXPECT_EQ(pages[0].header.PageFlags, pfLengthWords | pfWide);
  EXPECT_EQ(pages[0].bitmap.Height(), 8);
  EXPECT_EQ(CharactersDrawn(pages[0], 50, 12), 144);
}

TEST_F(TextConversion, TabsExpandToTheTabStop) {
  converter_.SetTabStop(8);
  const MonoBitmap tabbed = Convert("ab\tX\n")[0].bitmap;
  EXPECT_EQ(tabbed, Convert("ab      X\n")[0].bitmap);
  converter_.SetTabStop(0);  // 4
  EXPECT_EQ(Convert("ab\tX\n")[0].bitmap, Convert("ab  X\n")[0].bitmap);
}

TEST_F(TextConversion, HighResolutionDoublesEveryGlyphRow) {
  const MonoBitmap normal = Convert("Fax\n")[0].bitmap;
  converter_.SetResolution(frHigh);
  std::vector<DecodedPage> pages = Convert("Fax\n");
  EXPECT_EQ(pages[0].header.PageFlags, pfLengthWords | pfHighRes);
  const MonoBitmap& high = pages[0].bitmap;
  ASSERT_EQ(high.Height(), 32);
  for (int y = 0; y < 32; ++y) {
    EXPECT_EQ(std::memcmp(high.Row(y), normal.Row(y / 2), normal.Stride()), 0) << y;
  }
}

TEST_F(TextConversion, LinesEndWithCrLfLfOrCr) {
  EXPECT_EQ(TextLines(Convert("a\r\nb\nc\rd")[0]), 4);
}

TEST(FaxFont, PrintableAndLatin1GlyphsAreDrawnAndDistinct) {
  for (TFaxFont type : {ffSmall, ffStandard}) {
    const FaxFont font(type, false);
    const std::size_t glyphBytes = static_cast<std::size_t>(font.BytesPerRow()) * font.Rows();
    std::set<std::string> seen;
    auto check = [&](int code) {
      const std::uint8_t* glyph = font.Glyph(static_cast<unsigned char>(code));
      const std::string bits(glyph, glyph + glyphBytes);
      EXPECT_NE(bits.find_first_not_of('\0'), std::string::npos) << "code " << code << " is blank";
      EXPECT_TRUE(seen.insert(bits).second) << "code " << code << " looks like another";
      // A blank column on the left keeps neighbouring characters apart.
      for (int row = 0; row < font.Rows(); ++row) EXPECT_EQ(glyph[row * font.BytesPerRow()] & 0x80, 0) << code;
    };
    for (int code = 33; code <= 126; ++code) check(code);
    // Eight rows leave the small font's ring and circumflex over capital A alike.
    for (int code = 0xC0; code <= 0xFF; ++code) {
      if (type == ffSmall && code == 0xC5) continue;
      check(code);
    }
    const std::uint8_t* space = font.Glyph(' ');
    EXPECT_TRUE(std::all_of(space, space + glyphBytes, [](std::uint8_t b) { return b == 0; }));
  }
}

TEST(FaxFont, RenderRowPlacesGlyphsSideBySide) {
  const FaxFont font(ffStandard, true);
  EXPECT_EQ(font.Rows(), 32);
  std::uint8_t row[12] = {};  // 96 pixels: four 20-pixel characters fit, the fifth does not
  const int r = 12;
  font.RenderRow("AB@#W", r, row, sizeof row);
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t* glyph = font.Glyph(static_cast<unsigned char>("AB@#"[i])) + r * font.BytesPerRow();
    for (int x = 0; x < 20; ++x) {
      const bool expected = glyph[x / 8] & (0x80 >> (x % 8));
      const int at = 20 * i + x;
      EXPECT_EQ(static_cast<bool>(row[at / 8] & (0x80 >> (at % 8))), expected) << i << "," << x;
    }
  }
  for (int at = 80; at < 96; ++at) EXPECT_FALSE(row[at / 8] & (0x80 >> (at % 8)));
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Long lines: cut (the component's default) or wrapped (the command-line tool's), and in both a
// form feed and the text after it are kept.
TEST_F(TextConversion, LongLinesKeepTheirPageBreaksAndCanWrap) {
  const std::string longLine(200, 'A');
  struct Case {
    const char* name;
    std::string text;
    bool wrap;
    std::vector<int> linesPerPage;
  };
  const Case cases[] = {
      {"cut, feed after the cut", longLine + "\fpage two\n", false, {1, 1}},
      {"cut, feed and line end", longLine + "\f\nline\n", false, {1, 1}},
      {"cut, feed far past 144 characters", std::string(300, 'B') + "\fpage two", false, {1, 1}},
      {"wrapped", longLine + "\n", true, {3}},
      {"wrapped, then a feed", longLine + "\fpage two\n", true, {3, 1}},
      {"wrapped, feed right at the wrap", std::string(84, 'C') + "\fpage two", true, {1, 1}},
      {"exactly one line wide", std::string(84, 'D') + "\nnext\n", true, {2}},
      {"wrapped, tab at the edge", std::string(82, 'E') + "\tF\n", true, {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    converter_.SetWrapLongLines(c.wrap);
    const std::vector<DecodedPage> pages = Convert(c.text);
    ASSERT_EQ(pages.size(), c.linesPerPage.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      EXPECT_EQ(TextLines(pages[i]), c.linesPerPage[i]) << "page " << i + 1;
      EXPECT_GT(testing::BlackInRow(pages[i].bitmap, 8), 0) << "page " << i + 1;
    }
  }
}

// UTF-8 is drawn in the font's code page (1252); what it lacks shows as "?" and is counted once.
TEST_F(TextConversion, Utf8IsMappedToTheFontsCodePage) {
  struct Case {
    const char* name;
    std::string text;
    std::string asDrawn;  // the same page in code page 1252
    std::uint64_t missing;
  };
  const Case cases[] = {
      {"accents", "Caf\xC3\xA9 cr\xC3\xA8me\n", "Caf\xE9 cr\xE8me\n", 0},
      {"euro and quotes", "\xE2\x82\xAC 5 \xE2\x80\x9Cnet\xE2\x80\x9D\n", "\x80 5 \x93net\x94\n", 0},
      {"byte order mark", "\xEF\xBB\xBFHello \xC3\xBC\n", "Hello \xFC\n", 0},
      {"characters the font lacks", "\xE6\xBC\xA2\xE5\xAD\x97 ok \xC3\xA9\n", "?? ok \xE9\n", 2},
      {"not UTF-8: read as code page 1252", "Caf\xE9\n", "Caf\xE9\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MonoBitmap drawn = Convert(c.text)[0].bitmap;
    EXPECT_EQ(converter_.LastWarning().empty(), c.missing == 0) << converter_.LastWarning();
    if (c.missing) {
      EXPECT_EQ(converter_.LastWarning().rfind(std::to_string(c.missing) + " characters", 0), 0u);
    }
    EXPECT_EQ(drawn, Convert(c.asDrawn)[0].bitmap);
  }
}

TEST_F(TextConversion, AFaxFileIsNotReadAsText) {
  Convert("fax\n");
  const std::string fax = dir_ / "letter.APF";
  const std::string copy = dir_ / "copy.APF";
  std::filesystem::copy_file(fax, copy);
  converter_.SetDocumentFile(copy);
  converter_.SetOutFileName(dir_ / "other.APF");
  EXPECT_THROW(converter_.ConvertToFile(), EBadGraphicsFormat);
  EXPECT_EQ(converter_.LastFailure().file, copy);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "other.APF"));
}

}  // namespace
}  // namespace quillon
