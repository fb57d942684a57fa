// The "Rebuild Indexes" window: it runs the rebuild when it is first shown, showing each
// step's text, and closes itself when the steps are over.
#pragma once

#include <QDialog>

class QLabel;

namespace quillon {

class TFaxStore;

class TRebuildInd : public QDialog {
  Q_OBJECT
 public:
  explicit TRebuildInd(TFaxStore& store, QWidget* parent = nullptr);

  QLabel* StatusLabel() const { return status_; }

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void FormActivate();

  TFaxStore& store_;
  QLabel* status_ = nullptr;
  bool firstActivation_ = true;
};

// The menu command: suspends the grids' updates, shows the window modally, centred, and
// resumes the updates.
void RunRebuildIndexes(TFaxStore& store, QWidget* parent);

}  // namespace quillon
