// Drives the platform message loop of the user-interface thread from Qt's event loop.
#pragma once

#include <QObject>

namespace quillon {

class MessageLoop;

class QtMessagePump : public QObject {
  Q_OBJECT
 public:
  explicit QtMessagePump(MessageLoop& loop, QObject* parent = nullptr);
  ~QtMessagePump() override;

 private:
  MessageLoop& loop_;
};

// Application.ProcessMessages: Qt's pending events and the loop's pending messages.
void ProcessMessages();

}  // namespace quillon
