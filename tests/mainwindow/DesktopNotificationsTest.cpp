// The desktop's notification service over a private session bus (a real dbus-daemon of this test) with a
// notification service of this test on it: nothing is sent while no service runs, and a notification reaches
// the service with its title, text and time.

#include "mainwindow/DesktopNotifications.h"
#include "../support/WaitUntil.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>
#include <QVariantMap>
#include <gtest/gtest.h>

#include <functional>

namespace {

// What a desktop's notification daemon offers, as far as the program uses it.
class NotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        QString app, summary, body;
        int expire = 0;
    };
    std::vector<Shown> shown;

public slots:
    // The parameter types and their order form the D-Bus signature that callers must match, so the
    // unused ones stay, unnamed. The returned id is the count after adding, which makes the first
    // id 1; the notification interface reserves 0.
    uint Notify(const QString& app, uint, const QString&, const QString& summary, const QString& body,
                const QStringList&, const QVariantMap&, int expire)
    {
        shown.push_back({app, summary, body, expire});
        return static_cast<uint>(shown.size());
    }
};

class DesktopNotificationsTest : public ::testing::Test {
protected:
    // Each test gets its own bus, so a notification service in the user's real session can't
    // affect the result.
    void SetUp() override
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            GTEST_SKIP() << "dbus-daemon is missing (scripts/install-deps installs it)";
        // Without forking, the daemon stays the direct child of bus_, so TearDown can stop it. It
        // prints its address to standard output, where the test reads it.
        bus_.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(bus_.waitForStarted(10000));
        ASSERT_TRUE(
            wait_until([&] { return bus_.canReadLine(); }, std::chrono::seconds(10)) || bus_.waitForReadyRead(10000));
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        ASSERT_FALSE(address_.isEmpty());
    }
    void TearDown() override
    {
        // The names must match those used in connectToBus, since Qt keeps named connections until
        // they are dropped by name. They are closed before the daemon ends. After a skipped SetUp
        // no daemon is running and the block below does nothing.
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
        if (bus_.state() != QProcess::NotRunning) {
            bus_.terminate();
            bus_.waitForFinished(10000);
        }
    }

    QProcess bus_;
    QString address_;
};

} // namespace

TEST_F(DesktopNotificationsTest, ANotificationReachesTheServiceOnlyWhenOneRuns)
{
    // Two separately named connections let one process play both sides, the program that sends and
    // the desktop that receives.
    QDBusConnection program = QDBusConnection::connectToBus(address_, QStringLiteral("program"));
    ASSERT_TRUE(program.isConnected());
    EXPECT_FALSE(DesktopNotifications::available(program));
    EXPECT_FALSE(DesktopNotifications::notify(program, QStringLiteral("标题"), QStringLiteral("正文"), 5000));

    NotificationService service;
    QDBusConnection desktop = QDBusConnection::connectToBus(address_, QStringLiteral("desktop"));
    ASSERT_TRUE(desktop.isConnected());
    // The object is registered before the service name is claimed, so a caller that sees the name
    // finds the object ready. ExportAllSlots is what makes Notify callable over the bus.
    ASSERT_TRUE(desktop.registerObject(QString::fromLatin1(DesktopNotifications::kPath), &service,
                                       QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(desktop.registerService(QString::fromLatin1(DesktopNotifications::kService)));

    EXPECT_TRUE(DesktopNotifications::available(program));
    EXPECT_TRUE(DesktopNotifications::notify(program, QStringLiteral("传输完成"), QStringLiteral("报告.doc"), 3000));
    // The call reaches the slot through this thread's event loop, so the test waits for the record
    // before reading it.
    ASSERT_TRUE(wait_until([&] { return !service.shown.empty(); }, std::chrono::seconds(10)));
    // Exactly one entry also proves that the attempt made before the service existed was not
    // delivered late.
    ASSERT_EQ(service.shown.size(), 1u);
    EXPECT_EQ(service.shown[0].app, QStringLiteral("Varbolinte"));
    EXPECT_EQ(service.shown[0].summary, QStringLiteral("传输完成"));
    EXPECT_EQ(service.shown[0].body, QStringLiteral("报告.doc"));
    EXPECT_EQ(service.shown[0].expire, 3000);
}

#include "DesktopNotificationsTest.moc"
