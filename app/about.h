#pragma once

#include <QDialog>
#include <QIcon>

namespace quillon {

// The program's icon, for every window (drawn from its SVG by Qt's SVG plugin).
QIcon ProgramIcon();

// The about window.
class TSplashform : public QDialog {
  Q_OBJECT
 public:
  explicit TSplashform(QWidget* parent = nullptr);
};

}  // namespace quillon
