// SPDX-License-Identifier: MIT
#include "base/atomic_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorrel;

namespace {

// A missing or unreadable file yields a marker, so it never compares equal to an expected empty
// content.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Dot-files are included, so leftover temporaries, whose names start with a dot, show up in the
// comparisons. The list is sorted by name to make expected lists stable.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// Runs `work` with writes limited to `bytes` per file: a write past it fails with EFBIG, the way a full disk
// fails one with ENOSPC.
template <typename Work> auto withFileSizeLimit(rlim_t bytes, Work work) {
    // The soft RLIMIT_FSIZE is lowered and SIGXFSZ is ignored, so a write past the limit fails
    // with EFBIG instead of killing the process. Both the limit and the handler are restored
    // before the result is returned.
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    auto result = work();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    return result;
}

} // namespace

// Tests replaceFileAtomically: a write either replaces the whole file or leaves it and its folder
// as they were, a preparation callback runs on the new file's descriptor, stale temporaries of the
// same file are cleared, and a symbolic link is written through.
class TestAtomicFile : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replacesWholeFileAndPreparesDescriptorFirst();
    void failedWriteLeavesFileUnchanged_data();
    void failedWriteLeavesFileUnchanged();
    void fullDiskLeavesFileUnchanged();
    void removesOnlyItsOwnStaleTemporaries();
    void writesThroughLinkKeepingPermissions();
};

void TestAtomicFile::replacesWholeFileAndPreparesDescriptorFirst() {
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("settings.json"));
    QVERIFY(replaceFileAtomically(path, "old").ok());
    // The value -1 shows whether the preparation callback ran at all.
    qint64 sizeWhenPrepared = -1;
    // The callback gets the temporary file's descriptor. A size of 0 there proves it runs before
    // any content is written. The fchmod to 0600 checks that permissions set at this point reach
    // the final file.
    const Result<void> result = replaceFileAtomically(path, "{\"new\": true}\n", [&](int fd) -> Result<void> {
        struct stat st {};
        ::fstat(fd, &st);
        sizeWhenPrepared = st.st_size;
        ::fchmod(fd, 0600);
        return {};
    });
    QVERIFY(result.ok());
    QCOMPARE(sizeWhenPrepared, 0);
    QCOMPARE(contentOf(path), QByteArray("{\"new\": true}\n"));
    QCOMPARE(QFile::permissions(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ReadUser | QFileDevice::WriteUser);
    // After success no temporary file is left beside settings.json.
    QCOMPARE(filesIn(temp.path()), QStringList{QStringLiteral("settings.json")});

    // A failing preparation writes nothing.
    const Result<void> refused = replaceFileAtomically(path, "ignored", [](int) -> Result<void> {
        // The preparation's error must come back as is, description included. The file and the
        // folder must stay untouched.
        return Error{EPERM, QStringLiteral("no")};
    });
    QVERIFY(!refused.ok());
    QCOMPARE(refused.error().description, QStringLiteral("no"));
    QCOMPARE(contentOf(path), QByteArray("{\"new\": true}\n"));
    QCOMPARE(filesIn(temp.path()), QStringList{QStringLiteral("settings.json")});
}

void TestAtomicFile::failedWriteLeavesFileUnchanged_data() {
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<int>("newSize");
    // Small contents fit any buffer and only fail when flushed; large ones fail on the way.
    QTest::newRow("small file, small rewrite") << QByteArray("{\"hooks\": {}}\n") << 100;
    QTest::newRow("small file, large rewrite") << QByteArray("x") << (1 << 20);
    // With no original, the target is never created. After the failed write the folder must be
    // empty: neither the file nor a temporary remains.
    QTest::newRow("missing file") << QByteArray() << 4096;
}

void TestAtomicFile::failedWriteLeavesFileUnchanged() {
    QFETCH(QByteArray, original);
    QFETCH(int, newSize);
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("config.toml"));
    if (!original.isEmpty())
        QVERIFY(replaceFileAtomically(path, original).ok());

    // The limit is 50 bytes, and every newSize in the rows (100, 1 MiB, 4096) exceeds it.
    const Result<void> result =
        withFileSizeLimit(50, [&] { return replaceFileAtomically(path, QByteArray(newSize, 'n')); });
    QVERIFY(!result.ok());
    QCOMPARE(result.error().code, EFBIG);
    // The description must end with the path followed by " was left unchanged".
    QVERIFY2(result.error().description.endsWith(path + QStringLiteral(" was left unchanged")),
             qPrintable(result.error().description));
    if (original.isEmpty()) {
        QVERIFY(filesIn(temp.path()).isEmpty());
    } else {
        QCOMPARE(contentOf(path), original);
        QCOMPARE(filesIn(temp.path()), QStringList{QStringLiteral("config.toml")});
    }
}

