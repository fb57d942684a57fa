// Services every window of the program uses: centring, remembered placement, message boxes.
#pragma once

#include <QIcon>
#include <QList>
#include <QRect>
#include <QStyle>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTabBar;
class QWidget;

namespace quillon {

class IniFile;
namespace db {
class TTable;
}

// The program's main window, which dialogs are centred on; set by the main window itself.
QWidget* MainForm();
void SetMainForm(QWidget* form);

// Centres a form on the window it belongs to (its parent's window, else the main window, when
// that is another window and not maximised), otherwise on the screen; then pulls it inside the
// screen's free area.
void CenterForm(QWidget* form);

// Makes a form no larger than the free area of its screen (what panels leave) and moves it
// inside that area.
void FitOnScreen(QWidget* form);

// The form's class name without namespace, as used to name its settings section.
std::string FormClassName(const QWidget* form);
// "<class>_Placement", followed by the logical pixels per inch when above 96.
std::string PlacementSection(const std::string& className, int logicalDpi);

struct PlacementRecord {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  bool Maximized = false;
};

PlacementRecord ReadPlacement(const IniFile& ini, const std::string& section, bool maximizedDefault);
void WritePlacement(IniFile& ini, const std::string& section, const PlacementRecord& record);

// The rectangle a stored placement gives on a screen of the given size, pulled back inside its
// right and bottom edges; nothing when "Bottom" is 0 (the form is then centred). A rectangle
// whose title bar is then still on none of the screens (saved on one that is gone, or written
// by hand) is brought onto the first, made no larger than it.
std::optional<QRect> PlacementGeometry(const PlacementRecord& record, const QList<QRect>& screens);

// On the settings file. Saving a placement that the system refuses to write is not worth an
// error of its own: the next change of settings reports the file.
void SaveFormPlacement(QWidget* form);
void RestoreFormPlacement(QWidget* form);

// The desktop theme's icon of a name, in full colour or else symbolic (some themes have only
// that), else the style's own icon.
QIcon ThemeIcon(const QString& name, QStyle::StandardPixmap fallback, const QWidget* widget);

// The buttons of a bar get the desktop theme's icon for their command beside their text (a
// style's own icon where the theme has none), by the buttons' object names.
void SetCommandIcons(QWidget* buttonBar);

// Ctrl+Tab and Ctrl+Page Down go to the next tab of the bar, Ctrl+Shift+Tab and Ctrl+Page Up to
// the one before, wherever the keyboard is in the window.
void AddTabKeys(QTabBar* tabs, QWidget* window);

void InfoBox(const QString& text);
bool AskYesNo(const QString& text, const QString& caption);
bool AskYesNoDefaultNo(const QString& text, const QString& caption);

// Runs a window's command. A failure from outside the program that it meets (a full disk, no
// temporary folder, a table that cannot be written) is told in a message box that starts with
// `what`, instead of leaving the handler, where it would end the program; a row of `tables`
// left half written is given up, so that the table keeps what it had stored.
void RunCommand(const QString& what, const std::function<void()>& command, const std::vector<db::TTable*>& tables = {});

// The handler for connect() that runs `command` so.
template <typename F>
auto Guarded(const QString& what, F command, std::vector<db::TTable*> tables = {}) {
  return [what, command, tables] { RunCommand(what, command, tables); };
}

}  // namespace quillon
