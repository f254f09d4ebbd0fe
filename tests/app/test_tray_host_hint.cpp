// SPDX-License-Identifier: MIT
#include "app/tray_host_hint.h"
#include "support/private_session_bus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;

namespace {

// Records each post's title and body. IDs count from 1, so each post gets a distinct non-zero ID;
// actions and the callback are ignored.
class RecordingSender : public NotificationSending {
public:
    ID post(const QString& title, const QString& body, const QList<Action>&, ActionChosen) override {
        posts.append({title, body});
        return ID(posts.size());
    }
    void close(ID) override {}
    QList<QStringList> posts;
};

} // namespace

// The watcher is looked for on a session bus of the test's own, where a second connection plays the
// AppIndicator extension by owning the watcher's name.
class TestTrayHostHint : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    quorrel::testing::PrivateSessionBus m_bus;
    // Made in initTestCase, after the private bus has an address.
    std::optional<QDBusConnection> m_extension;

    // A file in the temporary folder; the tests expect it to exist exactly when a hint was posted.
    QString marker() const { return m_dir.filePath(QStringLiteral("data/Quorrel/tray-hint-given")); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        QString error;
        const QString address = m_bus.start(&error);
        QVERIFY2(!address.isEmpty(), qPrintable(error));
        // Before anything asks Qt for the session bus.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        // A named connection, so cleanupTestCase can close it by the same name.
        m_extension = QDBusConnection::connectToBus(address, QStringLiteral("appindicator-extension"));
        QVERIFY(m_extension->isConnected());
    }

    void cleanupTestCase() { QDBusConnection::disconnectFromBus(QStringLiteral("appindicator-extension")); }

    // Each test starts with no marker and the watcher's name unowned, so a failed test cannot pass
    // either on.
    void init() {
        QFile::remove(marker());
        m_extension->unregisterService(TrayHostHint::watcherService);
    }

    // The expected rows match GNOME in any case as one colon-separated part, while
    // "GNOME-Flashback" alone does not count.
    void isGnome_data() {
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<bool>("gnome");
        QTest::newRow("GNOME") << QStringLiteral("GNOME") << true;
        QTest::newRow("Ubuntu's") << QStringLiteral("ubuntu:GNOME") << true;
        QTest::newRow("classic session") << QStringLiteral("GNOME-Classic:GNOME") << true;
        QTest::newRow("lower case") << QStringLiteral("gnome") << true;
        QTest::newRow("KDE") << QStringLiteral("KDE") << false;
        QTest::newRow("GNOME Flashback alone") << QStringLiteral("GNOME-Flashback") << false;
        QTest::newRow("unset") << QString() << false;
    }

    void isGnome() {
        QFETCH(QString, currentDesktop);
        QFETCH(bool, gnome);
        QCOMPARE(TrayHostHint::isGnome(currentDesktop), gnome);
    }

    // Owning and releasing the name on the second connection shows up in watcherRegistered() each
    // time.
    void watcherIsSeenOnTheSessionBus() {
        QVERIFY(!TrayHostHint::watcherRegistered());
        QVERIFY(m_extension->registerService(TrayHostHint::watcherService));
        QVERIFY(TrayHostHint::watcherRegistered());
        QVERIFY(m_extension->unregisterService(TrayHostHint::watcherService));
        QVERIFY(!TrayHostHint::watcherRegistered());
    }

    // A hint is expected only on a GNOME desktop with neither a watcher nor an available tray.
    void hintOnlyWhereTheTrayIconShowsNowhere_data() {
        QTest::addColumn<QString>("currentDesktop");
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("watcher");
        QTest::addColumn<bool>("posted");
        const QString gnome = QStringLiteral("GNOME");
        QTest::newRow("GNOME, no watcher, no tray") << gnome << false << false << true;
        QTest::newRow("Ubuntu's GNOME, no watcher, no tray")
            << QStringLiteral("ubuntu:GNOME") << false << false << true;
        QTest::newRow("GNOME with the extension") << gnome << false << true << false;
        // An XEmbed tray (another extension) shows the icon without a watcher.
        QTest::newRow("GNOME with an XEmbed tray") << gnome << true << false << false;
        // Elsewhere the package named would be no help.
        QTest::newRow("another desktop without a tray") << QStringLiteral("XFCE") << false << false << false;
        QTest::newRow("no desktop named") << QString() << false << false << false;
    }

    void hintOnlyWhereTheTrayIconShowsNowhere() {
        QFETCH(QString, currentDesktop);
        QFETCH(bool, trayAvailable);
        QFETCH(bool, watcher);
        QFETCH(bool, posted);
        if (watcher)
            QVERIFY(m_extension->registerService(TrayHostHint::watcherService));
        RecordingSender sender;
        // The return value, the one recorded post and the marker must all agree.
        QCOMPARE(TrayHostHint(marker()).postIfNeeded(currentDesktop, trayAvailable, sender), posted);
        QCOMPARE(sender.posts.size(), posted ? 1 : 0);
        QCOMPARE(QFile::exists(marker()), posted);
        if (posted) {
            // Each recorded post holds the title at 0 and the body at 1.
            QCOMPARE(sender.posts.first().at(0), QStringLiteral("Quorrel has no tray icon here"));
            QVERIFY2(sender.posts.first().at(1).contains(
                         QStringLiteral("install gnome-shell-extension-appindicator")),
                     qPrintable(sender.posts.first().at(1)));
            QVERIFY(sender.posts.first().at(1).contains(QStringLiteral("right-click the mascot")));
        }
    }

    // Said once for the user, not at every start (Quorrel may start at every login).
    void hintIsGivenOnce() {
        RecordingSender sender;
        QVERIFY(TrayHostHint(marker()).postIfNeeded(QStringLiteral("GNOME"), false, sender));
        // A second hint object finds the marker left by the first and posts nothing.
        QVERIFY(!TrayHostHint(marker()).postIfNeeded(QStringLiteral("GNOME"), false, sender));
        QCOMPARE(sender.posts.size(), 1);
    }

    // Without a session bus in the environment the bus is not asked (Qt could start one on our behalf), even
    // when a connection to an earlier one is still open.
    void noSessionBusInTheEnvironment() {
        // The name is owned and seen first, so the false below comes only from the changed
        // environment.
        QVERIFY(m_extension->registerService(TrayHostHint::watcherService));
        QVERIFY(TrayHostHint::watcherRegistered());
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // A runtime folder that does not exist, so no per-user bus socket can be found there
        // either.
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath(QStringLiteral("no-runtime")).toUtf8());
        const bool registered = TrayHostHint::watcherRegistered();
        // The environment is restored before the check, because a failing QVERIFY returns and
        // would leave later tests without the bus address.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", runtime);
        QVERIFY(!registered);
    }
};

QTEST_GUILESS_MAIN(TestTrayHostHint)
#include "test_tray_host_hint.moc"
