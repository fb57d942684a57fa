// The viewer control and the view/print window, as real Qt widgets driven by QTest.
#include "faxdoc/ui/viewer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <QTimer>
#include <QToolButton>
#include <QAction>
#include <QWheelEvent>

#include "errors/errors.h"
#include "faxdoc/ui/fax_viewer.h"
#include "tests/faxdoc/apf_test_files.h"
#include "tests/support/qt_app.h"

namespace quillon {
namespace {

// Page n has a black square whose corner is at (40 n, 10 n); all pages 1728 by 600 rows.
MonoBitmap NumberedPage(int n, int rows = 600) {
  MonoBitmap page(1728, rows);
  // For example, page 2's square covers x 80 to 109 and y 20 to 49, so every page's square is in a
  // different place.
  for (int y = 10 * n; y < 10 * n + 30; ++y) {
    for (int x = 40 * n; x < 40 * n + 30; ++x) page.SetPixel(x, y, true);
  }
  // Because the unpacker trims a page's width to its rightmost black pixel, this pixel keeps each
  // page at the full 1728 columns.
  page.SetPixel(1727, rows - 1, true);  // the far corner
  return page;
}

// Gives -1 when the action throws an Exception and 0 when it returns normally, so a test can check
// that a call was refused whatever the exact exception type is.
int Code(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception&) {
    return -1;
  }
  return 0;
}

class ViewerTest : public testing::ApfFolder {
 protected:
  // The control is sized and shown so that its viewport has a real size for scrolling and mouse
  // input. The handlers count page changes and collect the codes passed to OnViewerError.
  void SetUp() override {
    testing::ApfFolder::SetUp();
    testing::TestApplication();
    control_.resize(400, 300);
    control_.show();
    control_.OnPageChange() = [this](TCustomFaxViewerControl&) { ++pageChanges_; };
    control_.OnViewerError() = [this](TCustomFaxViewerControl&, int code) { errors_.push_back(code); };
  }

  std::string ThreePages() { return WritePages("three.apf", {NumberedPage(1), NumberedPage(2), NumberedPage(3)}); }

  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&control_, Qt::Key(key), modifiers);
  }

  // Runs before control_ is built, because members are built in the order they are declared.
  bool application_ = (testing::TestApplication(), true);  // before any widget
  TFaxViewerControl control_;
  int pageChanges_ = 0;
  std::vector<int> errors_;
};

