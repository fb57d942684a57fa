#include "app/forms.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "app/settings.h"
#include "db/table.h"
#include "platform/ini_file.h"

namespace quillon {

namespace {

QPointer<QWidget>& MainFormPointer() {
  static QPointer<QWidget> form;
  return form;
}

QScreen* ScreenOf(const QWidget* form) {
  QScreen* screen = form ? form->screen() : nullptr;
  return screen ? screen : QGuiApplication::primaryScreen();
}

int LogicalDpi(const QWidget* form) {
  QScreen* screen = ScreenOf(form);
  return screen ? static_cast<int>(std::lround(screen->logicalDotsPerInch())) : 96;
}

QWidget* DialogParent() {
  QWidget* active = QApplication::activeWindow();
  return active ? active : MainForm();
}

bool Ask(const QString& text, const QString& caption, QMessageBox::StandardButton defaultButton) {
  QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, DialogParent());
  box.setDefaultButton(defaultButton);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

QWidget* MainForm() { return MainFormPointer().data(); }
void SetMainForm(QWidget* form) { MainFormPointer() = form; }

void CenterForm(QWidget* form) {
  QWidget* main = MainForm();
  const QSize size = form->frameGeometry().size();
  QPoint topLeft;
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
}

std::string FormClassName(const QWidget* form) {
  std::string name = form->metaObject()->className();
  const auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

std::string PlacementSection(const std::string& className, int logicalDpi) {
  std::string section = className + "_Placement";
  if (logicalDpi > 96) section += std::to_string(logicalDpi);
  return section;
}

PlacementRecord ReadPlacement(const IniFile& ini, const std::string& section, bool maximizedDefault) {
  PlacementRecord r;
  r.Left = ini.ReadInteger(section, "Left", 0);
  r.Top = ini.ReadInteger(section, "Top", 0);
  r.Right = ini.ReadInteger(section, "Right", 0);
  r.Bottom = ini.ReadInteger(section, "Bottom", 0);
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

std::optional<QRect> PlacementGeometry(const PlacementRecord& record, QSize screen) {
  if (record.Bottom == 0) return std::nullopt;
  int left = record.Left, top = record.Top, right = record.Right, bottom = record.Bottom;
  if (screen.width() < right) {
    left -= right - screen.width();
    right = screen.width();
  }
  if (screen.height() < bottom) {
    top -= bottom - screen.height();
    bottom = screen.height();
  }
  return QRect(QPoint(left, top), QSize(right - left, bottom - top));
}

void SaveFormPlacement(QWidget* form) {
  const QRect normal = form->isMaximized() || form->isMinimized() ? form->normalGeometry() : form->geometry();
  PlacementRecord r;
  r.Left = normal.left();
  r.Top = normal.top();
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
  QScreen* screen = ScreenOf(form);
  const QSize screenSize = screen ? screen->geometry().size() : QSize(1024, 768);
  if (auto geometry = PlacementGeometry(r, screenSize)) {
    form->setGeometry(*geometry);
  } else {
    CenterForm(form);
  }
  if (r.Maximized) form->setWindowState(form->windowState() | Qt::WindowMaximized);
  SaveFormPlacement(form);
}

void InfoBox(const QString& text) {
  QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok, DialogParent());
  box.exec();
}

bool AskYesNo(const QString& text, const QString& caption) { return Ask(text, caption, QMessageBox::Yes); }

bool AskYesNoDefaultNo(const QString& text, const QString& caption) { return Ask(text, caption, QMessageBox::No); }

void RunCommand(const QString& what, const std::function<void()>& command, const std::vector<db::TTable*>& tables) {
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
