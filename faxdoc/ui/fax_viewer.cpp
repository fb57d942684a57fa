/*
 * Modal dialog that shows a fax file in a TFaxViewerControl, with a View menu of zoom levels, fit
 * modes and rotations, page and print buttons, and a status line. The file is loaded when the
 * dialog is first shown, after its size is known, and zoomed to fit the width. zoom_ holds the
 * current zoom, which may be a level of kZoomLevels or a fitted value between levels; zooming in
 * or out and the control's zoom steps move to neighbouring levels. Printing runs through the
 * embedded printer, which uses the dialog's own status component and log. ProgramServices gives
 * optional hooks for help, window placement and lending the hints label.
 */
#include "faxdoc/ui/fax_viewer.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPrinterInfo>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdint>

#include "errors/messages.h"

namespace quillon {

// Example: 800 pixels of room for a 1728-pixel page gives 800*100/1728 = 46. A page that already
// fits stays at 100, and very narrow room stops at 5.
int FitZoom(int controlWidth, int pageWidth) {
  if (pageWidth <= 0 || controlWidth >= pageWidth) return 100;
  // Just as wide as the room: the levels of the menu were either too wide (the page's right side
  // cut off) or far too small to read.
  return std::max(5, int(std::int64_t(controlWidth) * 100 / pageWidth));
}

// One set of hooks for all viewers, created on first use; any hook left empty is skipped.
TFaxViewer::Services& TFaxViewer::ProgramServices() {
  static Services services;
  return services;
}

TFaxViewer::TFaxViewer(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FaxViewer"));
  setWindowTitle(QStringLiteral("Fax Viewer "));
  setModal(true);
  setWindowFlag(Qt::WindowMaximizeButtonHint, true);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* menuBar = new QMenuBar(this);
  QMenu* view = menuBar->addMenu(QStringLiteral("&View"));
  zoomGroup_ = new QActionGroup(this);
  // Each item's data holds its level, so SetZoom can check the item whose level equals the zoom.
  for (int zoom : kZoomLevels) {
    QAction* item = view->addAction(QStringLiteral("%1%").arg(zoom));
    item->setObjectName(QStringLiteral("mnuZoom%1").arg(zoom));
    item->setCheckable(true);
    item->setData(zoom);
    zoomGroup_->addAction(item);
    connect(item, &QAction::triggered, this, [this, zoom] { SetZoom(zoom); });
  }
  view->addSeparator();
  QAction* fitWidth = view->addAction(QStringLiteral("Fit &width"));
  fitWidth->setObjectName(QStringLiteral("mnuFitWidth"));
  connect(fitWidth, &QAction::triggered, this, &TFaxViewer::FitWidth);
  QAction* fitPage = view->addAction(QStringLiteral("Fit &page"));
  fitPage->setObjectName(QStringLiteral("mnuFitPage"));
  connect(fitPage, &QAction::triggered, this, &TFaxViewer::FitPage);
  // Ctrl and plus or minus zoom; Ctrl+= is plus without Shift on most keyboards.
  QAction* zoomInKey = view->addAction(QStringLiteral("Zoom &in"));
  zoomInKey->setObjectName(QStringLiteral("mnuZoomIn"));
  zoomInKey->setShortcuts({QKeySequence::ZoomIn, QKeySequence(Qt::CTRL | Qt::Key_Equal)});
  connect(zoomInKey, &QAction::triggered, this, &TFaxViewer::ZoomIn);
  QAction* zoomOutKey = view->addAction(QStringLiteral("Zoom &out"));
  zoomOutKey->setObjectName(QStringLiteral("mnuZoomOut"));
  zoomOutKey->setShortcuts(QKeySequence::ZoomOut);
  connect(zoomOutKey, &QAction::triggered, this, &TFaxViewer::ZoomOut);
  addActions({zoomInKey, zoomOutKey});
  view->addSeparator();
  rotationGroup_ = new QActionGroup(this);
  const char* const rotations[] = {"No rotation", "Rotate 90 degrees", "Rotate 180 degrees", "Rotate 270 degrees"};
  // r counts quarter turns; the object name holds r*90 degrees, which SetRotation and ShowFile
  // match on.
  for (int r = 0; r < 4; ++r) {
    QAction* item = view->addAction(QString::fromLatin1(rotations[r]));
    item->setObjectName(QStringLiteral("mnuRotate%1").arg(r * 90));
    item->setCheckable(true);
    item->setChecked(r == 0);
    rotationGroup_->addAction(item);
    connect(item, &QAction::triggered, this, [this, r] { SetRotation(r); });
  }

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(2);
  firstButton_ = addButton("FirstButton", QStringLiteral("First"), QStringLiteral("First page"),
                           QStyle::SP_MediaSkipBackward, QStringLiteral("go-first"));
  prevButton_ = addButton("PrevButton", QStringLiteral("Previous"), QStringLiteral("Previous page"),
                          QStyle::SP_MediaSeekBackward, QStringLiteral("go-previous"));
  nextButton_ = addButton("NextButton", QStringLiteral("Next"), QStringLiteral("Next page"),
                          QStyle::SP_MediaSeekForward, QStringLiteral("go-next"));
  lastButton_ = addButton("LastButton", QStringLiteral("Last"), QStringLiteral("Last page"),
                          QStyle::SP_MediaSkipForward, QStringLiteral("go-last"));
  auto* zoomIn = addButton("ZoomInButton", QStringLiteral("Zoom in"), QStringLiteral("Zoom in"), QStyle::SP_CustomBase,
                           QStringLiteral("zoom-in"));
  auto* zoomOut = addButton("ZoomOutButton", QStringLiteral("Zoom out"), QStringLiteral("Zoom out"),
                            QStyle::SP_CustomBase, QStringLiteral("zoom-out"));
  auto* setup = addButton("SetupButton", QStringLiteral("Printer setup"), QStringLiteral("Printer setup"),
                          QStyle::SP_CustomBase, QStringLiteral("document-print-preview"));
  auto* print = addButton("PrintButton", QStringLiteral("Print"), QStringLiteral("Print"), QStyle::SP_CustomBase,
                          QStringLiteral("document-print"));
  auto* printPage = addButton("PrintPageButton", QStringLiteral("Print page"), QStringLiteral("Print current page"),
                              QStyle::SP_CustomBase, QStringLiteral("printer"));
  auto* close = addButton("CloseButton", QStringLiteral("C&lose"), QStringLiteral("Close the Fax Viewer"),
                          QStyle::SP_CustomBase, QStringLiteral("window-close"));
  auto* help = addButton("HelpButton", QStringLiteral("&Help"), QStringLiteral("Get help for Fax Viewer"),
                         QStyle::SP_CustomBase, QStringLiteral("help-contents"));
  for (QToolButton* button : {firstButton_, prevButton_, nextButton_, lastButton_}) buttons->addWidget(button);
  buttons->addSpacing(12);
  buttons->addWidget(zoomIn);
  buttons->addWidget(zoomOut);
  buttons->addSpacing(12);
  buttons->addWidget(setup);
  buttons->addWidget(print);
  buttons->addWidget(printPage);
  buttons->addStretch(1);
  buttons->addWidget(close);
  buttons->addWidget(help);
  // Help shows only when the program has set ShowHelp.
  help->setVisible(bool(ProgramServices().ShowHelp));

  // The page buttons go straight to the control; its page-change event then updates the status
  // line.
  connect(firstButton_, &QToolButton::clicked, this, [this] { viewer_->FirstPage(); });
  connect(prevButton_, &QToolButton::clicked, this, [this] { viewer_->PrevPage(); });
  connect(nextButton_, &QToolButton::clicked, this, [this] { viewer_->NextPage(); });
  connect(lastButton_, &QToolButton::clicked, this, [this] { viewer_->LastPage(); });
  connect(zoomIn, &QToolButton::clicked, this, &TFaxViewer::ZoomIn);
  connect(zoomOut, &QToolButton::clicked, this, &TFaxViewer::ZoomOut);
  connect(setup, &QToolButton::clicked, this, &TFaxViewer::PrinterSetup);
  connect(print, &QToolButton::clicked, this, &TFaxViewer::Print);
  connect(printPage, &QToolButton::clicked, this, &TFaxViewer::PrintCurrentPage);
  connect(close, &QToolButton::clicked, this, &QDialog::accept);
  connect(help, &QToolButton::clicked, this, [] {
    if (ProgramServices().ShowHelp) ProgramServices().ShowHelp(kHelpContext);
  });

  viewer_ = new TFaxViewerControl;
  viewer_->setObjectName(QStringLiteral("Viewer"));
  viewer_->SetScaling(false);
  viewer_->SetAutoScaleMode(asHalfWidth);
  viewer_->SetBusyCursor(Qt::WaitCursor);
  viewer_->OnPageChange() = [this](TCustomFaxViewerControl&) { PageChange(); };
  viewer_->OnViewerError() = [this](TCustomFaxViewerControl&, int code) { ViewerError(code); };
  // The name is read back from the control, and ShowFile reloads the file and fits the width
  // again.
  viewer_->OnDropFile() = [this](TCustomFaxViewerControl& control, const QString&) {
    fileName_ = static_cast<TFaxViewerControl&>(control).GetFileName();
    ShowFile();
  };
  connect(viewer_, &TCustomFaxViewerControl::zoomRequested, this, [this](int steps) {
    // From a fitted zoom, which is no level of the menu, the steps go to the levels beside it.
    const int* begin = std::begin(kZoomLevels);
    const int* end = std::end(kZoomLevels);
    // kZoomLevels must be in ascending order for these searches. Going up, the start is the last
    // level at or below zoom_; going down, it is the first level at or above it. So from a zoom
    // between two levels one step reaches the neighbouring level, and the index is clamped to the
    // ends.
    const int* at = steps > 0 ? std::upper_bound(begin, end, zoom_) - 1 : std::lower_bound(begin, end, zoom_);
    const int index = int(at - begin) + steps;
    SetZoom(kZoomLevels[std::clamp(index, 0, int(end - begin) - 1)]);
  });

  // Replaced by ShowFile once the file is loaded or fails to load.
  status_ = new QLabel(QStringLiteral("Loading..."));
  status_->setObjectName(QStringLiteral("Status"));
  status_->setFrameShape(QFrame::StyledPanel);
  status_->setFrameShadow(QFrame::Sunken);
  status_->setContentsMargins(4, 1, 4, 1);

  // Lent to the program through TakeStatusDisplay on first show and handed back in the destructor.
  hints_ = new QLabel;
  hints_->setObjectName(QStringLiteral("Hints"));
  hints_->setFrameShape(QFrame::StyledPanel);
  hints_->setFrameShadow(QFrame::Sunken);
  hints_->setContentsMargins(4, 1, 4, 1);
  auto* statusLine = new QHBoxLayout;
  statusLine->setSpacing(2);
  statusLine->addWidget(status_, 1);
  statusLine->addWidget(hints_, 1);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 0, 4, 4);
  layout->setSpacing(4);
  layout->setMenuBar(menuBar);
  layout->addLayout(buttons);
  layout->addWidget(viewer_, 1);
  layout->addLayout(statusLine);

