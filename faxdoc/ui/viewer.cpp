/*
 * Shows a fax file page by page inside a scroll area. TCustomFaxViewerControl is the widget: it
 * keeps the settings set from outside, passes them to the TViewer it owns, and routes paint, key,
 * mouse, wheel, resize and drop events into it. TViewer keeps one Page entry per page of the file.
 * It unpacks a page into a monochrome bitmap when the page is first shown, or every page at once
 * when whole-fax loading is on, and rotates it to the current rotation. It then scales it for
 * display by the mult/div ratios and caches the rendered image until a colour, scale, page or
 * rotation change drops it. Marks are kept in display coordinates and mapped back to page pixels
 * for copying, and errors come back as codes, some also reported through TViewer's Error callback.
 */
#include "faxdoc/ui/viewer.h"

#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>

#include "errors/messages.h"
#include "faxdoc/apf_file.h"

namespace quillon {

namespace {

// One page load at a time in the whole program: messages processed while a page unpacks must
// not start another.
bool g_loadingPage = false;

// The destructor clears the flag, so it is reset even when the guarded scope is left by an
// exception; GotoPage returns 0 without moving while it is set.
class LoadGuard {
 public:
  LoadGuard() { g_loadingPage = true; }
  ~LoadGuard() { g_loadingPage = false; }
};

// Restores the cursor on every way out of the scope, including LoadPage's early returns.
class BusyCursor {
 public:
  explicit BusyCursor(Qt::CursorShape shape) { QApplication::setOverrideCursor(QCursor(shape)); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

// Collects the rows of a page (1 black) as far as they come.
class RowCollector : public UnpackOutput {
 public:
  // Bytes per row, rounded up to whole bytes: width 1728 gives 216, width 10 gives 2.
  explicit RowCollector(int width) : width_(width), stride_(std::size_t(width + 7) / 8) {}

  // Only data lines are stored, not the starting and ending calls. Each row gets a zero-filled
  // slot of exactly stride bytes, so a longer line is cut, a shorter one is padded with white, and
  // a null line is all white. Running out of memory is returned to the unpacker as ecOutOfMemory
  // instead of thrown, and the rows already stored are kept.
  int OutputLine(bool starting, bool ending, const std::uint8_t* data, std::size_t length, unsigned) override {
    if (starting || ending) return 0;
    try {
      const std::size_t at = bits_.size();
      bits_.resize(at + stride_, 0);
      if (data) std::memcpy(bits_.data() + at, data, std::min(length, stride_));
      ++rows_;
      return 0;
    } catch (const std::bad_alloc&) {
      return ecOutOfMemory;
    }
  }

  // Copies stride bytes of each stored row into a width_ by rows_ bitmap, then empties the
  // collector, so a second Take starts from nothing.
  MonoBitmap Take() {
    MonoBitmap bitmap(width_, rows_);
    for (int y = 0; y < rows_; ++y) std::memcpy(bitmap.Row(y), bits_.data() + std::size_t(y) * stride_, stride_);
    bits_.clear();
    rows_ = 0;
    return bitmap;
  }
  int Rows() const { return rows_; }

 private:
  int width_;
  std::size_t stride_;
  std::vector<std::uint8_t> bits_;
  int rows_ = 0;
};

// Sets code only when it returns false: a missing path or a directory gives ecFileNotFound; a file
// too short to hold the signature, or one that differs from it, gives ecFaxBadFormat.
bool FileIsApf(const std::string& fileName, int& code) {
  struct stat info {};
  if (::stat(fileName.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    code = ecFileNotFound;
    return false;
  }
  char signature[sizeof kApfSignature] = {};
  std::ifstream in(fileName, std::ios::binary);
  in.read(signature, sizeof signature);
  if (!in || std::memcmp(signature, kApfSignature, sizeof signature) != 0) {
    code = ecFaxBadFormat;
    return false;
  }
  return true;
}

}  // namespace

// Turns are reduced to 0..3, so -1 acts as 3 and 5 as 1, and 1 is clockwise. Zero returns a copy,
// and a half turn keeps the size and maps (x,y) to (w-1-x, h-1-y). Quarter turns swap width and
// height: for w=3, h=2 clockwise, pixel (0,0) lands in column 1, row 0 of the 2-wide, 3-high
// result.
MonoBitmap RotateQuarterTurns(const MonoBitmap& source, int turns) {
  turns = ((turns % 4) + 4) % 4;
  if (turns == 0) return source;
  const int w = source.Width(), h = source.Height();
  if (turns == 2) {
    MonoBitmap out(w, h);
    for (int y = 0; y < h; ++y) {
      const std::uint8_t* row = source.Row(y);
      for (int x = 0; x < w; ++x) {
        if ((row[x >> 3] >> (7 - (x & 7))) & 1) out.SetPixel(w - 1 - x, h - 1 - y, true);
      }
    }
    return out;
  }
  MonoBitmap out(h, w);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = source.Row(y);
    // Clockwise the top row becomes the rightmost column; anticlockwise the leftmost.
    const int column = turns == 1 ? h - 1 - y : y;
    // Whole zero bytes are skipped, and the padding bits past w in the last byte are never copied.
    for (int xb = 0; xb < (w + 7) / 8; ++xb) {
      const std::uint8_t byte = row[xb];
      if (byte == 0) continue;
      for (int bit = 0; bit < 8; ++bit) {
        const int x = xb * 8 + bit;
        if (x >= w || !((byte >> (7 - bit)) & 1)) continue;
        out.SetPixel(column, turns == 1 ? x : w - 1 - x, true);
      }
    }
  }
  return out;
}

// Clears bitmap first, so a failure before unpacking leaves it empty. The reader is closed when
// its block ends, before the engine opens the file again. A normal-resolution page is halved when
// kAutoHalfWidth is on, e.g. 1728 to 864, so the collector's rows use the halved width. The
// engine's code is returned even when some rows were collected, so a caller can show a partial
// page alongside a nonzero code; running out of memory in Take replaces that code.
int UnpackViewerPage(TFaxUnpackEngine& engine, const std::string& fileName, unsigned page, MonoBitmap& bitmap,
                     std::uint16_t& pageFlags) {
  bitmap = MonoBitmap();
  TPageHeaderRec header;
  {
    ApfReader reader;
    if (int rc = reader.Open(fileName)) return rc;
    if (int rc = reader.FindPage(page, header)) return rc;
  }
  pageFlags = header.PageFlags;
  int width = header.Width();
  if (!header.HighRes() && (engine.Options() & TFaxUnpackEngine::kAutoHalfWidth)) width /= 2;
  RowCollector rows(width);
  const int rc = engine.UnpackPage(fileName, page, rows);
  try {
    bitmap = rows.Take();
  } catch (const std::bad_alloc&) {
    return ecOutOfMemory;
  }
  return rc;
}

// --- TViewer ----------------------------------------------------------------------------------

TViewer::TViewer(QAbstractScrollArea& window) : window_(window) {
  // Double height is the starting unpack option; the control's constructor replaces it with its
  // own mode. The 50 ms timer drives AutoScroll while a mark is dragged outside the viewport.
  unpacker_.SetOptions(TFaxUnpackEngine::kAutoDoubleHeight);
  autoScroll_.setInterval(50);
  QObject::connect(&autoScroll_, &QTimer::timeout, &window_, [this] { AutoScroll(); });
}

// Ends any drag and mouse grab before the pages go away.
TViewer::~TViewer() {
  ReleaseMouse();
  FreePages();
}

// Keeps the entries and their stored width and height, dropping only the bitmaps; the cached
// images were built from them, so they go too.
void TViewer::FreePages() {
  for (Page& page : pages_) page.bitmap.reset();
  InvalidateImages();
}

void TViewer::InvalidateImages() {
  pageImage_ = QImage();
  reducedImage_ = QImage();
}

void TViewer::Notify(int code) {
  if (Error) Error(code);
}

// An empty name closes the file and clears the display. Any other name is checked as a readable
// APF file before anything changes, so a bad file leaves the shown one in place. Rotation and
// scale go back to none. With whole-fax loading, the first page that yields no bitmap frees every
// page and stops the preload; InitPage then loads the current page alone.
int TViewer::SetFile(const std::string& fileName) {
  if (fileName.empty()) {
    FreePages();
    pages_.clear();
    fileName_.clear();
    curPage_ = 0;
    displayWidth_ = displayHeight_ = 0;
    markExists_ = false;
    pageNote_.clear();
    UpdateScrollBars();
    window_.viewport()->update();
    return 0;
  }
  int code = 0;
  if (!FileIsApf(fileName, code)) return code;
  ApfReader reader;
  if (int rc = reader.Open(fileName)) return rc;

  FreePages();
  pages_.clear();
  fileName_ = fileName;
  window_.viewport()->update();
  try {
    pages_.resize(reader.Header().PageCount);
  } catch (const std::bad_alloc&) {
    fileName_.clear();
    return ecOutOfMemory;
  }
  // A file with no pages gets page 0, which InitPage shows as nothing.
  curPage_ = pages_.empty() ? 0 : 1;
  rotation_ = 0;
  horizMult_ = horizDiv_ = vertMult_ = vertDiv_ = 1;
  if (loadWholeFax_) {
    for (unsigned page = 1; page <= pages_.size(); ++page) {
      if (int rc = LoadPage(page); rc && !pages_[page - 1].bitmap) {
        FreePages();
        break;
      }
    }
  }
  InitPage();
  return 0;
}

// Sets pageNote_ for every outcome. No rows at all is an error, reported as bad format when the
// engine gave no code. Some rows with an error still returns 0, so the partial page is kept and
// shown. Every bitmap is rotated to rotation_ as it is loaded, so all loaded pages share one
// rotation. pageFlags_ holds the flags of the last page loaded.
int TViewer::LoadPage(unsigned page) {
  BusyCursor busy(busyCursor_);
  MonoBitmap bitmap;
  const int rc = UnpackViewerPage(unpacker_, fileName_, page, bitmap, pageFlags_);
  if (bitmap.Empty()) {
    pageNote_ = QStringLiteral("This page cannot be read: %1").arg(QString::fromStdString(ErrorMsg(rc ? rc : ecFaxBadFormat)));
    return rc ? rc : ecFaxBadFormat;
  }
  // The rows before an error are shown, with a word about the rest.
  pageNote_ = rc ? QStringLiteral("Only part of this page could be read: %1").arg(QString::fromStdString(ErrorMsg(rc)))
                 : QString();
  try {
    Page& entry = pages_[page - 1];
    entry.bitmap = std::make_unique<MonoBitmap>(RotateQuarterTurns(bitmap, rotation_));
    entry.width = entry.bitmap->Width();
    entry.height = entry.bitmap->Height();
  } catch (const std::bad_alloc&) {
    return ecOutOfMemory;
  }
  return 0;
}

// No file or an out-of-range page shows nothing. Otherwise, without whole-fax loading, every other
// bitmap is freed before the current page loads, so at most one is kept. A failed load frees all
// pages, zeroes the page size and reports the code through Error. Each page change also scrolls to
// the top left, clears the mark, ends any drag and calls PageChanged.
void TViewer::InitPage() {
  if (fileName_.empty() || curPage_ == 0 || curPage_ > pages_.size()) {
    displayWidth_ = displayHeight_ = 0;
    UpdateScrollBars();
    window_.viewport()->update();
    return;
  }
  InvalidateImages();
  Page& page = pages_[curPage_ - 1];
  if (!page.bitmap) {
    LoadGuard guard;
    if (!loadWholeFax_) {
      for (Page& other : pages_) other.bitmap.reset();
    }
    if (int rc = LoadPage(curPage_)) {
      FreePages();
      page.width = page.height = 0;
      Notify(rc);
    }
  }
  window_.horizontalScrollBar()->setValue(0);
  window_.verticalScrollBar()->setValue(0);
  // Widened to 64 bits before multiplying: width 1728 at 1/2 gives 864, at 3/2 gives 2592.
  displayWidth_ = int(std::uint64_t(page.width) * horizMult_ / horizDiv_);
  displayHeight_ = int(std::uint64_t(page.height) * vertMult_ / vertDiv_);
  markExists_ = false;
  ReleaseMouse();
  UpdateScrollBars();
  window_.viewport()->update();
  if (PageChanged) PageChanged(curPage_);
}

// The cached images hold the old colour, so they are dropped and rebuilt on the next paint.
void TViewer::SetFG(QColor colour) {
  fg_ = colour;
  InvalidateImages();
  window_.viewport()->update();
}

void TViewer::SetBG(QColor colour) {
  bg_ = colour;
  InvalidateImages();
  window_.viewport()->update();
}

// Zero is rejected for every factor. Equal factors become 1/1, so 2/2 counts as no change from
// 1/1. The page is laid out again only when something changed, a file is open, and no StartUpdate
// is pending; EndUpdate lays it out then.
int TViewer::SetScale(unsigned horizMult, unsigned horizDiv, unsigned vertMult, unsigned vertDiv) {
  if (horizMult == 0 || horizDiv == 0 || vertMult == 0 || vertDiv == 0) return ecBadArgument;
  if (horizMult == horizDiv) horizMult = horizDiv = 1;
  if (vertMult == vertDiv) vertMult = vertDiv = 1;
  const bool changed = horizMult != horizMult_ || horizDiv != horizDiv_ || vertMult != vertMult_ || vertDiv != vertDiv_;
  horizMult_ = horizMult;
  horizDiv_ = horizDiv;
  vertMult_ = vertMult;
  vertDiv_ = vertDiv;
  if (!fileName_.empty() && changed && !updating_) InitPage();
  return 0;
}

// Zero leaves that step as it was.
void TViewer::SetScroll(unsigned horiz, unsigned vert) {
  if (horiz) horizStep_ = int(horiz);
  if (vert) vertStep_ = int(vert);
  UpdateScrollBars();
}

// The mark covers the whole display area, in display coordinates.
int TViewer::SelectAll() {
  if (!CurrentBitmap()) return ecNoImageLoaded;
  markStart_ = QPoint(0, 0);
  markEnd_ = QPoint(displayWidth_, displayHeight_);
  markExists_ = true;
  window_.viewport()->update();
  return 0;
}

// The rectangle is normalised and clipped to the display: (-10,-10, 50×50) on a 100×100 page gives
// (0,0, 40×40). One that misses the page leaves no mark.
int TViewer::Select(QRect rect) {
  if (!CurrentBitmap()) return ecNoImageLoaded;
  const QRect clipped = rect.normalized().intersected(QRect(0, 0, displayWidth_, displayHeight_));
  markStart_ = clipped.topLeft();
  markEnd_ = clipped.topLeft() + QPoint(clipped.width(), clipped.height());
  markExists_ = !clipped.isEmpty();
  window_.viewport()->update();
  return 0;
}

// The mark is mapped back to page pixels: at a horizontal scale of 2/1 a mark at x=100, width 51,
// gives x=50, width 25. Each side is at least one pixel and is clipped to the page. A scaled copy
// is stretched back to the mark's size, so the clipboard holds what is on screen. Index 0 is
// background and 1 foreground, matching 1 for black in the bitmap.
int TViewer::Copy() {
  const MonoBitmap* bitmap = CurrentBitmap();
  if (!bitmap) return ecNoImageLoaded;
  if (!markExists_) return ecNoImageBlockMarked;
  const QRect mark = Mark();
  // The page area under the mark, at the page's own size.
  const int sx = int(std::int64_t(mark.x()) * horizDiv_ / horizMult_);
  const int sy = int(std::int64_t(mark.y()) * vertDiv_ / vertMult_);
  const int sw = std::max(1, int(std::int64_t(mark.width()) * horizDiv_ / horizMult_));
  const int sh = std::max(1, int(std::int64_t(mark.height()) * vertDiv_ / vertMult_));
  try {
    MonoBitmap part(std::min(sw, bitmap->Width() - sx), std::min(sh, bitmap->Height() - sy));
    for (int y = 0; y < part.Height(); ++y) {
      for (int x = 0; x < part.Width(); ++x) {
        if (bitmap->Pixel(sx + x, sy + y)) part.SetPixel(x, y, true);
      }
    }
    if (!Unscaled()) part = part.Stretched(mark.width(), mark.height());
    QImage image(part.Width(), part.Height(), QImage::Format_Mono);
    image.setColorTable({bg_.rgb(), fg_.rgb()});
    for (int y = 0; y < part.Height(); ++y) std::memcpy(image.scanLine(y), part.Row(y), part.Stride());
    QApplication::clipboard()->setImage(image);
  } catch (const std::bad_alloc&) {
    return ecOutOfMemory;
  }
  return 0;
}

// Both zero turns compression off, and one zero alone is rejected: (10,2) is taken, (2,10) and
// (0,3) are not. It acts on later unpacks only; pages already loaded keep their rows.
int TViewer::SetWhitespace(unsigned from, unsigned to) {
  // Runs of `from` blank rows become `to` rows: growing them is no compression.
  if ((from == 0) != (to == 0) || to > from) return ecBadArgument;
  unpacker_.SetWhitespace(from, to);
  return 0;
}

// Returns a copy of a loaded page. Otherwise it unpacks the page without caching it, rotated to
// the current rotation, and leaves pageFlags_ alone. A partial page is still returned after its
// code goes through Error.
MonoBitmap TViewer::GetBitmap(unsigned page) {
  if (fileName_.empty() || page == 0 || page > pages_.size()) return {};
  if (const Page& entry = pages_[page - 1]; entry.bitmap) return *entry.bitmap;
  MonoBitmap bitmap;
  std::uint16_t flags = 0;
  const int rc = UnpackViewerPage(unpacker_, fileName_, page, bitmap, flags);
  if (rc) Notify(rc);
  if (bitmap.Empty()) return {};
  return RotateQuarterTurns(bitmap, rotation_);
}

// Lays out the page again, catching up any scale change made while updating.
int TViewer::EndUpdate() {
  updating_ = false;
  if (!fileName_.empty()) InitPage();
  return 0;
}

// While a page is loading the request is dropped and 0 returned. Asking for the current page
// reloads its layout as well.
int TViewer::GotoPage(unsigned page) {
  if (g_loadingPage) return 0;
  if (page == 0 || page > pages_.size()) return ecBadArgument;
  curPage_ = page;
  InitPage();
  return 0;
}

// The rotation is absolute and is stored as a difference from the current one: going from 3 to 1
// turns each loaded page (1-3+4)%4 = 2 quarters. Pages not yet loaded get the new rotation from
// LoadPage. With no file open nothing is stored. If memory runs out, every page is freed, so later
// loads use the new rotation.
int TViewer::SetRotation(int rotation) {
  rotation = ((rotation % 4) + 4) % 4;
  if (fileName_.empty() || rotation == rotation_) return 0;
  const int turns = (rotation - rotation_ + 4) % 4;
  rotation_ = rotation;
  try {
    for (Page& page : pages_) {
      if (!page.bitmap) continue;
      page.bitmap = std::make_unique<MonoBitmap>(RotateQuarterTurns(*page.bitmap, turns));
      page.width = page.bitmap->Width();
      page.height = page.bitmap->Height();
    }
  } catch (const std::bad_alloc&) {
    FreePages();
    Notify(ecOutOfMemory);
    return ecOutOfMemory;
  }
  InitPage();
  return 0;
}

// Clears both auto-scale bits and keeps the other options. At most one bit is set, and any other
// mode sets neither. It takes effect on later unpacks.
void TViewer::SetAutoScale(TAutoScaleMode mode) {
  const unsigned keep = unpacker_.Options() & ~(TFaxUnpackEngine::kAutoDoubleHeight | TFaxUnpackEngine::kAutoHalfWidth);
  unsigned bits = keep;
  if (mode == asDoubleHeight) bits |= TFaxUnpackEngine::kAutoDoubleHeight;
  if (mode == asHalfWidth) bits |= TFaxUnpackEngine::kAutoHalfWidth;
  unpacker_.SetOptions(bits);
}

// Uses inclusive corners: a 1728×1100 page gives (0,0)–(1727,1099).
QRect TViewer::PageDim() const {
  const MonoBitmap* bitmap = CurrentBitmap();
  if (!bitmap) return QRect(0, 0, 0, 0);
  return QRect(QPoint(0, 0), QPoint(bitmap->Width() - 1, bitmap->Height() - 1));
}

// Turning it off frees every page but the current one. Turning it on loads each missing page; the
// first failure frees them all and reloads only the current page.
int TViewer::SetLoadWholeFax(bool on) {
  loadWholeFax_ = on;
  if (fileName_.empty()) return 0;
  if (!on) {
    for (unsigned page = 1; page <= pages_.size(); ++page) {
      if (page != curPage_) pages_[page - 1].bitmap.reset();
    }
    return 0;
  }
  for (unsigned page = 1; page <= pages_.size(); ++page) {
    if (pages_[page - 1].bitmap) continue;
    if (int rc = LoadPage(page); rc) {
      FreePages();
      InitPage();
      return rc;
    }
  }
  return 0;
}

// Orders the corners, so a mark dragged up or left comes out the same as one dragged down or
// right.
QRect TViewer::Mark() const {
  if (!markExists_) return QRect();
  const QPoint topLeft(std::min(markStart_.x(), markEnd_.x()), std::min(markStart_.y(), markEnd_.y()));
  return QRect(topLeft, QSize(std::abs(markEnd_.x() - markStart_.x()), std::abs(markEnd_.y() - markStart_.y())));
}

QPoint TViewer::ScrollPosition() const {
  return QPoint(window_.horizontalScrollBar()->value(), window_.verticalScrollBar()->value());
}

bool TViewer::PageLoaded(unsigned page) const {
  return page >= 1 && page <= pages_.size() && pages_[page - 1].bitmap != nullptr;
}

const MonoBitmap* TViewer::CurrentBitmap() const {
  if (fileName_.empty() || curPage_ == 0 || curPage_ > pages_.size()) return nullptr;
  return pages_[curPage_ - 1].bitmap.get();
}

// Each range is how far the image exceeds the viewport. A page step is at least ten single steps,
// otherwise the viewport less two steps: a 600-pixel-high viewport with step 20 gives max(200,
// 560) = 560.
void TViewer::UpdateScrollBars() {
  const QSize client = window_.viewport()->size();
  QScrollBar* h = window_.horizontalScrollBar();
  QScrollBar* v = window_.verticalScrollBar();
  h->setRange(0, std::max(0, displayWidth_ - client.width()));
  v->setRange(0, std::max(0, displayHeight_ - client.height()));
  h->setSingleStep(horizStep_);
  v->setSingleStep(vertStep_);
  h->setPageStep(std::max(horizStep_ * 10, client.width() - horizStep_ * 2));
  v->setPageStep(std::max(vertStep_ * 10, client.height() - vertStep_ * 2));
}

void TViewer::Resized() { UpdateScrollBars(); }

void TViewer::Scrolled() { window_.viewport()->update(); }

void TViewer::ScrollTo(int x, int y) {
  window_.horizontalScrollBar()->setValue(x);
  window_.verticalScrollBar()->setValue(y);
}

void TViewer::ScrollBy(int dx, int dy) {
  const QPoint at = ScrollPosition();
  ScrollTo(at.x() + dx, at.y() + dy);
}

// Only a reduced scale is stretched here, into its own cache; an enlarged one is stretched by the
// painter. The wrapping QImage shares the bitmap's bits, and convertToFormat makes a separate
// image, so the cache outlives the local stretched bitmap.
const QImage& TViewer::DisplayImage() {
  const MonoBitmap* bitmap = CurrentBitmap();
  static const QImage kNone;
  if (!bitmap || bitmap->Empty()) return kNone;
  const bool reduced = horizMult_ < horizDiv_ || vertMult_ < vertDiv_;
  QImage& image = reduced ? reducedImage_ : pageImage_;
  if (!image.isNull()) return image;
  MonoBitmap stretched;
  const MonoBitmap* source = bitmap;
  if (reduced) {
    stretched = bitmap->Stretched(std::max(1, displayWidth_), std::max(1, displayHeight_));
    source = &stretched;
  }
  QImage mono(source->Bits(), source->Width(), source->Height(), qsizetype(source->Stride()), QImage::Format_Mono);
  mono.setColorTable({bg_.rgb(), fg_.rgb()});
  image = mono.convertToFormat(QImage::Format_RGB32);
  return image;
}

// The background is painted first because the viewport is opaque and not auto-filled. The image is
// drawn at minus the scroll offset, and the mark is XORed with white, which inverts it.
void TViewer::Paint(QPainter& painter, const QRect& exposed) {
  painter.fillRect(exposed, bg_);
  const QImage& image = DisplayImage();
  if (image.isNull()) return;
  const QPoint scroll = ScrollPosition();
  const QRectF target(-scroll.x(), -scroll.y(), displayWidth_, displayHeight_);
  painter.setClipRect(exposed);
  if (image.width() == displayWidth_ && image.height() == displayHeight_) {
    painter.drawImage(target.topLeft(), image);
  } else {
    painter.drawImage(target, image, QRectF(image.rect()));
  }
  if (markExists_) {
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.fillRect(Mark().translated(-scroll), Qt::white);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
}

// Keys are swallowed while a mark is dragged. False means the key was not used, and the control
// then passes it to the base class. Ctrl with PageUp/PageDown scrolls to the top or bottom;
// without Ctrl it changes page. Ctrl with Home/End changes to the first or last page; without Ctrl
// it scrolls to the left or right edge.
bool TViewer::KeyPress(int key, Qt::KeyboardModifiers modifiers) {
  if (marking_) return true;
  const bool ctrl = modifiers & Qt::ControlModifier;
  const QSize client = window_.viewport()->size();
  const QPoint at = ScrollPosition();
  switch (key) {
    case Qt::Key_PageUp:
      if (ctrl) {
        ScrollTo(at.x(), 0);
      } else if (curPage_ > 1) {
        GotoPage(curPage_ - 1);
      }
      return true;
    case Qt::Key_PageDown:
      if (ctrl) {
        ScrollTo(at.x(), displayHeight_ > client.height() ? displayHeight_ - client.height() : 0);
      } else if (curPage_ < pages_.size()) {
        GotoPage(curPage_ + 1);
      }
      return true;
    case Qt::Key_Home:
      if (ctrl) {
        if (!pages_.empty()) GotoPage(1);
      } else {
        ScrollTo(0, at.y());
      }
      return true;
    case Qt::Key_End:
      if (ctrl) {
        if (!pages_.empty()) GotoPage(unsigned(pages_.size()));
      } else {
        ScrollTo(displayWidth_ > client.width() ? displayWidth_ - client.width() : 0, at.y());
      }
      return true;
    case Qt::Key_Left:
      ScrollBy(-horizStep_ * (ctrl ? 10 : 1), 0);
      return true;
    case Qt::Key_Right:
      ScrollBy(horizStep_ * (ctrl ? 10 : 1), 0);
      return true;
    case Qt::Key_Up:
      ScrollBy(0, -vertStep_ * (ctrl ? 10 : 1));
      return true;
    case Qt::Key_Down:
      ScrollBy(0, vertStep_ * (ctrl ? 10 : 1));
      return true;
    default:
      return false;
  }
}

// The upper bound is inclusive, so a mark can reach the far edge of the page.
QPoint TViewer::PagePoint(QPoint client) const {
  const QPoint p = client + ScrollPosition();
  return QPoint(std::clamp(p.x(), 0, displayWidth_), std::clamp(p.y(), 0, displayHeight_));
}

// A press starts a new mark of zero size and grabs the mouse, so moves outside the viewport still
// arrive.
void TViewer::MousePress(QPoint client) {
  if (!CurrentBitmap()) return;
  markExists_ = false;
  markStart_ = markEnd_ = PagePoint(client);
  marking_ = true;
  lastPointer_ = client;
  window_.viewport()->grabMouse();
  window_.viewport()->update();
}

void TViewer::ExtendMark(QPoint client) {
  markEnd_ = PagePoint(client);
  // A mark exists once it covers more than a line.
  markExists_ = markEnd_.x() != markStart_.x() && markEnd_.y() != markStart_.y();
  window_.viewport()->update();
}

// Auto-scroll starts once the pointer leaves the viewport and stops when it comes back.
void TViewer::MouseMove(QPoint client) {
  if (!marking_) return;
  lastPointer_ = client;
  ExtendMark(client);
  const bool outside = !window_.viewport()->rect().contains(client);
  if (outside && !autoScroll_.isActive()) autoScroll_.start();
  if (!outside) autoScroll_.stop();
}

// The step doubles beyond 20 pixels outside: with step 16 and the pointer 30 pixels below, each 50
// ms tick scrolls 32 pixels. The mark is extended after scrolling, so it follows the page.
void TViewer::AutoScroll() {
  if (!marking_) {
    autoScroll_.stop();
    return;
  }
  const QRect client = window_.viewport()->rect();
  auto steps = [](int distance, int step) { return (distance > 20 ? 2 : 1) * step; };
  int dx = 0, dy = 0;
  if (lastPointer_.x() < client.left()) dx = -steps(client.left() - lastPointer_.x(), horizStep_);
  if (lastPointer_.x() > client.right()) dx = steps(lastPointer_.x() - client.right(), horizStep_);
  if (lastPointer_.y() < client.top()) dy = -steps(client.top() - lastPointer_.y(), vertStep_);
  if (lastPointer_.y() > client.bottom()) dy = steps(lastPointer_.y() - client.bottom(), vertStep_);
  ScrollBy(dx, dy);
  ExtendMark(lastPointer_);
}

void TViewer::MouseRelease(QPoint client) {
  if (!marking_) return;
  ExtendMark(client);
  ReleaseMouse();
  window_.viewport()->update();
}

// The mouse is released only when a drag had grabbed it.
void TViewer::ReleaseMouse() {
  autoScroll_.stop();
  if (marking_) window_.viewport()->releaseMouse();
  marking_ = false;
}

// --- The control ------------------------------------------------------------------------------

TCustomFaxViewerControl::TCustomFaxViewerControl(QWidget* parent)
    : QAbstractScrollArea(parent), viewer_(std::make_unique<TViewer>(*this)) {
  // The viewport is opaque and not auto-filled because Paint fills every exposed area itself.
  setObjectName(QStringLiteral("qlViewer"));
  setFrameShape(QFrame::StyledPanel);
  setFocusPolicy(Qt::StrongFocus);
  setAcceptDrops(true);
  viewport()->setAcceptDrops(true);
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // These callbacks pass the viewer's page changes and errors on to the control's handlers, with
  // the control as sender.
  viewer_->PageChanged = [this](unsigned) {
    if (onPageChange_) onPageChange_(*this);
  };
  viewer_->Error = [this](int code) {
    if (onViewerError_) onViewerError_(*this, code);
  };
  // Replaces TViewer's starting double-height option with this control's mode.
  viewer_->SetAutoScale(autoScaleMode_);
}

TCustomFaxViewerControl::~TCustomFaxViewerControl() = default;

void TCustomFaxViewerControl::BeginUpdate() { viewer_->StartUpdate(); }

void TCustomFaxViewerControl::EndUpdate() { Check(viewer_->EndUpdate()); }

// The page buttons do nothing with no file open or when already at the end they move toward.
void TCustomFaxViewerControl::FirstPage() {
  if (fileName_.isEmpty() || ActivePage() <= 1) return;
  SetActivePage(1);
}

void TCustomFaxViewerControl::LastPage() {
  if (fileName_.isEmpty() || ActivePage() >= PageCount()) return;
  SetActivePage(PageCount());
}

void TCustomFaxViewerControl::NextPage() {
  if (fileName_.isEmpty() || ActivePage() >= PageCount()) return;
  SetActivePage(ActivePage() + 1);
}

void TCustomFaxViewerControl::PrevPage() {
  if (fileName_.isEmpty() || ActivePage() <= 1) return;
  SetActivePage(ActivePage() - 1);
}

// Going to the page already shown does nothing.
void TCustomFaxViewerControl::SetActivePage(unsigned page) {
  if (fileName_.isEmpty()) return;
  if (page == 0 || page > PageCount()) Check(ecBadArgument);
  if (page == ActivePage()) return;
  Check(viewer_->GotoPage(page));
}

int TCustomFaxViewerControl::PageWidth() const {
  const MonoBitmap* bitmap = viewer_->CurrentBitmap();
  return bitmap ? bitmap->Width() : 0;
}

// Only 0 to 3 is taken here, unlike TViewer, which reduces any number.
void TCustomFaxViewerControl::SetRotation(int rotation) {
  if (rotation < 0 || rotation > 3) Check(ecBadArgument);
  if (rotation == rotation_) return;
  rotation_ = rotation;
  Check(viewer_->SetRotation(rotation));
}

void TCustomFaxViewerControl::SelectAll() { Check(viewer_->SelectAll()); }

void TCustomFaxViewerControl::Select(QRect rect) { Check(viewer_->Select(rect)); }

void TCustomFaxViewerControl::CopyToClipboard() { Check(viewer_->Copy()); }

// With scaling off the viewer gets 1/1, and the stored factors are kept for when it is turned on
// again.
void TCustomFaxViewerControl::ApplyScale() {
  if (scaling_) {
    Check(viewer_->SetScale(horizMult_, horizDiv_, vertMult_, vertDiv_));
  } else {
    Check(viewer_->SetScale(1, 1, 1, 1));
  }
}

void TCustomFaxViewerControl::SetScaling(bool on) {
  scaling_ = on;
  ApplyScale();
}

// A factor of 0 is ignored.
void TCustomFaxViewerControl::SetHorizMult(unsigned value) {
  if (value == 0) return;
  horizMult_ = value;
  ApplyScale();
}
void TCustomFaxViewerControl::SetHorizDiv(unsigned value) {
  if (value == 0) return;
  horizDiv_ = value;
  ApplyScale();
}
void TCustomFaxViewerControl::SetVertMult(unsigned value) {
  if (value == 0) return;
  vertMult_ = value;
  ApplyScale();
}
void TCustomFaxViewerControl::SetVertDiv(unsigned value) {
  if (value == 0) return;
  vertDiv_ = value;
  ApplyScale();
}

void TCustomFaxViewerControl::SetFGColor(QColor colour) {
  fg_ = colour;
  viewer_->SetFG(colour);
}

void TCustomFaxViewerControl::SetBGColor(QColor colour) {
  bg_ = colour;
  viewer_->SetBG(colour);
}

void TCustomFaxViewerControl::SetAutoScaleMode(TAutoScaleMode mode) {
  autoScaleMode_ = mode;
  viewer_->SetAutoScale(mode);
}

// Turning compression off sends (0,0). The from/to values are stored either way and are sent only
// while compression is on.
void TCustomFaxViewerControl::SetWhitespaceCompression(bool on) {
  whitespaceCompression_ = on;
  Check(on ? viewer_->SetWhitespace(whitespaceFrom_, whitespaceTo_) : viewer_->SetWhitespace(0, 0));
}

void TCustomFaxViewerControl::SetWhitespaceFrom(unsigned lines) {
  whitespaceFrom_ = lines;
  if (whitespaceCompression_) Check(viewer_->SetWhitespace(whitespaceFrom_, whitespaceTo_));
}

void TCustomFaxViewerControl::SetWhitespaceTo(unsigned lines) {
  whitespaceTo_ = lines;
  if (whitespaceCompression_) Check(viewer_->SetWhitespace(whitespaceFrom_, whitespaceTo_));
}

// Zero keeps both the stored and the viewer's step.
void TCustomFaxViewerControl::SetHorizScroll(unsigned pixels) {
  if (pixels) horizScroll_ = pixels;
  viewer_->SetScroll(pixels, 0);
}

void TCustomFaxViewerControl::SetVertScroll(unsigned pixels) {
  if (pixels) vertScroll_ = pixels;
  viewer_->SetScroll(0, pixels);
}

void TCustomFaxViewerControl::SetLoadWholeFax(bool on) {
  loadWholeFax_ = on;
  Check(viewer_->SetLoadWholeFax(on));
}

void TCustomFaxViewerControl::SetBusyCursor(Qt::CursorShape cursor) {
  busyCursor_ = cursor;
  viewer_->SetBusyCursor(cursor);
}

// The same name does nothing. The control's rotation and scale fields go back to none, to match
// what SetFile did inside the viewer.
void TCustomFaxViewerControl::SetFileName(const QString& name) {
  if (name == fileName_) return;
  Check(viewer_->SetFile(name.toStdString()));
  fileName_ = name;
  rotation_ = 0;
  horizMult_ = horizDiv_ = vertMult_ = vertDiv_ = 1;
}

void TCustomFaxViewerControl::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  viewer_->Paint(painter, event->rect());
}

// Copy runs only when there is a mark, so no error comes up. The codes from these keys are ignored
// rather than passed to Check.
void TCustomFaxViewerControl::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    if (viewer_->MarkExists()) viewer_->Copy();
    return;
  }
  if (event->matches(QKeySequence::SelectAll)) {
    viewer_->SelectAll();
    return;
  }
  if (!viewer_->KeyPress(event->key(), event->modifiers())) QAbstractScrollArea::keyPressEvent(event);
}

void TCustomFaxViewerControl::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() == Qt::LeftButton) viewer_->MousePress(event->position().toPoint());
}

