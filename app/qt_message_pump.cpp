#include "app/qt_message_pump.h"

#include <QCoreApplication>
#include <QPointer>

#include "platform/message_loop.h"

namespace quillon {

QtMessagePump::QtMessagePump(MessageLoop& loop, QObject* parent) : QObject(parent), loop_(loop) {
  QPointer<QtMessagePump> self(this);
  // Wakes may come from any thread; a queued call lands on the thread that owns this object.
  loop_.SetWakeCallback([self] {
    QMetaObject::invokeMethod(
        self, [self] {
          if (self) self->loop_.ProcessPending();
        },
        Qt::QueuedConnection);
  });
  loop_.SetPumpHook([] { ProcessMessages(); });
  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] { loop_.PostQuit(0); });
}

QtMessagePump::~QtMessagePump() {
  loop_.SetWakeCallback({});
  loop_.SetPumpHook({});
}

void ProcessMessages() {
  QCoreApplication::processEvents();
  if (MessageLoop* loop = MessageLoop::Current()) loop->ProcessPending();
}

}  // namespace quillon
