/*
 * Finds the installed help pages, shows them in one shared help window, and makes F1 open the help
 * that fits the window it was pressed in. Pages are named by topic number and read from the first
 * candidate folder that holds the contents page; a topic without a page of its own shows the
 * contents. ShowHelpTopic reuses the one window, held in a guarded pointer that clears when the
 * window closes and deletes itself, and moves it under the current modal dialog. F1 is caught by
 * an application-wide event filter installed once. It tries a window's own Help button first, then
 * a topic stored on the window, then the contents.
 */
#include "app/help.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/about.h"
#include "app/forms.h"
#include "platform/app_dir.h"

namespace quillon {

namespace {

constexpr const char* kHelpTopicProperty = "helpTopic";

QStringList HelpFolders() {
  const QString program = QString::fromStdString(ProgramDir());
  // Joined straight onto ProgramDir and cleaned, so "/usr/bin/" gives "/usr/share/quillon/help".
  QStringList folders{QDir::cleanPath(program + QStringLiteral("../share/quillon/help"))};
#ifdef QUILLON_HELP_INSTALL_DIR
  folders << QStringLiteral(QUILLON_HELP_INSTALL_DIR);
#endif
#ifdef QUILLON_HELP_SOURCE_DIR
  folders << QStringLiteral(QUILLON_HELP_SOURCE_DIR);
#endif
  return folders;
}

// Topic 12 gives "12.html".
QString PageName(int topic) { return QStringLiteral("%1.html").arg(topic); }

QPointer<THelpWindow>& HelpWindowPointer() {
  static QPointer<THelpWindow> window;
  return window;
}

// The window's own "&Help" button, when it shows one.
QAbstractButton* HelpButtonOf(QWidget* window) {
  // Only an enabled, visible button with the exact caption "&Help" whose own window is this window
  // counts, so a Help button inside a child window is not taken.
  for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
    if (button->text() == QStringLiteral("&Help") && button->isVisible() && button->isEnabled() &&
        button->window() == window)
      return button;
  }
  return nullptr;
}

class HelpKey : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Installed on the application, the filter sees every object's events; anything other than a
    // widget's key press passes through untouched.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Only a plain F1 counts; with a modifier held the key goes on as usual.
    if (key->key() != Qt::Key_F1 || key->modifiers() != Qt::NoModifier) return false;
    QWidget* window = static_cast<QWidget*>(watched)->window();
    // F1 in the help window itself shows the contents.
    if (qobject_cast<THelpWindow*>(window)) {
      ShowHelpTopic(kHelpContents);
    } else {
      ShowHelpFor(window);
    }
    // Returning true consumes the key, so the focused widget does not get it as well.
    return true;
  }
};

}  // namespace

QString HelpFolder() {
  for (const QString& folder : HelpFolders()) {
    // A folder counts only when it holds the contents page.
    if (QFileInfo::exists(folder + QLatin1Char('/') + PageName(kHelpContents))) return folder;
  }
  return {};
}

QString HelpPageFor(int topic) {
  const QString folder = HelpFolder();
  if (folder.isEmpty()) return {};
  const QString page = folder + QLatin1Char('/') + PageName(topic);
  // A topic whose page is missing shows the contents page instead.
  return QFileInfo::exists(page) ? page : folder + QLatin1Char('/') + PageName(kHelpContents);
}

