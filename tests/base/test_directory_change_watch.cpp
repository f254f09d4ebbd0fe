// SPDX-License-Identifier: MIT
#include "base/directory_change_watch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorrel;

namespace {

// Appends rather than truncates, so repeated touches of the same file each produce a change.
void touch(const QString& path, const QByteArray& bytes = "x\n") {
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    file.write(bytes);
}

} // namespace

// Tests DirectoryChangeWatch: repeated adds of a folder share one kernel watch and are counted,
// refused paths add nothing, and a folder removed and made again can be watched anew.
class TestDirectoryChangeWatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One kernel watch per folder however often it is added; it goes with its last user.
    void foldersAreCountedAndShared() {
        QTemporaryDir dir;
        const QString a = dir.filePath(QStringLiteral("a"));
        const QString b = dir.filePath(QStringLiteral("b"));
        QVERIFY(QDir().mkpath(a) && QDir().mkpath(b));
        QList<QPair<QString, QByteArray>> changes;
        // The callback gets the folder as it was passed to add, and the bare file name as bytes.
        DirectoryChangeWatch watch([&](const QString& folder, const QByteArray& name) {
            changes.append({folder, name});
        });
        QVERIFY(watch.add(a));
        QVERIFY(watch.add(a));
        QVERIFY(watch.add(b));
        // a was added twice but counts once, so a and b make two watches.
        QCOMPARE(watch.watchCount(), 2);

        touch(a + QStringLiteral("/one.jsonl"));
        QTRY_VERIFY(changes.contains({a, QByteArray("one.jsonl")}));
        // The first remove drops a's count from 2 to 1, so changes in a still arrive.
        watch.remove(a);
        changes.clear();
        touch(a + QStringLiteral("/one.jsonl"));
        QTRY_VERIFY(changes.contains({a, QByteArray("one.jsonl")})); // one user left
        watch.remove(a);
        // The second remove ends a's last use, and only b's watch is left.
        QCOMPARE(watch.watchCount(), 1);
        changes.clear();
        touch(a + QStringLiteral("/one.jsonl"));
        touch(b + QStringLiteral("/two.jsonl"));
        QTRY_VERIFY(changes.contains({b, QByteArray("two.jsonl")}));
        // Waiting for b's change gives a's touch time to be reported too. None of the changes
        // recorded may name a.
        for (const auto& change : std::as_const(changes))
            QCOMPARE(change.first, b);
    }

    void refusesWhatIsNotAFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("a file") << QStringLiteral("file");
    }
    void refusesWhatIsNotAFolder() {
        QFETCH(QString, name);
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("file")));
        DirectoryChangeWatch watch([](const QString&, const QByteArray&) {});
        // Both a missing path and a plain file are refused without creating a watch.
        QVERIFY(!watch.add(dir.filePath(name)));
        QCOMPARE(watch.watchCount(), 0);
    }

    // A folder removed while watched and made again is watched anew when added again.
    void folderMadeAgainIsWatchedAgain() {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("p"));
        QVERIFY(QDir().mkpath(folder));
        QList<QByteArray> names;
        DirectoryChangeWatch watch([&](const QString&, const QByteArray& name) { names.append(name); });
        QVERIFY(watch.add(folder));
        QVERIFY(QDir(folder).removeRecursively());
        // Deleting the folder makes the kernel drop its watch. The wait lets that notice be
        // handled before the folder is made again.
        QTest::qWait(20); // the kernel's notice that the watch is gone arrives
        QVERIFY(QDir().mkpath(folder));
        // The new folder must get a fresh kernel watch, or the touch below would never be
        // reported.
        QVERIFY(watch.add(folder));
        touch(folder + QStringLiteral("/again.jsonl"));
        QTRY_VERIFY(names.contains("again.jsonl"));
        watch.remove(folder);
        // One remove per earlier add leaves no watch at all.
        watch.remove(folder);
        QCOMPARE(watch.watchCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestDirectoryChangeWatch)
#include "test_directory_change_watch.moc"
