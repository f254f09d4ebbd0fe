// SPDX-License-Identifier: MIT
#include "remote/remote_hosts_file.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;
using namespace Qt::StringLiterals;

class TestRemoteHostsFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void addsListsAndRemoves();
    void refusesChanges_data();
    void refusesChanges();
    void refusesAFileItCannotTrust_data();
    void refusesAFileItCannotTrust();
    void tellsARunningQuorrelAboutChanges();

private:
    // Writes raw bytes over the file and returns true only when the open succeeded and every byte
    // was written, so a test can plant content the class under test never produced.
    static bool write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    // Returns the file's bytes, or an empty array when it cannot be opened, so a missing file and
    // an empty file compare equal.
    static QByteArray read(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

void TestRemoteHostsFile::addsListsAndRemoves() {
    QTemporaryDir folder;
    // The folder given to pathIn does not exist yet, yet listing still gives an empty list rather
    // than an error and the adds below succeed.
    RemoteHostsFile file(RemoteHostsFile::pathIn(folder.path() + u"/Quorrel"_s));
    QCOMPARE(file.list().value(), QStringList());
    QVERIFY(file.add(u"devbox"_s).ok());
    QVERIFY(file.add(u"me@[fe80::1]"_s).ok());
    QVERIFY(file.add(u"build.example.com"_s).ok());
    // The list keeps the order of adding, and a user part with a bracketed IPv6 address counts as
    // one valid name.
    QCOMPARE(file.list().value(), (QStringList{u"devbox"_s, u"me@[fe80::1]"_s, u"build.example.com"_s}));
    QVERIFY(file.remove(u"me@[fe80::1]"_s).ok());
    // Another reader of the same file sees what was written.
    QCOMPARE(RemoteHostsFile(file.path()).list().value(), (QStringList{u"devbox"_s, u"build.example.com"_s}));
    // Checks the stored form on disk: each host is an object whose "name" key holds it, written
    // with a space after the colon.
    QVERIFY(read(file.path()).contains("\"name\": \"devbox\""));
}

void TestRemoteHostsFile::refusesChanges_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("said");
    // The "said" column is a fragment that the error description must contain, not the whole
    // message.
    QTest::newRow("duplicate") << u"add"_s << u"devbox"_s << u"already added"_s;
    QTest::newRow("option") << u"add"_s << u"-oProxyCommand=x"_s << u"option"_s;
    QTest::newRow("space") << u"add"_s << u"dev box"_s << u"only letters"_s;
    // A null QString is the empty name.
    QTest::newRow("empty") << u"add"_s << QString() << u"no host name"_s;
    // Removing a name that is not there is refused too, and the message quotes that name.
    QTest::newRow("removing one never added") << u"remove"_s << u"other"_s << u"no host \"other\""_s;
}

// A refused change leaves the file exactly as it was.
void TestRemoteHostsFile::refusesChanges() {
    QFETCH(QString, operation);
    QFETCH(QString, name);
    QFETCH(QString, said);
    QTemporaryDir folder;
    RemoteHostsFile file(RemoteHostsFile::pathIn(folder.path()));
    QVERIFY(file.add(u"devbox"_s).ok());
    // Snapshot taken after the one good add, compared byte for byte once the refused change
    // returns.
    const QByteArray before = read(file.path());
    const Result<void> changed = operation == u"add"_s ? file.add(name) : file.remove(name);
    QVERIFY(!changed.ok());
    QVERIFY2(changed.error().description.contains(said), qPrintable(changed.error().description));
    QCOMPARE(read(file.path()), before);
}

void TestRemoteHostsFile::refusesAFileItCannotTrust_data() {
    QTest::addColumn<QByteArray>("bytes");
    // JSON cut off inside the list, so it cannot be parsed at all.
    QTest::newRow("not JSON") << QByteArray("{\"hosts\": [");
    QTest::newRow("hosts not a list") << QByteArray(R"({"hosts": "devbox"})");
    QTest::newRow("entry without a name") << QByteArray(R"({"hosts": [{"host": "devbox"}]})");
    QTest::newRow("a name ssh would read as an option")
        << QByteArray(R"({"hosts": [{"name": "-oProxyCommand=x"}]})");
    // A duplicate inside the file is refused, not collapsed into one entry.
    QTest::newRow("a name twice") << QByteArray(R"({"hosts": [{"name": "a"}, {"name": "a"}]})");
    // 2 << 20 is 2097152 bytes of padding inside an otherwise valid object, so size alone is what
    // makes this file refused.
    QTest::newRow("too large") << QByteArray(R"({"hosts": [], "x": ")") + QByteArray(2 << 20, 'x') + "\"}";
}

// A file edited into something else is refused whole, and no change is written over it.
void TestRemoteHostsFile::refusesAFileItCannotTrust() {
    QFETCH(QByteArray, bytes);
    QTemporaryDir folder;
    RemoteHostsFile file(RemoteHostsFile::pathIn(folder.path()));
    QVERIFY(write(file.path(), bytes));
    QVERIFY(!file.list().ok());
    // Adding must fail as well, since writing would replace the hand-edited file.
    QVERIFY(!file.add(u"devbox"_s).ok());
    QCOMPARE(read(file.path()), bytes);
}

// Another process's `remote add` and `remote remove` reach a running Quorrel without a restart.
void TestRemoteHostsFile::tellsARunningQuorrelAboutChanges() {
    QTemporaryDir folder;
    const QString path = RemoteHostsFile::pathIn(folder.path() + u"/Quorrel"_s);
    // The watch starts before any hosts file exists, and hosts() is empty at that point.
    RemoteHostsWatch watch(path);
    QVERIFY(watch.start().ok());
    QCOMPARE(watch.hosts(), QStringList());
    QSignalSpy changed(&watch, &RemoteHostsWatch::hostsChanged);
    QSignalSpy unreadable(&watch, &RemoteHostsWatch::unreadable);

    RemoteHostsFile other(path);
    QVERIFY(other.add(u"devbox"_s).ok());
    // QTRY_COMPARE spins the event loop until the watch notices the other object's write; the
    // signal's first argument is the new list.
    QTRY_COMPARE(changed.size(), 1);
    QCOMPARE(changed.takeFirst().at(0).toStringList(), QStringList{u"devbox"_s});
    QVERIFY(other.add(u"second"_s).ok());
    QVERIFY(other.remove(u"devbox"_s).ok());
    // Two changes close together are checked by the resulting list, not by counting hostsChanged
    // signals.
    QTRY_COMPARE(watch.hosts(), QStringList{u"second"_s});

    // A broken file keeps the last list.
    const int before = int(changed.size());
    // "{" cannot be parsed: the watch must emit unreadable while hosts() and the number of
    // hostsChanged signals stay as they were.
    QVERIFY(write(path, "{"));
    QTRY_VERIFY(!unreadable.isEmpty());
    QCOMPARE(watch.hosts(), QStringList{u"second"_s});
    QCOMPARE(changed.size(), before);
}

QTEST_GUILESS_MAIN(TestRemoteHostsFile)
#include "test_remote_hosts_file.moc"