void TestAtomicFile::fullDiskLeavesFileUnchanged() {
    QTemporaryDir temp;
    const QString mountPoint = temp.filePath(QStringLiteral("tiny"));
    QVERIFY(QDir().mkdir(mountPoint));
    // The mount point is made before the root check, so QTemporaryDir removes it either way.
    if (::geteuid() != 0)
        QSKIP("mounting a tiny tmpfs needs root");
    QProcess mount;
    mount.start(QStringLiteral("mount"),
                {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                 QStringLiteral("size=64k"), QStringLiteral("quorrel-test"), mountPoint});
    // If mount cannot run or fails, the test is skipped and its standard error shown, not failed.
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs here: ") +
                         QString::fromLocal8Bit(mount.readAllStandardError()).trimmed()));
    // The guard is declared after temp, so it unmounts on every exit, including a failed check,
    // before QTemporaryDir removes the mount point.
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); });

    const QString path = mountPoint + QStringLiteral("/settings.json");
    const QByteArray original = "{\"hooks\": {\"Stop\": []}}\n";
    QVERIFY(replaceFileAtomically(path, original).ok());
    // Fill the rest of the disk.
    QFile filler(mountPoint + QStringLiteral("/filler"));
    // Unbuffered makes each 4096-byte write reach the file system, so the loop stops at the first
    // short or failed write once the 64k tmpfs is full.
    QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray block(4096, 'f');
    while (filler.write(block) == block.size()) {
    }
    filler.close();

    // A rewrite small enough to sit in a write buffer: the failure only shows when it is flushed.
    const Result<void> result = replaceFileAtomically(path, "{\"hooks\": {\"Stop\": [1]}}\n");
    QVERIFY(!result.ok());
    QCOMPARE(result.error().code, ENOSPC);
    // The description is the system error text, a colon, then the path and " was left unchanged".
    QCOMPARE(result.error().description,
             QStringLiteral("No space left on device: %1 was left unchanged").arg(path));
    QCOMPARE(contentOf(path), original);
    // Only the filler and the untouched original remain, so the temporary was removed after the
    // failed flush.
    QCOMPARE(filesIn(mountPoint), (QStringList{QStringLiteral("filler"), QStringLiteral("settings.json")}));
}

void TestAtomicFile::removesOnlyItsOwnStaleTemporaries() {
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("settings.json"));
    QVERIFY(replaceFileAtomically(path, "old").ok());
    // Writes a file, then reopens it to set its modification time ageSeconds in the past.
    // setFileTime works on an open file.
    const auto place = [&](const QString& name, qint64 ageSeconds) {
        QFile file(temp.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("left over");
        file.close();
        const QDateTime when = QDateTime::currentDateTime().addSecs(-ageSeconds);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(when, QFileDevice::FileModificationTime));
    };
    // What a writer killed between creating and renaming its temporary file leaves, an hour ago and just now
    // (a write that may still be under way); beside them, the user's own files that look alike, and a
    // leftover of another file of ours.
    place(QStringLiteral(".settings.json.quorrel-tmp-Ab3dEf9h"), 3600);
    place(QStringLiteral(".settings.json.quorrel-tmp-Zz9yXx8w"), 0);
    place(QStringLiteral("settings.json.Ab3dEf"), 3600);
    place(QStringLiteral("settings.json.backup"), 3600);
    place(QStringLiteral(".config.toml.quorrel-tmp-Ab3dEf9h"), 3600);

    // The rewrite must remove only the hour-old ".settings.json.quorrel-tmp-" file. The fresh one
    // may belong to a write still under way. The names without that prefix and config.toml's
    // leftover must stay.
    QVERIFY(replaceFileAtomically(path, "new").ok());
    QCOMPARE(contentOf(path), QByteArray("new"));
    QCOMPARE(
        filesIn(temp.path()),
        (QStringList{QStringLiteral(".config.toml.quorrel-tmp-Ab3dEf9h"),
                     QStringLiteral(".settings.json.quorrel-tmp-Zz9yXx8w"), QStringLiteral("settings.json"),
                     QStringLiteral("settings.json.Ab3dEf"), QStringLiteral("settings.json.backup")}));
}

void TestAtomicFile::writesThroughLinkKeepingPermissions() {
    QTemporaryDir temp;
    QVERIFY(QDir().mkdir(temp.filePath(QStringLiteral("dotfiles"))));
    const QString target = temp.filePath(QStringLiteral("dotfiles/settings.json"));
    const QString link = temp.filePath(QStringLiteral("settings.json"));
    QVERIFY(replaceFileAtomically(target, "old").ok());
    // The target gets mode 0640, which the rewrite through the link must keep.
    QVERIFY(::chmod(QFile::encodeName(target).constData(), 0640) == 0);
    QVERIFY(QFile::link(target, link));

    // Writing through the link must change the target's content and leave the link as a link to
    // the same target. The temporary is made beside the target, and the final listing of dotfiles
    // shows it gone.
    QVERIFY(replaceFileAtomically(link, "new").ok());
    QCOMPARE(QFileInfo(link).symLinkTarget(), target);
    QCOMPARE(contentOf(target), QByteArray("new"));
    struct stat info {};
    QVERIFY(::stat(QFile::encodeName(target).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0640));
    QCOMPARE(filesIn(temp.filePath(QStringLiteral("dotfiles"))),
             QStringList{QStringLiteral("settings.json")});
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "test_atomic_file.moc"