TEST_F(ViewerTest, PagesTurnByMethodAndKey) {
  control_.SetFileName(QString::fromStdString(ThreePages()));
  ASSERT_EQ(control_.PageCount(), 3u);
  EXPECT_EQ(control_.ActivePage(), 1u);
  EXPECT_TRUE(control_.GetBitmap(1) == NumberedPage(1));

  control_.NextPage();
  EXPECT_EQ(control_.ActivePage(), 2u);
  // Turning the page decodes the new page and drops the bitmap of the old one.
  EXPECT_TRUE(*control_.Viewer().CurrentBitmap() == NumberedPage(2));
  // Only the page shown holds a bitmap.
  EXPECT_FALSE(control_.Viewer().PageLoaded(1));
  // Keys go to the control itself. Paging past either end leaves the page as it is, and Ctrl+Home
  // and Ctrl+End jump to the first and last page.
  Key(Qt::Key_PageDown);
  EXPECT_EQ(control_.ActivePage(), 3u);
  Key(Qt::Key_PageDown);  // at the last page
  EXPECT_EQ(control_.ActivePage(), 3u);
  Key(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(control_.ActivePage(), 1u);
  control_.PrevPage();  // at the first page
  EXPECT_EQ(control_.ActivePage(), 1u);
  Key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(control_.ActivePage(), 3u);
  Key(Qt::Key_PageUp);
  EXPECT_EQ(control_.ActivePage(), 2u);

  // Asking for the page already shown raises no page-change event. Pages 0 and 4 are out of range:
  // they throw, leave page 2 active, and report nothing through OnViewerError.
  const int before = pageChanges_;
  control_.SetActivePage(2);  // the page shown already
  EXPECT_EQ(pageChanges_, before);
  EXPECT_NE(Code([&] { control_.SetActivePage(0); }), 0);
  EXPECT_NE(Code([&] { control_.SetActivePage(4); }), 0);
  EXPECT_EQ(control_.ActivePage(), 2u);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ViewerTest, KeysScrollThePageAndCtrlEndOnOnePageGoesToItsTopLeft) {
  control_.SetFileName(QString::fromStdString(WritePages("one.apf", {NumberedPage(1)})));
  TViewer& viewer = control_.Viewer();
  // Read before any scrolling, because the largest scroll positions below are the page size minus
  // this client size.
  const QSize client = control_.viewport()->size();
  // One Down is a step of 8 pixels and Ctrl+Right moves 80; Ctrl+PageDown and End go to the bottom
  // and right limits. With only one page, Ctrl+End stays on it and goes back to the top left.
  Key(Qt::Key_Down);
  EXPECT_EQ(viewer.ScrollPosition(), QPoint(0, 8));
  Key(Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(viewer.ScrollPosition(), QPoint(80, 8));
  Key(Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(viewer.ScrollPosition(), QPoint(80, 600 - client.height()));
  Key(Qt::Key_End);
  EXPECT_EQ(viewer.ScrollPosition(), QPoint(1728 - client.width(), 600 - client.height()));
  Key(Qt::Key_Home);
  EXPECT_EQ(viewer.ScrollPosition().x(), 0);
  Key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(control_.ActivePage(), 1u);
  EXPECT_EQ(viewer.ScrollPosition(), QPoint(0, 0));
}

TEST_F(ViewerTest, RotationTurnsTheStoredBitmapByTheDifference) {
  MonoBitmap corner(3, 2);  // the top row: black, white, white
  corner.SetPixel(0, 0, true);
  corner.SetPixel(2, 1, true);
  // One quarter turn swaps width and height and turns the image clockwise, so (0,0) moves to (1,0)
  // and (2,1) moves to (0,2). Three more turns restore the original, and two single turns equal
  // one double turn.
  const MonoBitmap quarter = RotateQuarterTurns(corner, 1);
  ASSERT_EQ(quarter.Width(), 2);
  ASSERT_EQ(quarter.Height(), 3);
  // The top row becomes the rightmost column.
  EXPECT_TRUE(quarter.Pixel(1, 0));
  EXPECT_TRUE(quarter.Pixel(0, 2));
  EXPECT_TRUE(RotateQuarterTurns(quarter, 3) == corner);
  EXPECT_TRUE(RotateQuarterTurns(RotateQuarterTurns(corner, 1), 1) == RotateQuarterTurns(corner, 2));

  control_.SetFileName(QString::fromStdString(ThreePages()));
  // After one turn the page is 600 wide and 1728 tall; the rectangle's corners are inclusive, so
  // they are 599 and 1727.
  control_.SetRotation(1);
  EXPECT_EQ(control_.PageDim(), QRect(QPoint(0, 0), QPoint(599, 1727)));
  // Going from 1 to 3 has to give exactly the page turned three times from its stored form, not 3
  // + 1 turns.
  control_.SetRotation(3);
  EXPECT_TRUE(*control_.Viewer().CurrentBitmap() == RotateQuarterTurns(NumberedPage(1), 3));
  // A page loaded later is turned as it loads.
  control_.NextPage();
  EXPECT_TRUE(*control_.Viewer().CurrentBitmap() == RotateQuarterTurns(NumberedPage(2), 3));
  // Rotations go from 0 to 3; 4 throws.
  EXPECT_NE(Code([&] { control_.SetRotation(4); }), 0);
}

TEST_F(ViewerTest, TheMarkedPartGoesToTheClipboardWithThePagePixels) {
  // Copy reports problems as return codes and does not throw: first no image, then no mark.
  EXPECT_EQ(control_.Viewer().Copy(), ecNoImageLoaded);
  control_.SetFileName(QString::fromStdString(ThreePages()));
  EXPECT_EQ(control_.Viewer().Copy(), ecNoImageBlockMarked);
  const MonoBitmap page = NumberedPage(1);

  // Marked with the mouse at 1:1: the square's corner region.
  QWidget* surface = control_.viewport();
  // Pressing at (30,0), moving, and releasing at (90,50) marks a 60 by 50 rectangle. At 1:1,
  // copied pixel (x,y) is page pixel (30+x, y).
  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(30, 0));
  QTest::mouseMove(surface, QPoint(60, 25));
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(90, 50));
  ASSERT_TRUE(control_.Viewer().MarkExists());
  EXPECT_EQ(control_.Viewer().Mark(), QRect(30, 0, 60, 50));
  control_.CopyToClipboard();
  QImage copied = QApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(60, 50));
  for (int y = 0; y < copied.height(); ++y) {
    for (int x = 0; x < copied.width(); ++x) {
      ASSERT_EQ(copied.pixelColor(x, y) == Qt::black, page.Pixel(30 + x, y)) << x << "," << y;
    }
  }

  // At 200 % the copy has the displayed size, each page pixel twice in each direction.
  control_.SetHorizMult(2);
  control_.SetVertMult(2);
  control_.SetScaling(true);
  control_.Select(QRect(70, 10, 40, 40));
  control_.CopyToClipboard();
  copied = QApplication::clipboard()->image();
  ASSERT_EQ(copied.size(), QSize(40, 40));
  for (int y = 0; y < copied.height(); ++y) {
    for (int x = 0; x < copied.width(); ++x) {
      ASSERT_EQ(copied.pixelColor(x, y) == Qt::black, page.Pixel((70 + x) / 2, (10 + y) / 2)) << x << "," << y;
    }
  }
  // A click without a drag is no mark.
  QTest::mouseClick(surface, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(control_.Viewer().MarkExists());
}

TEST_F(ViewerTest, AMarkDraggedOutsideKeepsScrollingUntilTheButtonIsReleased) {
  control_.SetFileName(QString::fromStdString(ThreePages()));
  QWidget* surface = control_.viewport();
  QTest::mousePress(surface, Qt::LeftButton, {}, QPoint(10, 10));
  QTest::mouseMove(surface, QPoint(50, surface->height() + 40));  // more than 20 pixels below
  // Measured after the pointer has left the viewport, so only the timer-driven scrolling is
  // counted.
  const int start = control_.Viewer().ScrollPosition().y();
  QTest::qWait(180);
  const int scrolled = control_.Viewer().ScrollPosition().y() - start;
  EXPECT_GE(scrolled, 16 * 2);  // two steps each 50 ms
  QTest::mouseRelease(surface, Qt::LeftButton, {}, QPoint(50, surface->height() + 40));
  // Once the button is released the timer stops, and the position must not change during the next
  // wait.
  const int after = control_.Viewer().ScrollPosition().y();
  QTest::qWait(120);
  EXPECT_EQ(control_.Viewer().ScrollPosition().y(), after);
  const QRect mark = control_.Viewer().Mark();
  // The bottom of the mark follows the pointer in page coordinates, scroll plus viewport height
  // plus 40, capped at the page's 600 rows.
  EXPECT_EQ(mark.y() + mark.height(), std::min(600, after + surface->height() + 40));
}

TEST_F(ViewerTest, DamagedFilesSayWhatIsWrongAndShowWhatCanBeRead) {
  const std::string good = ThreePages();
  control_.SetFileName(QString::fromStdString(good));

  // Not a fax file, or no file at all: refused, and the fax shown stays.
  WriteAll(Path("letter.txt"), {'D', 'e', 'a', 'r', ' ', 's', 'i', 'r'});
  // A text file is a bad format, while a missing path and a folder both count as not found; none
  // of these replaces the fax already shown.
  EXPECT_EQ(control_.Viewer().SetFile(Path("letter.txt")), ecFaxBadFormat);
  EXPECT_EQ(control_.Viewer().SetFile(Path("nowhere.apf")), ecFileNotFound);
  EXPECT_EQ(control_.Viewer().SetFile(dir_.string()), ecFileNotFound);
  EXPECT_EQ(control_.PageCount(), 3u);
  EXPECT_TRUE(*control_.Viewer().CurrentBitmap() == NumberedPage(1));

  // The last page cut off in the middle: the rows that arrived, with a note.
  auto bytes = ReadAll(good);
  // Cutting off the last sixth of the file leaves page 3 with only part of its data. The viewer
  // shows the rows that did decode, more than 50 and fewer than 600, and a note.
  WriteAll(Path("cut.apf"), std::vector<std::uint8_t>(bytes.begin(), bytes.end() - std::ptrdiff_t(bytes.size() / 6)));
  control_.SetFileName(QString::fromStdString(Path("cut.apf")));
  control_.LastPage();
  ASSERT_NE(control_.Viewer().CurrentBitmap(), nullptr);
  EXPECT_GT(control_.Viewer().CurrentBitmap()->Height(), 50);
  EXPECT_LT(control_.Viewer().CurrentBitmap()->Height(), 600);
  EXPECT_FALSE(control_.Viewer().PageNote().isEmpty());

  // A header that counts pages the file does not have: the missing one is reported, the
  // others still show.
  bytes[32] = 5;  // PageCount
  WriteAll(Path("short.apf"), bytes);
  errors_.clear();
  // With the header claiming five pages, opening page 4, which has no data, gives exactly one
  // negative error through OnViewerError, no bitmap and a note; page 3 still decodes in full.
  control_.SetFileName(QString::fromStdString(Path("short.apf")));
  EXPECT_EQ(control_.PageCount(), 5u);
  control_.SetActivePage(4);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_LT(errors_[0], 0);
  EXPECT_EQ(control_.Viewer().CurrentBitmap(), nullptr);
  EXPECT_FALSE(control_.Viewer().PageNote().isEmpty());
  control_.SetActivePage(3);
  EXPECT_TRUE(*control_.Viewer().CurrentBitmap() == NumberedPage(3));

  // Nothing but the header.
  bytes.resize(kApfFileHeaderSize);
  // A file with only a header and a count of zero opens with no pages, active page 0, and turning
  // pages must not throw.
  bytes[32] = 0;
  WriteAll(Path("empty.apf"), bytes);
  control_.SetFileName(QString::fromStdString(Path("empty.apf")));
  EXPECT_EQ(control_.PageCount(), 0u);
  EXPECT_EQ(control_.ActivePage(), 0u);
  control_.NextPage();
  control_.LastPage();
}

// The zoom is the percentage at which the page's width fits the control, rounded down, at most 100
// and at least 5. For example, 825/1728 = 47.7 gives 47 and 1727/1728 gives 99, while a page width
// of 0 gives 100.
TEST(FitZoom, TheWindowOpensAtTheZoomThatShowsTheWholeWidth) {
  const struct {
    int control, page, zoom;
  } cases[] = {{2000, 1728, 100}, {1728, 1728, 100}, {1727, 1728, 99}, {864, 1728, 50},
               {825, 1728, 47},   {40, 1728, 5},     {100, 0, 100}};
  for (const auto& c : cases) EXPECT_EQ(FitZoom(c.control, c.page), c.zoom) << c.control << " / " << c.page;
}

class FaxViewerWindowTest : public ViewerTest {};

TEST_F(FaxViewerWindowTest, ShowsTheFileAtAFittingZoomAndZoomsInSteps) {
  TFaxViewer window;
  window.SetFileName(QString::fromStdString(ThreePages()));
  window.show();
  // The file is loaded through the event loop, so the test waits until the status text shows a
  // page.
  QTRY_VERIFY(window.StatusText().startsWith(QStringLiteral("Page ")));
  EXPECT_EQ(window.StatusText(), "Page 1 of 3");
  // The whole width is seen, and not much less than the window is wide.
  EXPECT_LT(window.Zoom(), 100);
  EXPECT_LE(window.Control().Viewer().DisplayedSize().width(), window.Control().viewport()->width());
  EXPECT_GT(window.Control().Viewer().DisplayedSize().width(), window.Control().viewport()->width() - 40);
  EXPECT_TRUE(window.Button("NextButton")->isVisible());

  window.SetZoom(150);
  EXPECT_TRUE(window.Control().GetScaling());
  // At 150 % the 1728 by 600 page is shown at 2592 by 900.
  EXPECT_EQ(window.Control().Viewer().DisplayedSize(), QSize(1728 * 3 / 2, 600 * 3 / 2));
  EXPECT_TRUE(window.MenuItem("mnuZoom150")->isChecked());
  window.ZoomIn();
  EXPECT_EQ(window.Zoom(), 200);
  // 200 is the highest zoom level and 25 the lowest; zooming past either end does nothing.
  window.ZoomIn();  // no further
  EXPECT_EQ(window.Zoom(), 200);
  window.MenuItem("mnuZoom100")->trigger();
  EXPECT_FALSE(window.Control().GetScaling());
  EXPECT_EQ(window.Control().Viewer().DisplayedSize(), QSize(1728, 600));
  window.SetZoom(25);
  window.ZoomOut();
  EXPECT_EQ(window.Zoom(), 25);

  // Ctrl and the wheel zoom as well.
  QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                    Qt::NoScrollPhase, false);
  // One notch of the wheel (120) with Ctrl held zooms in one level, from 25 to 50.
  QApplication::sendEvent(window.Control().viewport(), &wheel);
  EXPECT_EQ(window.Zoom(), 50);

  // Fitted to the width, and to the whole page: the page fills the room without going past it.
  window.resize(700, 500);
  // The room is the control's size minus its frame on both sides, which is the space the page may
  // fill.
  const QSize room = window.Control().size() - QSize(2, 2) * window.Control().frameWidth();
  window.MenuItem("mnuFitWidth")->trigger();
  const QSize wide = window.Control().Viewer().DisplayedSize();
  EXPECT_LE(wide.width(), room.width());
  EXPECT_GT(wide.width(), room.width() - 40);
  window.MenuItem("mnuFitPage")->trigger();
  const QSize whole = window.Control().Viewer().DisplayedSize();
  EXPECT_LE(whole.width(), room.width());
  EXPECT_LE(whole.height(), room.height());
  // When fitted to the whole page, at least one side of the page comes within 20 pixels of the
  // room.
  EXPECT_TRUE(whole.width() > room.width() - 20 || whole.height() > room.height() - 20);
  // Ctrl+plus and Ctrl+minus go on from there to the next level either way.
  const int fitted = window.Zoom();
  // The key shortcuts only reach the control when its window is active and the control has focus.
  QApplication::setActiveWindow(&window);
  window.Control().setFocus();
  QTest::keyClick(&window.Control(), Qt::Key_Plus, Qt::ControlModifier);
  const int in = window.Zoom();
  EXPECT_GT(in, fitted);
  // From a fitted zoom that need not be a level, Ctrl+plus has to land on one of the fixed zoom
  // levels.
  EXPECT_NE(std::find(std::begin(TFaxViewer::kZoomLevels), std::end(TFaxViewer::kZoomLevels), in),
            std::end(TFaxViewer::kZoomLevels));
  QTest::keyClick(&window.Control(), Qt::Key_Minus, Qt::ControlModifier);
  EXPECT_LT(window.Zoom(), in);
  window.FitWidth();
  const int fittedWidth = window.Zoom();
  QWheelEvent out(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::ControlModifier,
                  Qt::NoScrollPhase, false);
  // The wheel turned the other way with Ctrl held zooms out from the width-fitted zoom.
  QApplication::sendEvent(window.Control().viewport(), &out);
  EXPECT_LT(window.Zoom(), fittedWidth);

  window.MenuItem("mnuRotate180")->trigger();
  EXPECT_EQ(window.Control().Rotation(), 2);
  EXPECT_FALSE(window.MenuItem("mnuRotate0")->isChecked());
  window.Control().NextPage();
  EXPECT_EQ(window.StatusText(), "Page 2 of 3");
}

TEST_F(FaxViewerWindowTest, AFileThatCannotBeOpenedSaysSoAndLeavesNoPageShown) {
  WriteAll(Path("letter.txt"), {'D', 'e', 'a', 'r'});
  TFaxViewer window;
  window.SetFileName(QString::fromStdString(Path("letter.txt")));
  QString message;
  QTimer answer;
  // The error box is modal and would block the test, so a timer checks every 10 ms for it, stores
  // its text and accepts it.
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      message = box->text();
      box->accept();
    }
  });
  answer.start(10);
  window.show();
  // After the failed open the status says no file is loaded and the Next button is hidden.
  QTRY_COMPARE(window.StatusText(), QStringLiteral("No file loaded"));
  EXPECT_TRUE(message.startsWith("Error opening fax file")) << message.toStdString();
  EXPECT_FALSE(window.Button("NextButton")->isVisible());
}

}  // namespace
}  // namespace quillon
