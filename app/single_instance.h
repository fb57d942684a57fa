// Only one copy of the program runs per data folder. The first copy holds a lock file there and
// listens on a local socket; a second copy asks it to come to the front and ends at once.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "platform/instance_lock.h"

class QLocalServer;

namespace quillon {

struct TPreviousInstance {
  // argv[0] is the program file; title is its name without folder (and without ".EXE").
  TPreviousInstance(const std::string& argv0, const std::string& dataDir);

  std::string title;
  InstanceLock lock;
  bool exists = false;
};

// The socket name shared by the copies that use one data folder.
QString InstanceServerName(const std::string& dataDir);

// Asks the first copy to restore or raise its window; waits at most timeoutMs for it to listen.
bool AskFirstCopyToShow(const QString& serverName, int timeoutMs);
// Asks the first copy to come to the front and show a fax file (an absolute path).
bool AskFirstCopyToOpen(const QString& serverName, const QString& faxFile, int timeoutMs);

// Placed on the main window of the first copy: serves the requests of later copies.
class TJustOne : public QObject {
  Q_OBJECT
 public:
  TJustOne(const TPreviousInstance& instance, QString serverName, QObject* parent);
  ~TJustOne() override;

  QString About;  // no effect on behaviour

 signals:
  void showRequested();
  void openRequested(const QString& faxFile);

 private:
  void AcceptConnections();
  QLocalServer* server_;  // a child, and so are the connections it holds
};

}  // namespace quillon