  printer_.SetCaption(QStringLiteral("Quillon Fax Printer"));
  printer_.FaxHeader().Caption = QStringLiteral("FILE: $F");
  printer_.FaxFooter().Caption = QStringLiteral("Page: $P of $N");
  printer_.SetMultiPage(false);
  // The printer keeps only pointers to these two members of the dialog.
  printer_.SetStatusDisplay(&printStatus_);
  printer_.SetFaxPrinterLog(&printLog_);

  resize(820, 900);
  // Shown again by ShowFile when the file has more than one page.
  SetNavigationVisible(false);
}

TFaxViewer::~TFaxViewer() {
  if (ProgramServices().ReleaseStatusDisplay) ProgramServices().ReleaseStatusDisplay(hints_);
}

QToolButton* TFaxViewer::addButton(const char* name, const QString& text, const QString& hint,
                                   QStyle::StandardPixmap icon, const QString& iconTheme) {
  auto* button = new QToolButton;
  button->setObjectName(QString::fromLatin1(name));
  button->setToolTip(hint);
  button->setStatusTip(hint);
  button->setAutoRaise(true);
  // Some themes have only the symbolic form of an icon.
  QIcon themed = iconTheme.isEmpty() ? QIcon() : QIcon::fromTheme(iconTheme);
  if (themed.isNull() && !iconTheme.isEmpty()) themed = QIcon::fromTheme(iconTheme + QStringLiteral("-symbolic"));
  if (themed.isNull() && icon != QStyle::SP_CustomBase) themed = style()->standardIcon(icon);
  if (!themed.isNull()) button->setIcon(themed);
  if (!text.isEmpty()) button->setText(text);
  button->setToolButtonStyle(themed.isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonTextBesideIcon);
  return button;
}

