// What the dialogs with a status line share: the status line at the bottom that takes over the
// hint display while the dialog is open, the remembered placement, and the help topic of its
// "&Help" button.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace quillon {

// A window's status line: the label that shows hints while the window is active. It takes over
// the hint display at once; the window gives it back when it goes.
QLabel* NewStatusLine(QWidget* parent);

class TStatusDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TStatusDialog(QWidget* parent = nullptr);
  ~TStatusDialog() override;

  QLabel* StatusLine() const { return status_; }
  // A button with its caption, object name and hint (tool tip and status line).
  QPushButton* MakeButton(const char* name, const QString& caption, const QString& hint);
  // The "&Help" button of a help topic.
  QPushButton* MakeHelpButton(int topic);

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void done(int result) override;
  bool placementRestored_ = false;

 private:
  QLabel* status_;
};

}  // namespace quillon
