// Rich text laid out on fax pages: words longer than a line, and documents beyond the budget.
#include "richtext/fax_render.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTextDocument>
#include <filesystem>

#include "errors/errors.h"
#include "richtext/fax_page.h"
#include "richtext/rich_document.h"
#include "tests/support/qt_app.h"
#include "tests/support/temp_dir.h"

namespace quillon {
namespace {

// A word longer than a line is broken where each line is full, as word processors do, its
// pieces of other formats included; page starts count the document's own characters.
TEST(FaxLayoutTest, AWordLongerThanALineFillsEveryLine) {
  testing::TestApplication();
  const std::string word = std::string(9000, 'x') + "{\\b " + std::string(2000, 'y') + "}" + std::string(9000, 'x');
  QTextDocument source;
  ToQTextDocument(rtf::Read("{\\rtf1\\ansi " + word + "}"), source);
  const int characters = 20000;
  const TPageGeometry geometry;  // Letter with inch margins: 1500 pixels of text across
  const TPagedDocument paged(source, geometry, kFaxPagePixelsPerInch, {});
  ASSERT_GE(paged.PageCount(), 2);
  for (int i = 1; i < paged.PageCount(); ++i) {
    EXPECT_GT(paged.PageStart(i), paged.PageStart(i - 1));
    EXPECT_LT(paged.PageStart(i), characters);
  }
  // Every page but the last holds as many characters as the first.
  EXPECT_EQ(paged.PageStart(2) - paged.PageStart(1), paged.PageStart(1));
  MonoBitmap page;
  EXPECT_EQ(DrawFaxPage(paged, 0, page), paged.PageStart(1));
  const int right = kFaxPageInset + int(geometry.TextWidthInches() * kFaxPagePixelsPerInch);
  // The first line and the middle of the page reach the right margin, less than a letter short.
  for (int top : {kFaxPageInset, kFaxPageHeight / 2}) {
    int rightmost = 0;
    for (int y = top; y < top + 60; ++y) {
      for (int x = 0; x < kFaxPageWidth; ++x) {
        if (page.Pixel(x, y)) rightmost = std::max(rightmost, x);
      }
    }
    EXPECT_GT(rightmost, right - 30) << "row " << top;
  }
}

TEST(FaxLayoutTest, ADocumentOfMorePagesThanTheBudgetIsRefusedAndLeavesNothing) {
  testing::TestApplication();
  testing::TempDir dir;
  std::string rtf = "{\\rtf1\\ansi one";
  for (const char* page : {"two", "three", "four", "five"}) rtf += std::string("\\page ") + page;
  rtf += "}";
  const std::string output = dir / "fax.APF";
  try {
    RenderRtfToFaxFile(rtf, output, {3, std::chrono::seconds(120)});
    ADD_FAILURE() << "rendered";
  } catch (const EBadGraphicsFormat& refused) {
    EXPECT_NE(std::string(refused.what()).find("more than 3 pages"), std::string::npos) << refused.what();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
  EXPECT_EQ(RenderRtfToFaxFile(rtf, output, {5, std::chrono::seconds(120)}), 5);
}

}  // namespace
}  // namespace quillon