// Looks up by object name; null when there is no such button or menu item.
QToolButton* TFaxViewer::Button(const QString& objectName) const { return findChild<QToolButton*>(objectName); }

QAction* TFaxViewer::MenuItem(const QString& objectName) const { return findChild<QAction*>(objectName); }

QString TFaxViewer::StatusText() const { return status_->text(); }

void TFaxViewer::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Only the first showing restores placement, takes the hints label and loads the file.
  if (!firstActivation_) return;
  firstActivation_ = false;
  if (ProgramServices().RestorePlacement) ProgramServices().RestorePlacement(this);
  if (ProgramServices().TakeStatusDisplay) ProgramServices().TakeStatusDisplay(hints_);
  // Once the window has its size, so that the page is fitted to it.
  QTimer::singleShot(0, this, &TFaxViewer::ShowFile);
}

void TFaxViewer::done(int result) {
  // Runs for every way of closing, both the Close button and Escape, so the placement is saved
  // each time.
  if (ProgramServices().SavePlacement) ProgramServices().SavePlacement(this);
  QDialog::done(result);
}

void TFaxViewer::SetNavigationVisible(bool visible) {
  for (QToolButton* button : {firstButton_, prevButton_, nextButton_, lastButton_}) button->setVisible(visible);
}

// The scale is reset to 1:1 and the file set inside one BeginUpdate/EndUpdate pair; then the width
// is fitted and the rotation menu goes back to no rotation.
void TFaxViewer::ShowFile() {
  try {
    viewer_->BeginUpdate();
    viewer_->SetScaling(false);
    viewer_->SetHorizMult(1);
    viewer_->SetHorizDiv(1);
    viewer_->SetVertMult(1);
    viewer_->SetVertDiv(1);
    viewer_->SetFileName(fileName_);
    viewer_->EndUpdate();
    SetZoom(FitZoom(RoomWidth(), viewer_->PageWidth()));
    for (QAction* item : rotationGroup_->actions()) item->setChecked(item->objectName() == QLatin1String("mnuRotate0"));
    PageChange();
  } catch (const Exception& error) {
    // EndUpdate is called again to balance BeginUpdate. Clearing the file name may throw as well,
    // and that is ignored so the warning is still shown.
    viewer_->EndUpdate();
    try {
      viewer_->SetFileName(QString());
    } catch (const Exception&) {
    }
    status_->setText(QStringLiteral("No file loaded"));
    SetNavigationVisible(false);
    QMessageBox::warning(this, windowTitle(),
                         QStringLiteral("Error opening fax file\n%1\n%2").arg(fileName_, QString::fromUtf8(error.what())));
    return;
  }
  // Reached only after a successful load.
  SetNavigationVisible(viewer_->PageCount() > 1);
}

