// Desktop notifications through the freedesktop notification service on the session bus; nothing
// at all when no bus or no service is there.
#pragma once

#include <QDBusConnection>
#include <QString>

namespace quillon {

// Raises a notification on `bus` (the session bus) without waiting for the service's answer.
void NotifyDesktop(const QString& summary, const QString& body, QDBusConnection bus = QDBusConnection::sessionBus());

}  // namespace quillon
