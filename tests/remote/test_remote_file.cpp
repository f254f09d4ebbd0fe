// SPDX-License-Identifier: MIT
#include "remote/remote_file.h"

#include "hooks/hook_script.h"
#include "support/loopback_sshd.h"
#include "support/manual_timers.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <optional>
#include <sys/stat.h>

using namespace quorrel;
using namespace quorrel::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Each test slot starts its own loopback ssh server and drives RemoteFile through a RemoteShell
// over it, then checks the result on the local disk, since the remote account's home is a local
// folder. The private helpers turn RemoteFile's callback answers into plain return values.
class TestRemoteFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void computesWhatCksumPrints_data();
    void computesWhatCksumPrints();
    void writesAndReadsBack();
    void keepsTheModeAndALink();
    void refusesToWriteOverAChange_data();
    void refusesToWriteOverAChange();

private:
    // Spins the event loop in 10 ms steps, so the shell's process output can arrive and the
    // callback can fill the slot, for at most 30 seconds; the slot is returned as it stands, so it
    // is empty on a timeout.
    template <typename T> static std::optional<T> wait(std::optional<T>& slot) {
        QDeadlineTimer deadline(30000);
        while (!slot && !deadline.hasExpired())
            QTest::qWait(10);
        return slot;
    }
    // The callback stores into a local that is captured by reference, so this helper only returns
    // after waiting for it; with no answer in time the result becomes an Error::other "no answer",
    // and the test fails on ok() instead of hanging.
    static Result<RemoteFile::Contents> read(RemoteFile& file, const QString& path) {
        std::optional<Result<RemoteFile::Contents>> result;
        file.read(path, [&](Result<RemoteFile::Contents> read) { result = std::move(read); });
        return wait(result).value_or(Error{Error::other, u"no answer"_s});
    }
    // `before` is the Contents of an earlier read; the refusal test shows RemoteFile compares it
    // with the file as it is now and fails with changedCode when they differ.
    static Result<void> write(RemoteFile& file, const QString& path, const QByteArray& bytes,
                              const RemoteFile::Contents& before) {
        std::optional<Result<void>> result;
        file.write(path, bytes, before, [&](Result<void> written) { result = std::move(written); });
        return wait(result).value_or(Error{Error::other, u"no answer"_s});
    }
    // sshd.run hands its command to a remote shell, so the test's own setup commands quote paths
    // the same way the hooks are quoted.
    static QString remoteQuoted(const QString& path) { return HookScript::shellQuote(path); }
};

void TestRemoteFile::computesWhatCksumPrints_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("abc") << QByteArray("abc");
    // Every byte value from 0 to 255 appears exactly once, NUL and the high bytes included.
    QTest::newRow("every byte") << [] {
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all += char(i);
        return all;
    }();
    QTest::newRow("longer than 256 bytes") << QByteArray(70000, 'x');
}

// The checksum computed here is the one the remote cksum prints over the same bytes.
void TestRemoteFile::computesWhatCksumPrints() {
    QFETCH(QByteArray, bytes);
    // The local cksum reads standard input, so it prints the checksum and byte count with no file
    // name; posixChecksum must give exactly that text for the comparison to hold.
    QProcess cksum;
    cksum.start(u"cksum"_s, QStringList());
    cksum.write(bytes);
    cksum.closeWriteChannel();
    QVERIFY(cksum.waitForFinished());
    QCOMPARE(posixChecksum(bytes), cksum.readAllStandardOutput().trimmed());
}

// Any bytes (quotes, percent signs, backslashes, NUL, not UTF-8) reach a file whose path has spaces and
// quotes.
void TestRemoteFile::writesAndReadsBack() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    ManualTimers timers;
    // The test never advances these timers, so nothing scheduled on them fires; each step waits on
    // the real ssh exchange alone.
    RemoteShell shell(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    RemoteFile file(shell, LoopbackSshd::hostAlias(), 60s);
    // The apostrophe, the double quotes and $(x) break or run something in any remote command that
    // leaves the path unquoted.
    const QString folder = sshd.remoteHome() + u"/it's a \"folder\" $(x)"_s;
    QCOMPARE(sshd.run(u"mkdir "_s + remoteQuoted(folder)).exitCode, 0);
    const QString path = folder + u"/set tings.json"_s;

    // A missing file reads as success with exists false. Its Contents then act as the `before` of
    // the first write, which creates the file.
    const Result<RemoteFile::Contents> missing = read(file, path);
    QVERIFY2(missing.ok(), qPrintable(missing.ok() ? QString() : missing.error().description));
    QVERIFY(!missing.value().exists);

    // The explicit length of 44 keeps the embedded NUL and the bytes after it; the % signs,
    // backslashes, $HOME and backticks would be changed by printf or the shell if they went
    // through unescaped, and 0xff 0xfe are not valid UTF-8.
    QByteArray bytes("{\"a\": \"%s %d \\\\ '$HOME' `id`\"}\n\0\xff\xfe end", 44);
    bytes += QByteArray(5000, 'y'); // more than one printf piece
    const Result<void> written = write(file, path, bytes, missing.value());
    QVERIFY2(written.ok(), qPrintable(written.ok() ? QString() : written.error().description));
    const Result<RemoteFile::Contents> back = read(file, path);
    QVERIFY(back.ok());
    QVERIFY(back.value().exists);
    QCOMPARE(back.value().bytes, bytes);
    // Hidden files are listed too, so a temporary file left beside the target would make this
    // fail.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{u"set tings.json"_s});

    // Written again over what was read: the empty file too.
    QVERIFY(write(file, path, QByteArray(), back.value()).ok());
    QCOMPARE(read(file, path).value().bytes, QByteArray());
}

