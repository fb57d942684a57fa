#include "app/help.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include "app/forms.h"
#include "platform/app_dir.h"

namespace quillon {

namespace {

QStringList HelpFolders() {
  const QString program = QString::fromStdString(ProgramDir());
  QStringList folders{QDir::cleanPath(program + QStringLiteral("../share/quillon/help"))};
#ifdef QUILLON_HELP_INSTALL_DIR
  folders << QStringLiteral(QUILLON_HELP_INSTALL_DIR);
#endif
#ifdef QUILLON_HELP_SOURCE_DIR
  folders << QStringLiteral(QUILLON_HELP_SOURCE_DIR);
#endif
  return folders;
}

}  // namespace

QString HelpPageFor(int topic) {
  for (const QString& folder : HelpFolders()) {
    const QString contents = folder + QStringLiteral("/%1.html").arg(kHelpContents);
    if (!QFileInfo::exists(contents)) continue;
    const QString page = folder + QStringLiteral("/%1.html").arg(topic);
    return QFileInfo::exists(page) ? page : contents;
  }
  return {};
}

void ShowHelpTopic(int topic) {
  const QString page = HelpPageFor(topic);
  if (page.isEmpty()) {
    InfoBox(QStringLiteral("The help pages of Quillon are not installed."));
    return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(page))) {
    InfoBox(QStringLiteral("No web browser could show the help page %1.").arg(QDir::toNativeSeparators(page)));
  }
}

}  // namespace quillon
