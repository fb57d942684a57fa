// Hints: tool tips after a pause, and the hint text of whatever is under the pointer in the
// status line of the window that owns the status display (the main window, or a dialog with a
// status line of its own while it is open).
#pragma once

#include <QObject>

class QLabel;

namespace quillon {

class HintManager : public QObject {
  Q_OBJECT
 public:
  static HintManager& Instance();

  void SetShowHints(bool on);
  bool ShowHints() const { return showHints_; }

  // A window with a status line takes the display while it is active and gives it back when it
  // is destroyed.
  void TakeStatusDisplay(QLabel* status);
  void ReleaseStatusDisplay(QLabel* status);
  QLabel* StatusDisplay() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  HintManager();
  bool showHints_ = true;
  QList<QLabel*> owners_;  // the last one shows hints
};

// The pause before a tool tip appears, in milliseconds.
inline constexpr int kHintPauseMs = 1200;

}  // namespace quillon
