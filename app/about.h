#pragma once

#include <QDialog>
#include <QIcon>

namespace quillon {

// The program's icon, for every window (drawn from its SVG by Qt's SVG plugin).
QIcon ProgramIcon();

// The program's icon on every window, and the icons of commands from the desktop's theme, or
// from the theme installed with most desktops when the session names none.
void SetUpProgramLooks();

// The about window.
class TSplashform : public QDialog {
  Q_OBJECT
 public:
  explicit TSplashform(QWidget* parent = nullptr);
};

}  // namespace quillon
