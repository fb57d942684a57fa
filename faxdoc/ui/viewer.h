// The fax viewer: TViewer holds the pages of one APF file and does all drawing and input of
// the window it is bound to; TCustomFaxViewerControl / TFaxViewerControl is the control that
// publishes its properties and events. The control reaches TViewer by direct calls where the
// operations were once window messages; each returns 0 or an error code.
#pragma once

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "errors/errors.h"
#include "faxdoc/mono_bitmap.h"
#include "faxdoc/unpacker.h"

namespace quillon {

// A copy of the bitmap turned by the given number of quarter turns clockwise (0 to 3): each
// source row becomes a column, the top row the rightmost one.
MonoBitmap RotateQuarterTurns(const MonoBitmap& source, int turns);

// The rows of one page, as far as they can be read. Returns 0, or the error that ended the
// page; the rows read before an error stand in `bitmap` (empty when there were none).
int UnpackViewerPage(TFaxUnpackEngine& engine, const std::string& fileName, unsigned page, MonoBitmap& bitmap,
                     std::uint16_t& pageFlags);

class TViewer {
 public:
  // Bound to the window it draws into and takes input from (the control's viewport).
  TViewer(QAbstractScrollArea& window);
  ~TViewer();
  TViewer(const TViewer&) = delete;
  TViewer& operator=(const TViewer&) = delete;

  // The operations.
  int SetFile(const std::string& fileName);
  void SetFG(QColor colour);
  void SetBG(QColor colour);
  int SetScale(unsigned horizMult, unsigned horizDiv, unsigned vertMult, unsigned vertDiv);
  void SetScroll(unsigned horiz, unsigned vert);
  int SelectAll();
  int Select(QRect rect);
  int Copy();
  int SetWhitespace(unsigned from, unsigned to);
  // Page n as a bitmap (1 black): the one held, or one unpacked anew; empty past the end or on
  // an error, which is also notified.
  MonoBitmap GetBitmap(unsigned page);
  unsigned NumPages() const { return fileName_.empty() ? 0 : unsigned(pages_.size()); }
  unsigned CurPage() const { return fileName_.empty() ? 0 : curPage_; }
  void StartUpdate() { updating_ = true; }
  int EndUpdate();
  int GotoPage(unsigned page);
  int SetRotation(int rotation);
  void SetAutoScale(TAutoScaleMode mode);
  QRect PageDim() const;
  int SetLoadWholeFax(bool on);
  void SetBusyCursor(Qt::CursorShape cursor) { busyCursor_ = cursor; }
  std::uint16_t PageFlags() const { return pageFlags_; }

  // State for the control and its tests.
  const std::string& FileName() const { return fileName_; }
  int Rotation() const { return rotation_; }
  QSize DisplayedSize() const { return QSize(displayWidth_, displayHeight_); }
  // Displayed pixels per page pixel.
  double ScaleX() const { return double(horizMult_) / horizDiv_; }
  double ScaleY() const { return double(vertMult_) / vertDiv_; }
  bool MarkExists() const { return markExists_; }
  QRect Mark() const;
  QPoint ScrollPosition() const;
  // Whether page n (from 1) holds a bitmap now.
  bool PageLoaded(unsigned page) const;
  // The current page's bitmap as displayed at 1:1 (after rotation); null without one.
  const MonoBitmap* CurrentBitmap() const;
  // What went wrong with the current page, "" when it was read whole.
  const QString& PageNote() const { return pageNote_; }

  // Notifications to the control.
  std::function<void(unsigned page)> PageChanged;
  std::function<void(int code)> Error;

  // Window events.
  void Paint(QPainter& painter, const QRect& exposed);
  bool KeyPress(int key, Qt::KeyboardModifiers modifiers);
  void MousePress(QPoint client);
  void MouseMove(QPoint client);
  void MouseRelease(QPoint client);
  void Resized();
  void Scrolled();

 private:
  struct Page {
    int width = 0;
    int height = 0;
    std::unique_ptr<MonoBitmap> bitmap;
  };

  void FreePages();
  int LoadPage(unsigned page);  // unpacks and rotates one page into the table
  void InitPage();
  void UpdateScrollBars();
  void ScrollTo(int x, int y);
  void ScrollBy(int dx, int dy);
  void InvalidateImages();
  const QImage& DisplayImage();
  QPoint PagePoint(QPoint client) const;
  void ExtendMark(QPoint client);
  void AutoScroll();
  void ReleaseMouse();
  void Notify(int code);
  bool Unscaled() const { return horizMult_ == horizDiv_ && vertMult_ == vertDiv_; }

