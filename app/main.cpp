// The program entry: one copy per data folder, then the main window until it closes.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>

#include "app/main_screen.h"
#include "app/qt_message_pump.h"
#include "app/single_instance.h"
#include "platform/app_dir.h"
#include "platform/message_loop.h"

namespace {

int g_terminationPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(g_terminationPipe[1], &byte, 1);
}

// A logout or a kill closes the program the ordinary way, so that its window placement is kept
// and receive mode is stopped properly. The signals are caught from the very start; one that
// comes before the main window exists waits in the pipe until the window can close.
void CatchTerminationSignals() {
  if (::pipe2(g_terminationPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// The main window once it exists; a signal before that (a question at start-up on screen)
// ends the start instead.
QPointer<QWidget> g_mainWindow;
bool g_terminated = false;

void CloseOnTerminationSignals() {
  if (g_terminationPipe[0] < 0) return;
  auto* notifier = new QSocketNotifier(g_terminationPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
    char drained[16];
    while (::read(g_terminationPipe[0], drained, sizeof drained) > 0) {
    }
    g_terminated = true;
    // A dialog open at the time (the preferences of a first start, a question) goes first, so
    // that the program does not stay in it once its main window has closed.
    for (QWidget* modal = QApplication::activeModalWidget(); modal; modal = QApplication::activeModalWidget()) {
      if (!modal->close()) break;
    }
    if (g_mainWindow) g_mainWindow->close();
  });
}

}  // namespace

int main(int argc, char* argv[]) {
  using namespace quillon;
  CatchTerminationSignals();
  // Before any window: a second copy must neither show nor open anything.
  TPreviousInstance previous(argc > 0 ? argv[0] : "quillon", AppDir());

  QApplication application(argc, argv);
  QApplication::processEvents();
  QApplication::setApplicationName(QStringLiteral("Quillon"));
  QApplication::setDesktopFileName(QStringLiteral("quillon"));

  // A fax file given by the desktop ("Open with") or on the command line is shown in the
  // view/print window, by the copy that runs already if there is one.
  QString faxFile;
  const QStringList arguments = QApplication::arguments();
  for (int i = 1; i < arguments.size(); ++i) {
    if (!arguments[i].startsWith(QLatin1Char('-'))) {
      faxFile = QFileInfo(arguments[i]).absoluteFilePath();
      break;
    }
  }

  if (previous.exists) {
    if (faxFile.isEmpty()) {
      AskFirstCopyToShow(InstanceServerName(AppDir()), 3000);
    } else {
      AskFirstCopyToOpen(InstanceServerName(AppDir()), faxFile, 3000);
    }
    return 0;
  }

  MessageLoop loop;
  QtMessagePump pump(loop);
  CloseOnTerminationSignals();
  int result;
  {
    TMainScreen main(previous);
    if (g_terminated) return 0;
    if (main.StartFailed) return 1;
    g_mainWindow = &main;
    main.show();
    if (!faxFile.isEmpty()) QTimer::singleShot(0, &main, [&main, faxFile] { main.OpenFaxFile(faxFile); });
    result = QApplication::exec();
  }
  return result;
}