THelpWindow::THelpWindow(QWidget* parent) : QDialog(parent, Qt::Window) {
  setObjectName(QStringLiteral("HelpWindow"));
  setWindowTitle(QStringLiteral("Quillon Help"));
  setWindowIcon(ProgramIcon());
  // Deleted on close, which clears the shared pointer, so the next ShowHelpTopic builds a new
  // window.
  setAttribute(Qt::WA_DeleteOnClose);
  Browser = new QTextBrowser(this);
  Browser->setObjectName(QStringLiteral("HelpBrowser"));
  Browser->setOpenExternalLinks(true);
  auto button = [this](const char* name, const QString& caption, const QString& hint, const QString& theme,
                       QStyle::StandardPixmap fallback) {
    auto* b = new QPushButton(ThemeIcon(theme, fallback, this), caption, this);
    b->setObjectName(QString::fromLatin1(name));
    b->setToolTip(hint);
    // With autoDefault off, no button becomes the default that Enter would press.
    b->setAutoDefault(false);
    return b;
  };
  BackButton = button("BackButton", QStringLiteral("&Back"), QStringLiteral("Back to the page before (Alt+Left)"),
                      QStringLiteral("go-previous"), QStyle::SP_ArrowBack);
  ForwardButton = button("ForwardButton", QStringLiteral("&Forward"), QStringLiteral("Forward again (Alt+Right)"),
                         QStringLiteral("go-next"), QStyle::SP_ArrowForward);
  ContentsButton = button("ContentsButton", QStringLiteral("&Contents"), QStringLiteral("The list of help pages"),
                          QStringLiteral("go-home"), QStyle::SP_DirHomeIcon);
  QPushButton* close = button("CloseButton", QStringLiteral("C&lose"), QStringLiteral("Close the help window"),
                              QStringLiteral("window-close"), QStyle::SP_DialogCloseButton);
  BackButton->setEnabled(false);
  ForwardButton->setEnabled(false);
  connect(BackButton, &QPushButton::clicked, Browser, &QTextBrowser::backward);
  connect(ForwardButton, &QPushButton::clicked, Browser, &QTextBrowser::forward);
  connect(ContentsButton, &QPushButton::clicked, this, [this] { ShowPage(HelpPageFor(kHelpContents)); });
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  // Back and Forward are enabled only while the browser's history has somewhere to go.
  connect(Browser, &QTextBrowser::backwardAvailable, BackButton, &QPushButton::setEnabled);
  connect(Browser, &QTextBrowser::forwardAvailable, ForwardButton, &QPushButton::setEnabled);
  connect(Browser, &QTextBrowser::sourceChanged, this, [this] {
    const QString title = Browser->documentTitle();
    setWindowTitle(title.isEmpty() ? QStringLiteral("Quillon Help") : title);
  });
  new QShortcut(QKeySequence::Back, this, Browser, &QTextBrowser::backward);
  new QShortcut(QKeySequence::Forward, this, Browser, &QTextBrowser::forward);

  auto* bar = new QHBoxLayout;
  for (QPushButton* b : {BackButton, ForwardButton, ContentsButton}) bar->addWidget(b);
  bar->addStretch(1);
  bar->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(Browser, 1);
  resize(720, 620);
}

void THelpWindow::ShowPage(const QString& path) {
  const QUrl url = QUrl::fromLocalFile(path);
  // A request for the page already shown reloads it, so its file is read again.
  if (Browser->source() == url) Browser->reload();
  else Browser->setSource(url);
}

THelpWindow* OpenHelpWindow() { return HelpWindowPointer().data(); }

void ShowHelpTopic(int topic) {
  const QString page = HelpPageFor(topic);
  if (page.isEmpty()) {
    InfoBox(QStringLiteral("The help pages of Quillon are not installed."));
    return;
  }
  // Above the modal dialog that asks, when there is one: a window of its own would be blocked.
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner) owner = MainForm();
  QPointer<THelpWindow>& window = HelpWindowPointer();
  // A window under another owner is reparented with its own flags, because setParent hides it and
  // can move it. Its geometry is put back, and show() below displays it again.
  if (window && window->parentWidget() != owner) {
    const QRect geometry = window->geometry();
    window->setParent(owner, window->windowFlags());
    window->setGeometry(geometry);
  } else if (!window) {
    window = new THelpWindow(owner);
    // A new window is only fitted to the screen, not centred.
    FitOnScreen(window);
  }
  window->ShowPage(page);
  window->show();
  window->raise();
  window->activateWindow();
}

// Stored as a dynamic property, which ShowHelpFor reads when the window has no Help button.
void SetHelpTopic(QWidget* window, int topic) { window->setProperty(kHelpTopicProperty, topic); }

void ShowHelpFor(QWidget* window) {
  if (window) {
    if (QAbstractButton* button = HelpButtonOf(window)) {
      // Clicking the window's own button lets its handler pick the topic.
      button->click();
      return;
    }
    const QVariant topic = window->property(kHelpTopicProperty);
    if (topic.isValid()) {
      ShowHelpTopic(topic.toInt());
      return;
    }
  }
  ShowHelpTopic(kHelpContents);
}

void InstallHelpKey() {
  // Installed at most once however often this is called; the filter is parented to the application
  // object, so it lives as long as the application does.
  static HelpKey* key = nullptr;
  if (key) return;
  key = new HelpKey(QCoreApplication::instance());
  QCoreApplication::instance()->installEventFilter(key);
}

}  // namespace quillon