  QAbstractScrollArea& window_;
  TFaxUnpackEngine unpacker_;
  std::vector<Page> pages_;
  bool loadWholeFax_ = false;
  Qt::CursorShape busyCursor_ = Qt::ArrowCursor;
  QColor fg_ = Qt::black;
  QColor bg_ = Qt::white;
  int displayWidth_ = 0, displayHeight_ = 0;
  int horizStep_ = 8, vertStep_ = 8;
  unsigned curPage_ = 0;
  unsigned horizMult_ = 1, horizDiv_ = 1, vertMult_ = 1, vertDiv_ = 1;
  int rotation_ = 0;
  bool markExists_ = false;
  QPoint markStart_, markEnd_;  // opposite corners in displayed page coordinates
  bool marking_ = false;
  QTimer autoScroll_;
  QPoint lastPointer_;
  std::string fileName_;
  bool updating_ = false;
  std::uint16_t pageFlags_ = 0;
  QString pageNote_;
  // What reaches the screen: the page in the window's colours at 1:1, and, for a reduction, at
  // the displayed size (built by the stretch that keeps thin strokes).
  QImage pageImage_;
  QImage reducedImage_;
};

class TCustomFaxViewerControl;
using TViewerFileDropEvent = std::function<void(TCustomFaxViewerControl& sender, const QString& fileName)>;
using TViewerErrorEvent = std::function<void(TCustomFaxViewerControl& sender, int errorCode)>;
using TNotifyEvent = std::function<void(TCustomFaxViewerControl& sender)>;

class TCustomFaxViewerControl : public QAbstractScrollArea, public TComponent {
  Q_OBJECT
 public:
  explicit TCustomFaxViewerControl(QWidget* parent = nullptr);
  ~TCustomFaxViewerControl() override;

  void BeginUpdate();
  void EndUpdate();
  void FirstPage();
  void LastPage();
  void NextPage();
  void PrevPage();
  unsigned ActivePage() const { return viewer_->CurPage(); }
  void SetActivePage(unsigned page);
  unsigned PageCount() const { return viewer_->NumPages(); }
  int PageWidth() const;
  int Rotation() const { return rotation_; }
  void SetRotation(int rotation);
  void SelectAll();
  void Select(QRect rect);
  void CopyToClipboard();
  MonoBitmap GetBitmap(unsigned page) { return viewer_->GetBitmap(page); }
  std::uint16_t PageFlags() const { return viewer_->PageFlags(); }
  QRect PageDim() const { return viewer_->PageDim(); }

  TViewer& Viewer() { return *viewer_; }

 signals:
  // Ctrl and the wheel: steps in (positive) or out (negative).
  void zoomRequested(int steps);

 protected:
  // Properties; setters push a change to the viewer and raise the exception of a failure.
  bool GetScaling() const { return scaling_; }
  void SetScaling(bool on);
  unsigned GetHorizMult() const { return horizMult_; }
  void SetHorizMult(unsigned value);
  unsigned GetHorizDiv() const { return horizDiv_; }
  void SetHorizDiv(unsigned value);
  unsigned GetVertMult() const { return vertMult_; }
  void SetVertMult(unsigned value);
  unsigned GetVertDiv() const { return vertDiv_; }
  void SetVertDiv(unsigned value);
  QColor GetFGColor() const { return fg_; }
  void SetFGColor(QColor colour);
  QColor GetBGColor() const { return bg_; }
  void SetBGColor(QColor colour);
  TAutoScaleMode GetAutoScaleMode() const { return autoScaleMode_; }
  void SetAutoScaleMode(TAutoScaleMode mode);
  bool GetWhitespaceCompression() const { return whitespaceCompression_; }
  void SetWhitespaceCompression(bool on);
  unsigned GetWhitespaceFrom() const { return whitespaceFrom_; }
  void SetWhitespaceFrom(unsigned lines);
  unsigned GetWhitespaceTo() const { return whitespaceTo_; }
  void SetWhitespaceTo(unsigned lines);
  unsigned GetHorizScroll() const { return horizScroll_; }
  void SetHorizScroll(unsigned pixels);
  unsigned GetVertScroll() const { return vertScroll_; }
  void SetVertScroll(unsigned pixels);
  bool GetAcceptDragged() const { return true; }
  void SetAcceptDragged(bool) {}  // dropped files are always taken at run time
  bool GetLoadWholeFax() const { return loadWholeFax_; }
  void SetLoadWholeFax(bool on);
  Qt::CursorShape GetBusyCursor() const { return busyCursor_; }
  void SetBusyCursor(Qt::CursorShape cursor);
  const QString& GetFileName() const { return fileName_; }
  void SetFileName(const QString& name);
  bool GetBorderStyleSingle() const { return frameShape() != QFrame::NoFrame; }
  void SetBorderStyleSingle(bool single) { setFrameShape(single ? QFrame::StyledPanel : QFrame::NoFrame); }

