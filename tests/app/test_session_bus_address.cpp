// SPDX-License-Identifier: MIT
#include "app/session_bus_address.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;

// Each row builds its environment from nothing, so the test's own DBUS_SESSION_BUS_ADDRESS and
// XDG_RUNTIME_DIR never leak in.
class TestSessionBusAddress : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A bus is used only where the environment names one; anything else would make libdbus launch one.
    void usesOnlyANamedBus_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("runtime"); // "with bus", "without bus" or empty: no XDG_RUNTIME_DIR
        QTest::addColumn<bool>("named");
        QTest::newRow("an address") << QStringLiteral("unix:path=/run/user/1000/bus") << QString() << true;
        QTest::newRow("the per-user bus socket") << QString() << QStringLiteral("with bus") << true;
        QTest::newRow("a runtime folder without a bus")
            << QString() << QStringLiteral("without bus") << false;
        QTest::newRow("neither") << QString() << QString() << false;
        // The address session_bus_address::none, with a runtime folder holding no bus, must count
        // as naming no bus.
        QTest::newRow("the address that names none")
            << QString::fromLatin1(session_bus_address::none) << QStringLiteral("without bus") << false;
    }

    void usesOnlyANamedBus() {
        QFETCH(QString, address);
        QFETCH(QString, runtime);
        QFETCH(bool, named);
        QTemporaryDir folder;
        QProcessEnvironment environment;
        if (!address.isEmpty())
            environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        // XDG_RUNTIME_DIR points at the temporary folder whenever `runtime` is not empty. Only the
        // "with bus" row puts a "bus" file there.
        if (!runtime.isEmpty())
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
        if (runtime == u"with bus") {
            // An empty regular file named "bus" is enough for that row to count as named; it is
            // closed when `bus` leaves scope.
            QFile bus(folder.filePath(QStringLiteral("bus")));
            QVERIFY(bus.open(QIODevice::WriteOnly));
        }
        QCOMPARE(session_bus_address::named(environment), named);
    }
};

QTEST_GUILESS_MAIN(TestSessionBusAddress)
#include "test_session_bus_address.moc"
