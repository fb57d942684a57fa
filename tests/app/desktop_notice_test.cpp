// Desktop notifications on a private session bus of the test's own, with a notification
// service of the test's own on it.
#include "app/desktop_notice.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>
#include <chrono>

#include "tests/support/qt_app.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Stands in for the desktop notification service. Q_CLASSINFO names the D-Bus interface the
// exported slots belong to.
class FakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
 public:
  QStringList Summaries;
  QStringList Bodies;

 public slots:
  // The parameters follow the Notify method of the freedesktop notification spec. The returned id
  // is the count of notifications received so far.
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
              const QVariantMap&, int) {
    Summaries << summary;
    Bodies << body;
    return uint(Summaries.size());
  }
};

// Polls done while running the event loop for up to 20 ms per pass, so that D-Bus calls and
// replies are delivered; it returns false once limit has passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(DesktopNotice, AReceivedFaxIsAnnouncedToTheServiceAndNothingHappensWithoutOne) {
  testing::TestApplication();
  const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
  QProcess bus;
  // The daemon prints its address on stdout, and a new socket is made in /tmp, so no bus of the
  // desktop is touched.
  bus.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                     QStringLiteral("--address=unix:tmpdir=/tmp")});
  ASSERT_TRUE(bus.waitForStarted(10000));
  ASSERT_TRUE(WaitFor([&] { return bus.canReadLine(); }, 10s)) << "the bus did not say its address";
  const QString address = QString::fromUtf8(bus.readLine()).trimmed();
  // The destructor stops the daemon even when an ASSERT returns early from the test.
  struct Stop {
    QProcess& process;
    ~Stop() {
      process.terminate();
      process.waitForFinished(5000);
    }
  } stop{bus};

  QDBusConnection client = QDBusConnection::connectToBus(address, QStringLiteral("quillon-test-client"));
  ASSERT_TRUE(client.isConnected());
  // No service yet: the call returns at once and nothing is sent.
  NotifyDesktop(QStringLiteral("Fax received"), QStringLiteral("nobody listens"), client);

  QDBusConnection service = QDBusConnection::connectToBus(address, QStringLiteral("quillon-test-service"));
  FakeNotifications fake;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &fake,
                                     QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
  // The test waits until the client sees the name, so the next call is not made before the service
  // owns it.
  ASSERT_TRUE(WaitFor([&] { return client.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value(); }, 5s));

  NotifyDesktop(QStringLiteral("Fax received"), QStringLiteral("2 pages from +1 555 0200"), client);
  ASSERT_TRUE(WaitFor([&] { return !fake.Summaries.isEmpty(); }, 10s));
  EXPECT_EQ(fake.Summaries, QStringList{QStringLiteral("Fax received")});
  EXPECT_EQ(fake.Bodies, QStringList{QStringLiteral("2 pages from +1 555 0200")});

  // A connection that is not there (no session bus at all) is no error either.
  NotifyDesktop(QStringLiteral("Fax received"), QString(), QDBusConnection(QStringLiteral("no-such-connection")));
  // The named connections are dropped so they do not linger into other tests in the same process.
  QDBusConnection::disconnectFromBus(QStringLiteral("quillon-test-client"));
  QDBusConnection::disconnectFromBus(QStringLiteral("quillon-test-service"));
}

}  // namespace
}  // namespace quillon

#include "desktop_notice_test.moc"
