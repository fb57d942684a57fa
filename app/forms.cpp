/*
 * Places the program's windows, keeps their placement in the settings file, and gives every window
 * the same message boxes and failure handling for commands. A form's placement lives in a section
 * named by its class and, above 96, its screen's logical DPI. RestoreFormPlacement reads that
 * section and turns it into a rectangle with PlacementGeometry, passing the form's own screen
 * first. When nothing usable is stored it uses CenterForm instead, and it then saves straight back
 * what it set. Both ways end in FitOnScreen. Dialogs hang on the active window, else on the main
 * window.
 */
#include "app/forms.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "app/settings.h"
#include "db/table.h"
#include "platform/ini_file.h"

namespace quillon {

namespace {

// A QPointer, so MainForm gives null rather than a dangling pointer once the main window is
// destroyed.
QPointer<QWidget>& MainFormPointer() {
  static QPointer<QWidget> form;
  return form;
}

// Falls back to the primary screen when there is no form or the form has no screen yet; it is null
// only when no screen exists at all.
QScreen* ScreenOf(const QWidget* form) {
  QScreen* screen = form ? form->screen() : nullptr;
  return screen ? screen : QGuiApplication::primaryScreen();
}

// Rounded, so 120.4 gives 120. It is 96 when there is no screen, which keeps the placement section
// without a number.
int LogicalDpi(const QWidget* form) {
  QScreen* screen = ScreenOf(form);
  return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
}

// The active window comes first, so a box asked from a dialog sits above that dialog and not
// behind it on the main window.
QWidget* DialogParent() {
  QWidget* active = QApplication::activeWindow();
  return active ? active : MainForm();
}

// defaultButton decides what Enter answers; only Yes returns true, so closing the box counts as
// No.
bool Ask(const QString& text, const QString& caption, QMessageBox::StandardButton defaultButton) {
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, DialogParent());
  box.setDefaultButton(defaultButton);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

QWidget* MainForm() { return MainFormPointer().data(); }
void SetMainForm(QWidget* form) { MainFormPointer() = form; }

void CenterForm(QWidget* form) {
  // Before its first show a form has not taken the size of its contents yet.
  if (!form->isVisible() && !form->testAttribute(Qt::WA_Resized)) form->adjustSize();
  QWidget* main = form->parentWidget() ? form->parentWidget()->window() : MainForm();
  // A hidden owner gives no useful place, so the main window is taken instead; that may be the
  // form itself, and then the screen is used.
  if (main && !main->isVisible()) main = MainForm();
  const QSize size = form->frameGeometry().size();
  QPoint topLeft;
  // Example: main window at 100,100, 800 by 600, and a form of 400 by 300 give a top-left of (300,
  // 250).
  if (main && form != main && !main->isMaximized()) {
    const QRect m = main->frameGeometry();
    // Integer division truncating towards zero, so a larger form may sit above or left of 0.
    topLeft = QPoint(m.left() + (m.width() - size.width()) / 2, m.top() + (m.height() - size.height()) / 2);
  } else if (QScreen* screen = ScreenOf(form)) {
    const QRect s = screen->geometry();
    topLeft = QPoint(s.left() + (s.width() - size.width()) / 2, s.top() + (s.height() - size.height()) / 2);
  }
  form->move(topLeft);
  if (form->windowFlags() & Qt::WindowMaximizeButtonHint) {
    form->setWindowFlag(Qt::WindowSystemMenuHint, true);
  }
  FitOnScreen(form);
}

void FitOnScreen(QWidget* form) {
  // The screen the form is on by its place (a form not shown yet may not know it otherwise).
  QScreen* screen = QGuiApplication::screenAt(form->frameGeometry().center());
  if (!screen) screen = ScreenOf(form);
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // The frame around the client area counts too; before the first show it is not known yet.
  const QRect frame = form->frameGeometry();
  const QRect inner = form->geometry();
  // The frame thickness is frame size minus client size, so the client is limited to the area
  // minus the frame. Example: an area of 1920 by 1040 with frame differences of 2 and 30 allows a
  // client of at most 1918 by 1010.
  const int frameWidth = frame.width() - inner.width();
  const int frameHeight = frame.height() - inner.height();
  const QSize most(area.width() - frameWidth, area.height() - frameHeight);
  if (inner.width() > most.width() || inner.height() > most.height()) {
    // Only a dimension that is too large shrinks, and never below the form's minimum, so a form
    // whose minimum exceeds the area stays larger than it.
    form->resize(std::max(std::min(inner.width(), most.width()), form->minimumWidth()),
                 std::max(std::min(inner.height(), most.height()), form->minimumHeight()));
  }
  const QSize size = form->frameGeometry().size();
  // The upper bound is raised to the area's edge when the form is wider or taller than the area,
  // so clamp never gets hi below lo, and such a form aligns to the left or top. Example: area
  // 0..1919 with a form 600 wide at 1500 gives a bound of 1320, and the form moves there.
  const int left = std::clamp(form->frameGeometry().left(), area.left(), std::max(area.left(), area.right() + 1 - size.width()));
  const int top = std::clamp(form->frameGeometry().top(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
  form->move(left, top);
}

std::string FormClassName(const QWidget* form) {
  std::string name = form->metaObject()->className();
  // "quillon::TMainForm" gives "TMainForm"; a name without "::" is kept whole.
  const auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

std::string PlacementSection(const std::string& className, int logicalDpi) {
  std::string section = className + "_Placement";
  // ("TMainForm", 144) gives "TMainForm_Placement144", while 96 or below gives
  // "TMainForm_Placement", so each DPI keeps a placement of its own.
  if (logicalDpi > 96) section += std::to_string(logicalDpi);
  return section;
}

PlacementRecord ReadPlacement(const IniFile& ini, const std::string& section, bool maximizedDefault) {
  PlacementRecord r;
  r.Left = ini.ReadInteger(section, "Left", 0);
  r.Top = ini.ReadInteger(section, "Top", 0);
  r.Right = ini.ReadInteger(section, "Right", 0);
  r.Bottom = ini.ReadInteger(section, "Bottom", 0);
  // Missing keys read as 0, which leaves Bottom 0 and so makes PlacementGeometry give nothing.
  // Maximized defaults to whatever the caller passes.
  r.Maximized = ini.ReadBool(section, "Maximized", maximizedDefault);
  return r;
}

void WritePlacement(IniFile& ini, const std::string& section, const PlacementRecord& r) {
  ini.WriteInteger(section, "Left", r.Left);
  ini.WriteInteger(section, "Top", r.Top);
  ini.WriteInteger(section, "Right", r.Right);
  ini.WriteInteger(section, "Bottom", r.Bottom);
  ini.WriteBool(section, "Maximized", r.Maximized);
}

std::optional<QRect> PlacementGeometry(const PlacementRecord& record, const QList<QRect>& screens) {
  // A Bottom of 0 is the mark for nothing stored.
  if (record.Bottom == 0) return std::nullopt;
  // With no screens given, a 1024 by 768 screen at the origin is assumed.
  const QRect first = screens.isEmpty() ? QRect(0, 0, 1024, 768) : screens.front();
  int left = record.Left, top = record.Top, right = record.Right, bottom = record.Bottom;
  // A rectangle past the first screen's width is shifted back by the overshoot and keeps its size.
  // Example: Left 900 and Right 1300 on a screen 1024 wide become 624 and 1024.
  if (first.width() < right) {
    left -= right - first.width();
    right = first.width();
  }
  if (first.height() < bottom) {
    top -= bottom - first.height();
    bottom = first.height();
  }
  // No size at all is not a placement anyone saved: the form is centred.
  if (right <= left || bottom <= top) return std::nullopt;
  QRect placed(QPoint(left, top), QSize(right - left, bottom - top));
  // Within reach: a piece of the title bar to take hold of lies on a screen.
  constexpr int kBarHeight = 24, kGrip = 48;
  const QRect bar(placed.topLeft(), QSize(placed.width(), std::min(placed.height(), kBarHeight)));
  for (const QRect& screen : screens.isEmpty() ? QList<QRect>{first} : screens) {
    const QRect seen = bar.intersected(screen);
    if (seen.width() >= std::min(kGrip, bar.width()) && seen.height() >= std::min(kBarHeight / 2, bar.height())) {
      return placed;
    }
  }
  // Otherwise the rectangle is made no larger than the first screen, so the clamp bounds below
  // cannot cross, and is then moved inside that screen.
  placed.setSize(placed.size().boundedTo(first.size()));
  placed.moveLeft(std::clamp(placed.left(), first.left(), first.left() + first.width() - placed.width()));
  placed.moveTop(std::clamp(placed.top(), first.top(), first.top() + first.height() - placed.height()));
  return placed;
}

void SaveFormPlacement(QWidget* form) {
  // A maximised or minimised form stores its normal geometry, the size to go back to; Maximized
  // carries the state. Client geometry is stored, matching the setGeometry used on restore.
  const QRect normal = form->isMaximized() || form->isMinimized() ? form->normalGeometry() : form->geometry();
  PlacementRecord r;
  r.Left = normal.left();
  r.Top = normal.top();
  // Right and Bottom are stored as edges one past the last pixel (left plus width), not as QRect's
  // inclusive right().
  r.Right = normal.left() + normal.width();
  r.Bottom = normal.top() + normal.height();
  r.Maximized = form->isMaximized();
  const std::string section = PlacementSection(FormClassName(form), LogicalDpi(form));
  IniFile::Update(SettingsPath(), [&](IniFile& ini) { WritePlacement(ini, section, r); });
}

void RestoreFormPlacement(QWidget* form) {
  const IniFile ini(SettingsPath());
  const PlacementRecord r =
      ReadPlacement(ini, PlacementSection(FormClassName(form), LogicalDpi(form)), form->isMaximized());
  QList<QRect> screens;
  // The form's own screen goes first, so it is the one PlacementGeometry pulls a lost rectangle
  // onto; the other screens follow only for the title-bar test.
  if (QScreen* screen = ScreenOf(form)) screens.push_back(screen->geometry());
  for (QScreen* other : QGuiApplication::screens()) {
    if (other != ScreenOf(form)) screens.push_back(other->geometry());
  }
  if (auto geometry = PlacementGeometry(r, screens)) {
    form->setGeometry(*geometry);
    FitOnScreen(form);
  } else {
    CenterForm(form);
  }
  // Maximised only after the geometry is set, so the normal geometry to return to is the restored
  // one.
  if (r.Maximized) form->setWindowState(form->windowState() | Qt::WindowMaximized);
  // Written back at once, so a placement that was moved, fitted or centred is stored as it now is,
  // and a DPI without a section gets one.
  SaveFormPlacement(form);
}

QIcon ThemeIcon(const QString& name, QStyle::StandardPixmap fallback, const QWidget* widget) {
  QIcon icon = QIcon::fromTheme(name);
  if (icon.isNull()) icon = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
  return icon.isNull() ? widget->style()->standardIcon(fallback) : icon;
}

void SetCommandIcons(QWidget* buttonBar) {
  struct Icon {
    const char* button;
    const char* theme;
    QStyle::StandardPixmap fallback;
  };
  static constexpr Icon kIcons[] = {
      {"Newbutton", "document-new", QStyle::SP_FileIcon},
      {"EditButton", "document-properties", QStyle::SP_FileDialogDetailedView},
      {"CloneButton", "edit-copy", QStyle::SP_FileLinkIcon},
      {"DeleteButton", "edit-delete", QStyle::SP_TrashIcon},
      {"SendButton", "mail-send", QStyle::SP_ArrowForward},
      {"ViewFaxButton", "document-print-preview", QStyle::SP_FileDialogContentsView},
      {"ReceiveButton", "mail-send-receive", QStyle::SP_ArrowDown},
      {"Exitbutton", "application-exit", QStyle::SP_DialogCloseButton},
  };
  for (const Icon& icon : kIcons) {
    // Buttons are found by exact object name anywhere under the bar, case included; a name with no
    // button is skipped.
    if (auto* button = buttonBar->findChild<QAbstractButton*>(QString::fromLatin1(icon.button))) {
      button->setIcon(ThemeIcon(QString::fromLatin1(icon.theme), icon.fallback, button));
    }
  }
}

void AddTabKeys(QTabBar* tabs, QWidget* window) {
  auto step = [tabs](int by) {
    // Wraps around: with 3 tabs at index 0, a step of -1 gives (0 - 1 + 3) % 3 = 2, and adding
    // count keeps the operand from going negative. An empty bar does nothing.
    if (tabs->count() > 0) tabs->setCurrentIndex((tabs->currentIndex() + by + tabs->count()) % tabs->count());
  };
  for (QKeySequence key : {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)}) {
    auto* shortcut = new QShortcut(key, window);
    QObject::connect(shortcut, &QShortcut::activated, tabs, [step] { step(1); });
  }
  // Ctrl+Shift+Tab can arrive as Backtab, so both key forms are registered.
  for (QKeySequence key : {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab),
                           QKeySequence(Qt::CTRL | Qt::Key_PageUp)}) {
    auto* shortcut = new QShortcut(key, window);
    QObject::connect(shortcut, &QShortcut::activated, tabs, [step] { step(-1); });
  }
}

void InfoBox(const QString& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok, DialogParent());
  box.exec();
}

bool AskYesNo(const QString& text, const QString& caption) { return Ask(text, caption, QMessageBox::Yes); }

bool AskYesNoDefaultNo(const QString& text, const QString& caption) { return Ask(text, caption, QMessageBox::No); }

void RunCommand(const QString& what, const std::function<void()>& command, const std::vector<db::TTable*>& tables) {
  // Only std::exception is caught. After the box the handler returns normally, so the exception
  // never leaves the slot.
  try {
    command();
    return;
  } catch (const std::exception& failure) {
    for (db::TTable* table : tables) {
      try {
        table->Cancel();
      } catch (const std::exception&) {
        // A table that cannot even go back to its stored row is closed by its window.
      }
    }
    InfoBox(what + QStringLiteral(":\n") + QString::fromUtf8(failure.what()));
  }
}

}  // namespace quillon
