/*
 * Supplies the program icon from the embedded resources and the about window that shows it.
 * ProgramIcon registers the resource bundle on its first call, before loading the SVG, so any
 * caller may be the first to use it. SetUpProgramLooks and the about window both get the icon
 * through it.
 */
#include "app/about.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

// The resources live in a static library: the linker keeps them only when they are asked for.
static void InitResources() { Q_INIT_RESOURCE(app); }

namespace quillon {

QIcon ProgramIcon() {
  // The comma expression runs InitResources once, under the function-local static's one-time
  // initialisation, and later calls skip it. The flag itself is never read, hence the void cast.
  static const bool loaded = (InitResources(), true);
  (void)loaded;
  return QIcon(QStringLiteral(":/quillon/quillon.svg"));
}

void SetUpProgramLooks() {
  QApplication::setWindowIcon(ProgramIcon());
  // A fallback theme the session already set, other than hicolor, is left as it is.
  if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QStringLiteral("hicolor"))
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

TSplashform::TSplashform(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About Quillon"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setWindowIcon(ProgramIcon());

  auto* icon = new QLabel;
  icon->setPixmap(ProgramIcon().pixmap(64, 64));
  auto* name = new QLabel(QStringLiteral("Quillon"));
  QFont big = name->font();
  // Doubles the label's default point size; e.g. a 9 pt font becomes 18 pt bold.
  big.setPointSize(big.pointSize() * 2);
  big.setBold(true);
  name->setFont(big);
  auto* version = new QLabel(QStringLiteral("Version 2.2m"));
  auto* platform = new QLabel(QStringLiteral("64-bit version for Linux"));
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* text = new QVBoxLayout;
  text->addWidget(name);
  text->addWidget(version);
  text->addWidget(platform);
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(text);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(ok, 0, Qt::AlignHCenter);
  // Fixing the size to the layout's hint, once every widget is added, keeps the window from being
  // resized.
  setFixedSize(sizeHint());
}

}  // namespace quillon
