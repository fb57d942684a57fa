#pragma once

#include <QDialog>

namespace quillon {

// The about window.
class TSplashform : public QDialog {
  Q_OBJECT
 public:
  explicit TSplashform(QWidget* parent = nullptr);
};

}  // namespace quillon
