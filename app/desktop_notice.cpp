#include "app/desktop_notice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QVariantMap>

namespace quillon {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
}

void NotifyDesktop(const QString& summary, const QString& body, QDBusConnection bus) {
  if (!bus.isConnected()) return;
  // Asking whether the service is there answers at once; a call to a missing service would be
  // started by the bus (activation) or time out.
  QDBusConnectionInterface* names = bus.interface();
  if (!names || !names->isServiceRegistered(kService).value()) return;
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/Notifications"),
                                                       kService, QStringLiteral("Notify"));
  notify << QStringLiteral("Quillon") << uint(0) << QStringLiteral("quillon") << summary << body << QStringList()
         << QVariantMap() << int(-1);
  bus.asyncCall(notify);
}

}  // namespace quillon
