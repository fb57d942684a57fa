// The fax status window: what a send or receive is doing now, with a meter for the page being
// sent, and a Cancel button.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>

#include "fax/fax_components.h"
#include "fax/ui/meter.h"

namespace quillon {

// The status text of a fax component as the user reads it: the engine's text, in the words of
// the fax class in use where the engine's text belongs to another class.
QString FaxStatusShown(const TCustomAbstractFax& fax);

class TStandardFaxDisplay : public QDialog {
 public:
  explicit TStandardFaxDisplay(QWidget* parent = nullptr);

  void SetFax(TCustomAbstractFax* fax) { fax_ = fax; }
  TCustomAbstractFax* Fax() const { return fax_; }
  // Reads the component's values into the window.
  void UpdateValues();
  // Forgets the call before: its elapsed time and redial countdown.
  void Reset();
  QString StatusText() const { return status_->text(); }
  TMeter& Meter() { return *meter_; }

 private:
  QLabel* AddRow(QWidget* panel, int row, const QString& label);
  void CancelClick();

  TCustomAbstractFax* fax_ = nullptr;
  QLabel* phone_;
  QLabel* faxFileLabel_;
  QLabel* faxFile_;
  QLabel* coverLabel_;
  QLabel* cover_;
  QLabel* totalPages_;
  QLabel* dialAttempt_;
  QLabel* remoteId_;
  QLabel* bps_;
  QLabel* resolution_;
  QLabel* width_;
  QLabel* errorControl_;
  QLabel* currentPage_;
  QLabel* pageLength_;
  QLabel* bytes_;
  QLabel* elapsed_;
  QLabel* status_;
  QLabel* progressLabel_;
  TMeter* meter_;
  QPushButton* cancel_;
  QElapsedTimer elapsedTimer_;
  bool elapsedRunning_ = false;
  qint64 elapsedStopped_ = 0;
  QElapsedTimer redialTimer_;
  bool redialRunning_ = false;
};

class TFaxStatus : public TAbstractFaxStatus {
 public:
  // The window belongs to `owner` when given: it stays over it and takes input while the owner
  // is modal.
  explicit TFaxStatus(QWidget* owner = nullptr);
  ~TFaxStatus() override;
  void UpdateDisplay(bool First, bool Last) override;
  void SetFax(TCustomAbstractFax* fax) override;
  TStandardFaxDisplay* Display() const { return display_.get(); }

  bool Visible() const { return display_ && display_->isVisible(); }
  void SetVisible(bool visible) { display_->setVisible(visible); }

 private:
  std::unique_ptr<TStandardFaxDisplay> display_;
};

}  // namespace quillon