  TViewerFileDropEvent onDropFile_;
  TNotifyEvent onPageChange_;
  TViewerErrorEvent onViewerError_;

  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void ApplyScale();
  int Check(int code) const { return CheckException(this, code); }

  std::unique_ptr<TViewer> viewer_;
  bool scaling_ = false;
  unsigned horizMult_ = 1, horizDiv_ = 1, vertMult_ = 1, vertDiv_ = 1;
  QColor fg_ = Qt::black;
  QColor bg_ = Qt::white;
  TAutoScaleMode autoScaleMode_ = asDoubleHeight;
  bool whitespaceCompression_ = false;
  unsigned whitespaceFrom_ = 0, whitespaceTo_ = 0;
  unsigned horizScroll_ = 8, vertScroll_ = 8;
  bool loadWholeFax_ = false;
  Qt::CursorShape busyCursor_ = Qt::ArrowCursor;
  QString fileName_;
  int rotation_ = 0;
  int wheelZoom_ = 0;  // eighths of a degree not yet turned into zoom steps
};

class TFaxViewerControl : public TCustomFaxViewerControl {
  Q_OBJECT
 public:
  using TCustomFaxViewerControl::TCustomFaxViewerControl;
  using TCustomFaxViewerControl::GetAcceptDragged;
  using TCustomFaxViewerControl::GetAutoScaleMode;
  using TCustomFaxViewerControl::GetBGColor;
  using TCustomFaxViewerControl::GetBorderStyleSingle;
  using TCustomFaxViewerControl::GetBusyCursor;
  using TCustomFaxViewerControl::GetFGColor;
  using TCustomFaxViewerControl::GetFileName;
  using TCustomFaxViewerControl::GetHorizDiv;
  using TCustomFaxViewerControl::GetHorizMult;
  using TCustomFaxViewerControl::GetHorizScroll;
  using TCustomFaxViewerControl::GetLoadWholeFax;
  using TCustomFaxViewerControl::GetScaling;
  using TCustomFaxViewerControl::GetVertDiv;
  using TCustomFaxViewerControl::GetVertMult;
  using TCustomFaxViewerControl::GetVertScroll;
  using TCustomFaxViewerControl::GetWhitespaceCompression;
  using TCustomFaxViewerControl::GetWhitespaceFrom;
  using TCustomFaxViewerControl::GetWhitespaceTo;
  using TCustomFaxViewerControl::SetAcceptDragged;
  using TCustomFaxViewerControl::SetAutoScaleMode;
  using TCustomFaxViewerControl::SetBGColor;
  using TCustomFaxViewerControl::SetBorderStyleSingle;
  using TCustomFaxViewerControl::SetBusyCursor;
  using TCustomFaxViewerControl::SetFGColor;
  using TCustomFaxViewerControl::SetFileName;
  using TCustomFaxViewerControl::SetHorizDiv;
  using TCustomFaxViewerControl::SetHorizMult;
  using TCustomFaxViewerControl::SetHorizScroll;
  using TCustomFaxViewerControl::SetLoadWholeFax;
  using TCustomFaxViewerControl::SetScaling;
  using TCustomFaxViewerControl::SetVertDiv;
  using TCustomFaxViewerControl::SetVertMult;
  using TCustomFaxViewerControl::SetVertScroll;
  using TCustomFaxViewerControl::SetWhitespaceCompression;
  using TCustomFaxViewerControl::SetWhitespaceFrom;
  using TCustomFaxViewerControl::SetWhitespaceTo;

  TViewerFileDropEvent& OnDropFile() { return onDropFile_; }
  TNotifyEvent& OnPageChange() { return onPageChange_; }
  TViewerErrorEvent& OnViewerError() { return onViewerError_; }
};

}  // namespace quillon
