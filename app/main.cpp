// The program entry: one copy per data folder, then the main window until it closes.
#include <QApplication>

#include "app/main_screen.h"
#include "app/qt_message_pump.h"
#include "app/single_instance.h"
#include "platform/app_dir.h"
#include "platform/message_loop.h"

int main(int argc, char* argv[]) {
  using namespace quillon;
  // Before any window: a second copy must neither show nor open anything.
  TPreviousInstance previous(argc > 0 ? argv[0] : "quillon", AppDir());

  QApplication application(argc, argv);
  QApplication::processEvents();
  QApplication::setApplicationName(QStringLiteral("Quillon"));
  QApplication::setDesktopFileName(QStringLiteral("quillon"));

  if (previous.exists) {
    AskFirstCopyToShow(InstanceServerName(AppDir()), 3000);
    return 0;
  }

  MessageLoop loop;
  QtMessagePump pump(loop);
  int result;
  {
    TMainScreen main(previous);
    main.show();
    result = QApplication::exec();
  }
  return result;
}
