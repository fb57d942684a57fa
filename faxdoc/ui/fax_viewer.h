// The "Fax Viewer " window: a fax shown page by page, zoomed, rotated, marked and copied, and
// printed through the fax printer.
#pragma once

#include <QDialog>
#include <QString>
#include <QStyle>
#include <functional>
#include <memory>

#include "faxdoc/ui/fax_printer.h"
#include "faxdoc/ui/viewer.h"

class QAction;
class QActionGroup;
class QLabel;
class QToolButton;

namespace quillon {

class TFaxViewer : public QDialog {
  Q_OBJECT
 public:
  // What the program around the window provides: its remembered placement and its help.
  struct Services {
    std::function<void(QWidget*)> RestorePlacement;
    std::function<void(QWidget*)> SavePlacement;
    std::function<void(int topic)> ShowHelp;
    // The window's hint line shows the hints while it is open.
    std::function<void(QLabel*)> TakeStatusDisplay;
    std::function<void(QLabel*)> ReleaseStatusDisplay;
  };
  static Services& ProgramServices();

  static constexpr int kHelpContext = 1021;
  static constexpr int kZoomLevels[] = {25, 50, 75, 100, 150, 200};

  explicit TFaxViewer(QWidget* parent = nullptr);
  ~TFaxViewer() override;

  // The file shown at the first activation.
  void SetFileName(const QString& name) { fileName_ = name; }
  const QString& FileName() const { return fileName_; }
  // Put before "Page n of m" in the status line when set.
  void SetTitlePrefix(const QString& prefix) { titlePrefix_ = prefix; }

  TFaxPrinter& FaxPrinter() { return printer_; }
  TFaxViewerControl& Control() { return *viewer_; }
  int Zoom() const { return zoom_; }
  QString StatusText() const;
  QToolButton* Button(const QString& objectName) const;
  QAction* MenuItem(const QString& objectName) const;

  // Shows the file at page 1: at 100%, or fitted to the window's width when it is narrower.
  void ShowFile();
  void SetZoom(int zoom);
  void ZoomIn();
  void ZoomOut();
  // The zoom at which the page's width (or the whole page) fills the window.
  void FitWidth();
  void FitPage();
  void SetRotation(int rotation);
  bool Print();
  bool PrintCurrentPage();
  void PrinterSetup();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  QToolButton* addButton(const char* name, const QString& text, const QString& hint, QStyle::StandardPixmap icon,
                         const QString& iconTheme);
  void PageChange();
  void ViewerError(int code);
  bool PrintPages(int first, int last);
  int FitZoomFor(bool wholePage) const;
  int RoomWidth() const;
  void SetNavigationVisible(bool visible);

  TFaxViewerControl* viewer_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* hints_ = nullptr;
  QActionGroup* zoomGroup_ = nullptr;
  QActionGroup* rotationGroup_ = nullptr;
  QToolButton* firstButton_ = nullptr;
  QToolButton* prevButton_ = nullptr;
  QToolButton* nextButton_ = nullptr;
  QToolButton* lastButton_ = nullptr;
  TFaxPrinter printer_;
  TFaxPrinterStatus printStatus_;
  TFaxPrinterLog printLog_;
  QString fileName_;
  QString titlePrefix_;
  int zoom_ = 100;
  bool firstActivation_ = true;
};

// The zoom a page opens at in a control whose room is the given width: 100 when it fits, else
// the zoom at which its width just fits (5 at the least).
int FitZoom(int controlWidth, int pageWidth);

}  // namespace quillon