void TestRemoteFile::keepsTheModeAndALink() {
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    ManualTimers timers;
    RemoteShell shell(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    RemoteFile file(shell, LoopbackSshd::hostAlias(), 60s);
    // The link points at a file in another folder with mode 0640, so a write that replaced the
    // link, or made a new file with default permissions, shows up below.
    const QString target = sshd.remoteHome() + u"/dotfiles/settings.json"_s;
    const QString link = sshd.remoteHome() + u"/settings.json"_s;
    QCOMPARE(
        sshd.run(u"mkdir dotfiles && printf old > dotfiles/settings.json && chmod 640 dotfiles/settings.json "
                 u"&& ln -s dotfiles/settings.json settings.json"_s)
            .exitCode,
        0);
    const Result<RemoteFile::Contents> before = read(file, link);
    QVERIFY(before.ok());
    QCOMPARE(before.value().bytes, QByteArray("old"));
    QVERIFY(write(file, link, "new", before.value()).ok());
    // The link is still a link and the new bytes reached its target, so the write went through the
    // link rather than replacing it.
    QVERIFY(QFileInfo(link).isSymLink());
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("new"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(target).constData(), &info), 0);
    // Masking with 07777 keeps the permission and special bits and drops the file type; they must
    // still be exactly 0640.
    QCOMPARE(info.st_mode & 07777, 0640u);
}

void TestRemoteFile::refusesToWriteOverAChange_data() {
    QTest::addColumn<bool>("existed");
    QTest::addColumn<QString>("change");
    QTest::newRow("changed") << true << u"printf 'edited by hand' > "_s;
    // The file goes from one byte to one byte, so a check of the length alone would not notice
    // this change.
    QTest::newRow("same length, other bytes") << true << u"printf 'x' > "_s;
    // The file is missing when read, so `before` says it does not exist, and another writer then
    // creates it.
    QTest::newRow("created meanwhile") << false << u"printf 'created' > "_s;
    QTest::newRow("removed meanwhile") << true << u"rm -- "_s;
}

// A file that changed after it was read is left as the other writer left it, with a distinct error.
void TestRemoteFile::refusesToWriteOverAChange() {
    QFETCH(bool, existed);
    QFETCH(QString, change);
    LoopbackSshd sshd;
    QUORREL_START_LOOPBACK_SSHD(sshd);
    ManualTimers timers;
    RemoteShell shell(SshCommand(SshSetup{u"ssh"_s, sshd.clientConfig()}), timers);
    RemoteFile file(shell, LoopbackSshd::hostAlias(), 60s);
    const QString path = sshd.remoteHome() + u"/my \"settings\".json"_s;
    // When `existed` is set, the file starts as the single byte "y" before the first read.
    if (existed)
        QCOMPARE(sshd.run(u"printf 'y' > "_s + remoteQuoted(path)).exitCode, 0);
    const Result<RemoteFile::Contents> before = read(file, path);
    QVERIFY(before.ok());
    QCOMPARE(before.value().exists, existed);
    // The change happens between the read and the write, which is the window RemoteFile has to
    // catch.
    QCOMPARE(sshd.run(change + remoteQuoted(path)).exitCode, 0);
    // This second read records what the other writer left, so that it can be compared with the
    // file after the refused write.
    const Result<RemoteFile::Contents> changed = read(file, path);
    QVERIFY(changed.ok());

    const Result<void> written = write(file, path, "ours", before.value());
    QVERIFY(!written.ok());
    QCOMPARE(written.error().code, RemoteFile::changedCode);
    QVERIFY2(written.error().description.contains(u"changed since it was read"_s),
             qPrintable(written.error().description));
    const Result<RemoteFile::Contents> after = read(file, path);
    QVERIFY(after.ok());
    // Existence and bytes both match the other writer's state, so the refused write touched
    // neither.
    QCOMPARE(after.value().exists, changed.value().exists);
    QCOMPARE(after.value().bytes, changed.value().bytes);
    // A refused write must also clean up any temporary file it made in the same folder.
    QVERIFY(QDir(sshd.remoteHome()).entryList({u"*quorrel-tmp*"_s}, QDir::Files | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(TestRemoteFile)
#include "test_remote_file.moc"
