/*
 * Checks the helpers that save a window's rectangle in an ini file and pull it back onto the
 * screens, and CenterForm, which centres a dialog on the registered main form. Records hold Left,
 * Top, Right and Bottom edges, while the geometry they yield is a QRect of position and size.
 */
#include "app/forms.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QMainWindow>

#include "platform/ini_file.h"
#include "tests/support/qt_app.h"

namespace quillon {
namespace {

// Only resolutions above 96 dpi get a section of their own, so 72 and 96 share the plain name
// while 120 is appended to it.
TEST(Placement, SectionNamesCarryTheResolutionAbove96Dpi) {
  EXPECT_EQ(PlacementSection("TMainScreen", 96), "TMainScreen_Placement");
  EXPECT_EQ(PlacementSection("TMainScreen", 72), "TMainScreen_Placement");
  EXPECT_EQ(PlacementSection("TMainScreen", 120), "TMainScreen_Placement120");
}

TEST(Placement, ARectangleFromALargerScreenIsPulledBackInside) {
  struct Case {
    PlacementRecord record;
    QRect expected;
  };
  const QList<QRect> screen{QRect(0, 0, 1024, 768)};
  // Width is Right - Left and height Bottom - Top, so 1500..1900 by 900..1150 is 400 by 250. It is
  // moved back until its corner lands at 1024 - 400 = 624 and 768 - 250 = 518.
  const Case cases[] = {
      {{100, 50, 500, 450, false}, QRect(100, 50, 400, 400)},     // fits: unchanged
      {{1500, 900, 1900, 1150, false}, QRect(624, 518, 400, 250)},  // moved left and up
      {{-200, 0, 1200, 700, false}, QRect(-376, 0, 1400, 700)},   // wider than the screen
      // Outside every screen: brought back whole, or as large as the screen.
      {{-3000, -2000, -2400, -1500, false}, QRect(0, 0, 600, 500)},  // saved on a screen that is gone
      {{100, -500, 500, -100, false}, QRect(100, 0, 400, 400)},       // title bar above the screen
      {{-900, 300, -10, 600, false}, QRect(0, 300, 890, 300)},        // only its right edge showed
      {{5000, 5000, 7000, 7000, false}, QRect(0, 0, 1024, 768)},
  };
  for (const Case& c : cases) {
    const auto geometry = PlacementGeometry(c.record, screen);
    ASSERT_TRUE(geometry.has_value());
    EXPECT_EQ(*geometry, c.expected) << c.record.Left << "," << c.record.Top;
  }
}

// A Bottom of 0, or a Right left of Left, gives no geometry at all, so the window is centred
// instead.
TEST(Placement, BottomOfZeroOrNoSizeMeansCentre) {
  const QList<QRect> screen{QRect(0, 0, 1024, 768)};
  EXPECT_FALSE(PlacementGeometry({10, 10, 300, 0, false}, screen).has_value());
  EXPECT_FALSE(PlacementGeometry({300, 10, 10, 400, false}, screen).has_value());
}

TEST(Placement, RecordReadsWithDefaultsAndWritesMaximizedAsDigits) {
  IniFile ini;
  // On an empty file, Maximized falls back to the given default and Bottom to 0, which the test
  // above treats as centring.
  EXPECT_TRUE(ReadPlacement(ini, "TX_Placement", true).Maximized);
  EXPECT_EQ(ReadPlacement(ini, "TX_Placement", false).Bottom, 0);
  WritePlacement(ini, "TX_Placement", {1, 2, 3, 4, true});
  EXPECT_EQ(ini.Text(), "[TX_Placement]\nLeft=1\nTop=2\nRight=3\nBottom=4\nMaximized=1\n");
}

TEST(CenterForm, DialogsCentreOnTheMainWindowWithTruncatingDivision) {
  testing::TestApplication();
  QMainWindow main;
  main.setGeometry(50, 40, 401, 301);
  SetMainForm(&main);
  QDialog small;
  small.resize(200, 100);
  CenterForm(&small);
  // Both spare sizes are 201 (401 - 200 and 301 - 100), which halves to 100.
  EXPECT_EQ(small.pos(), QPoint(50 + 201 / 2, 40 + 201 / 2));
  QDialog large;
  large.resize(600, 500);
  CenterForm(&large);
  EXPECT_EQ(large.pos(), QPoint(50 + (401 - 600) / 2, 40 + (301 - 500) / 2));  // -49, -59: towards zero
  // Unregistered before the local main window is destroyed at the end of the test.
  SetMainForm(nullptr);
}

}  // namespace
}  // namespace quillon