void TCustomFaxViewerControl::mouseMoveEvent(QMouseEvent* event) { viewer_->MouseMove(event->position().toPoint()); }

void TCustomFaxViewerControl::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) viewer_->MouseRelease(event->position().toPoint());
}

// 120 units are one notch. Small deltas add up: three of 40 make one step. Division truncates
// toward zero, so -130 gives -1 step and keeps -10.
void TCustomFaxViewerControl::wheelEvent(QWheelEvent* event) {
  if (event->modifiers() & Qt::ControlModifier) {
    wheelZoom_ += event->angleDelta().y();
    const int steps = wheelZoom_ / 120;
    wheelZoom_ -= steps * 120;
    if (steps) emit zoomRequested(steps);
    event->accept();
    return;
  }
  QAbstractScrollArea::wheelEvent(event);
}

void TCustomFaxViewerControl::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  viewer_->Resized();
}

// Only a repaint is needed, since Paint reads the scroll bar values itself.
void TCustomFaxViewerControl::scrollContentsBy(int, int) { viewer_->Scrolled(); }

// Only a drag whose first URL is a local file is accepted.
void TCustomFaxViewerControl::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls() && event->mimeData()->urls().first().isLocalFile()) event->acceptProposedAction();
}

// A failed load goes to the error handler rather than Check and keeps the old file. The drop
// handler is still called when the same file is dropped again.
void TCustomFaxViewerControl::dropEvent(QDropEvent* event) {
  const QList<QUrl> urls = event->mimeData()->urls();
  if (urls.isEmpty() || !urls.first().isLocalFile()) return;
  event->acceptProposedAction();
  const QString name = urls.first().toLocalFile();
  if (name != fileName_) {
    if (int rc = viewer_->SetFile(name.toStdString())) {
      if (onViewerError_) onViewerError_(*this, rc);
      return;
    }
    fileName_ = name;
    rotation_ = 0;
    horizMult_ = horizDiv_ = vertMult_ = vertDiv_ = 1;
  }
  if (onDropFile_) onDropFile_(*this, name);
}

}  // namespace quillon