void TFaxViewer::SetZoom(int zoom) {
  // At 100 scaling is switched off and the multipliers and divisors are left as they were.
  if (zoom == 100) {
    viewer_->SetScaling(false);
  } else {
    viewer_->BeginUpdate();
    viewer_->SetScaling(true);
    // Both axes get zoom/100, for example 46/100 for a fitted 46.
    viewer_->SetHorizMult(unsigned(zoom));
    viewer_->SetHorizDiv(100);
    viewer_->SetVertMult(unsigned(zoom));
    viewer_->SetVertDiv(100);
    viewer_->EndUpdate();
  }
  zoom_ = zoom;
  // A fitted zoom that is no menu level leaves every level unchecked.
  for (QAction* item : zoomGroup_->actions()) item->setChecked(item->data().toInt() == zoom);
}

// Goes to the first level above zoom_, and beeps when there is none.
void TFaxViewer::ZoomIn() {
  const int* end = std::end(kZoomLevels);
  const int* next = std::upper_bound(std::begin(kZoomLevels), end, zoom_);
  if (next == end) {
    QApplication::beep();
    return;
  }
  SetZoom(*next);
}

// Goes to the last level below zoom_, and beeps at the lowest.
void TFaxViewer::ZoomOut() {
  const int* begin = std::begin(kZoomLevels);
  const int* at = std::lower_bound(begin, std::end(kZoomLevels), zoom_);
  if (at == begin) {
    QApplication::beep();
    return;
  }
  SetZoom(*(at - 1));
}

int TFaxViewer::FitZoomFor(bool wholePage) const {
  const TViewer& shown = viewer_->Viewer();
  const QSize displayed = shown.DisplayedSize();
  // With nothing displayed yet the zoom stays as it is.
  if (displayed.isEmpty()) return zoom_;
  // The page's size at 100%, and the room the control gives it.
  const double width = displayed.width() / shown.ScaleX();
  const double height = displayed.height() / shown.ScaleY();
  const int frame = 2 * viewer_->frameWidth();
  double zoom = RoomWidth() * 100.0 / width;
  if (wholePage) {
    // A whole page fits both ways, so the smaller of the two zooms wins; it uses the full inner
    // width, since a page that fits needs no scroll bar.
    zoom = std::min((viewer_->width() - frame) * 100.0 / width, (viewer_->height() - frame) * 100.0 / height);
  }
  return std::clamp(int(zoom), 5, 400);
}

