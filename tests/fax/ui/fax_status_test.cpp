/*
 * Drives the fax status widgets against a test application. TMeter turns a position into whole
 * blocks plus a possible partial block and reports block changes through OnPosChange. TFaxStatus,
 * attached to a sender or a receiver, builds a TStandardFaxDisplay whose label and value pairs sit
 * in a grid and are found by label text. UpdateDisplay(true, false) shows the window and
 * UpdateDisplay(false, true) hides it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QGridLayout>
#include <QPushButton>
#include <cstdlib>

#include "fax/ui/fax_status.h"
#include "tests/support/qt_app.h"

namespace quillon {
namespace {

using testing::TestApplication;

TEST(Meter, BlocksFollowThePositionAndStopAtTheFrame) {
  TestApplication();
  struct Case {
    int position;
    int blocks;
    bool partial;
  };
  // 150 pixels, step 8: 18 steps fit in 147; the frame leaves 146 for the blocks.
  const Case cases[] = {{0, 0, false}, {1, 1, false}, {50, 10, false}, {94, 17, false}, {100, 18, true}};
  TMeter meter;
  meter.resize(150, 16);
  int changes = 0;
  meter.OnPosChange = [&](TMeter&) { ++changes; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const int before = changes;
    const int blocksBefore = meter.Blocks();
    meter.SetPosition(c.position);
    EXPECT_EQ(meter.Blocks(), c.blocks);
    EXPECT_EQ(meter.Partial(), c.partial);
    // OnPosChange fires exactly once when the block count changes or a partial block shows, and
    // not at all otherwise.
    EXPECT_EQ(changes - before, blocksBefore != c.blocks || c.partial ? 1 : 0);
  }
  meter.SetPosition(100);  // the same blocks: no change reported
  EXPECT_EQ(meter.Blocks(), 18);
}

// Finds a label by its exact text, takes its row in the parent's grid layout, and returns the text
// of the label in column 1 of that row. When no label matches, it returns a marker text, so a
// failed check names the missing label.
QString ValueAfter(QWidget& window, const QString& label) {
  for (QLabel* l : window.findChildren<QLabel*>()) {
    if (l->text() != label) continue;
    auto* grid = qobject_cast<QGridLayout*>(l->parentWidget()->layout());
    int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
    grid->getItemPosition(grid->indexOf(l), &row, &column, &rowSpan, &columnSpan);
    return static_cast<QLabel*>(grid->itemAtPosition(row, 1)->widget())->text();
  }
  return "(no label " + label + ")";
}

TEST(FaxStatus, ShowsTheSendersValuesAndHidesAtTheLastReport) {
  TestApplication();
  MessageLoop loop;
  TSendFax fax;
  TFaxStatus status;
  fax.SetStatusDisplay(&status);
  fax.SetPhoneNumber("+49 30 1234567");
  fax.SetFaxFile("/home/user/faxes/a-rather-long-letter-name.APF");
  status.UpdateDisplay(true, false);
  TStandardFaxDisplay& window = *status.Display();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.windowTitle(), "Fax Status");
  EXPECT_EQ(ValueAfter(window, "Phone number:"), "+49 30 1234567");
  // The shown file name drops the folder and extension and keeps 20 characters:
  // "a-rather-long-letter" is exactly 20, followed by "...".
  EXPECT_EQ(ValueAfter(window, "Fax file name:"), "a-rather-long-letter...");
  EXPECT_EQ(ValueAfter(window, "Resolution:"), "standard");
  EXPECT_EQ(ValueAfter(window, "Width:"), "1728");
  EXPECT_EQ(ValueAfter(window, "Elapsed time:"), "00:00");
  EXPECT_TRUE(window.Meter().isVisible());
  // A screenshot is saved only when the environment names a file for it.
  if (const char* shot = std::getenv("QUILLON_SCREENSHOT")) window.grab().save(shot);
  // Cancel with nothing running does nothing, and says so by staying open.
  window.findChild<QPushButton*>()->click();
  EXPECT_TRUE(window.isVisible());
  status.UpdateDisplay(false, true);
  EXPECT_FALSE(window.isVisible());
}

TEST(FaxStatus, ReceiverHasNoMeter) {
  TestApplication();
  MessageLoop loop;
  TReceiveFax fax;
  TFaxStatus status;
  fax.SetStatusDisplay(&status);
  status.UpdateDisplay(true, false);
  TStandardFaxDisplay& window = *status.Display();
  EXPECT_FALSE(window.Meter().isVisible());
  EXPECT_EQ(ValueAfter(window, "Dial attempt:"), "1");
  bool found = false;
  // The receiver shows "Page progress: N/A" in one label, with no value beside it in a second
  // column.
  for (QLabel* l : window.findChildren<QLabel*>()) found |= l->text() == "Page progress: N/A";
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace quillon