int TFaxViewer::RoomWidth() const {
  // A page as wide as the control is scrolled up and down: its scroll bar takes room of its own.
  return viewer_->width() - 2 * viewer_->frameWidth() -
         viewer_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, viewer_);
}

void TFaxViewer::FitWidth() { SetZoom(FitZoomFor(false)); }

void TFaxViewer::FitPage() { SetZoom(FitZoomFor(true)); }

void TFaxViewer::SetRotation(int rotation) {
  try {
    viewer_->SetRotation(rotation);
  } catch (const Exception& error) {
    QMessageBox::warning(this, windowTitle(), QString::fromUtf8(error.what()));
  }
  // The check follows the control's own rotation, so a rotation it refused leaves the previous one
  // checked.
  for (QAction* item : rotationGroup_->actions()) {
    item->setChecked(item->objectName() == QStringLiteral("mnuRotate%1").arg(viewer_->Rotation() * 90));
  }
}

void TFaxViewer::PageChange() {
  if (viewer_->GetFileName().isEmpty()) {
    status_->setText(QStringLiteral("No file loaded"));
    return;
  }
  // Example: "Inbox: Page 2 of 5 - note", with the prefix and the note each added only when they
  // are not empty.
  QString text = viewer_->PageCount() == 0
                     ? QStringLiteral("The fax file holds no pages")
                     : QStringLiteral("Page %1 of %2").arg(viewer_->ActivePage()).arg(viewer_->PageCount());
  if (!titlePrefix_.isEmpty()) text = titlePrefix_ + QStringLiteral(": ") + text;
  const QString& note = viewer_->Viewer().PageNote();
  if (!note.isEmpty()) text += QStringLiteral(" - ") + note;
  status_->setText(text);
}

void TFaxViewer::ViewerError(int code) {
  // The status line is brought up to date before the message box blocks.
  PageChange();
  QMessageBox::warning(this, windowTitle(),
                       QStringLiteral("Viewer error %1\n%2").arg(code).arg(QString::fromStdString(ErrorMsg(code))));
}

// The page range is set after SetFileName, because a new file name resets it to the whole file.
// Pages are always fitted to the sheet.
bool TFaxViewer::PrintPages(int first, int last) {
  if (viewer_->GetFileName().isEmpty()) {
    QApplication::beep();
    return false;
  }
  printer_.SetPrintScale(psFitToPage);
  printer_.SetFileName(viewer_->GetFileName());
  printer_.FirstPageToPrint = std::uint16_t(first);
  printer_.LastPageToPrint = std::uint16_t(last);
  // With no printer set up at all there is still the print dialog's PDF file.
  if (QPrinterInfo::availablePrinters().isEmpty() && printer_.Printer().outputFileName().isEmpty()) {
    // The dialog's own page choice is overwritten with first..last; cancelling prints nothing.
    if (!printer_.PrintSetup(this)) return false;
    printer_.FirstPageToPrint = std::uint16_t(first);
    printer_.LastPageToPrint = std::uint16_t(last);
  }
  if (printer_.PrintFax()) return true;
  // An aborted job leaves LastError empty, so no message is shown.
  if (!printer_.LastError().isEmpty()) QMessageBox::warning(this, windowTitle(), printer_.LastError());
  return false;
}

bool TFaxViewer::Print() { return PrintPages(1, int(viewer_->PageCount())); }

bool TFaxViewer::PrintCurrentPage() { return PrintPages(int(viewer_->ActivePage()), int(viewer_->ActivePage())); }

// The dialog's printer and layout choices stay with the printer; Print and Print page set their
// own page ranges before each job.
void TFaxViewer::PrinterSetup() {
  if (viewer_->GetFileName().isEmpty()) {
    QApplication::beep();
    return;
  }
  printer_.SetFileName(viewer_->GetFileName());
  printer_.FirstPageToPrint = 1;
  printer_.LastPageToPrint = std::uint16_t(viewer_->PageCount());
  printer_.PrintSetup(this);
}

}  // namespace quillon
