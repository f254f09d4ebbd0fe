// SPDX-License-Identifier: MIT
#include "bridge/installation_token_store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quorrel;

namespace {

// A token of the right form, Base64 of 32 bytes, that uses both of the alphabet's symbols ("+/+/...").
const QByteArray validToken = QByteArray("\xfb\xff\xbf").repeated(11).left(32).toBase64();
// expectedToken of a row whose file is replaced by a fresh token.
const QString madeAnew = QStringLiteral("<made anew>");

// Returns the permission bits (mask 07777, so setuid, setgid and sticky bits count too) of the
// path itself, since lstat does not follow a symbolic link; a missing path gives mode_t(-1), which
// never equals 0600 or 0700.
mode_t modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return mode_t(-1);
    return info.st_mode & 07777;
}

// Writes content, closes the file, then sets its mode with chmod, so the final mode does not
// depend on the process umask; a failing step records a test failure and returns from this helper
// early.
void writeFile(const QString& path, const QByteArray& content, mode_t mode) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

} // namespace

// Each case makes its own QTemporaryDir, so no case sees another's files, and each check runs
// through a fresh InstallationTokenStore on the path.
class TestInstallationTokenStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStartCreatesPrivateFolderAndToken();
    void existingFile_data();
    void existingFile();
    void symbolicLinkToValidTokenIsRejected();
    void fileOwnedByAnotherUserIsRejected();
    void existingWideFolderIsTightened();
    void restrictiveUmaskStillGivesOwnerReadableFile();
    void folderThatCannotBeCreatedReportsErrno();
    void defaultPathIsUnderDataLocation();
    void concurrentFirstStartsAgreeOnOneToken();
    void failedWriteLeavesNoTokenFile();
};

// Missing parent folders are created, and both levels, data and data/Quorrel, must end at 0700,
// not only the innermost one; a second store on the same path must return the stored token
// unchanged.
void TestInstallationTokenStore::firstStartCreatesPrivateFolderAndToken() {
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString folder = temp.filePath(QStringLiteral("data/Quorrel"));
    const QString path = folder + QStringLiteral("/bridge.token");

    const InstallationTokenStore store(path);
    const Result<QString> first = store.loadOrCreate();
    QVERIFY2(first.ok(), qPrintable(first.ok() ? QString() : first.error().description));

    QCOMPARE(modeOf(folder), mode_t(0700));
    QCOMPARE(modeOf(temp.filePath(QStringLiteral("data"))), mode_t(0700));
    QCOMPARE(modeOf(path), mode_t(0600));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray stored = file.readAll();
    // 32 bytes give 44 characters: 10 full groups of 3 bytes make 40, and the last 2 bytes make 3
    // characters plus one '=' of padding, which is why the text ends with '='.
    QCOMPARE(stored.size(), 44);
    QCOMPARE(QString::fromLatin1(stored), first.value());
    QVERIFY(stored.endsWith('='));
    // With AbortOnBase64DecodingErrors, any character outside the standard alphabet makes the
    // result false instead of being skipped.
    const auto decoded = QByteArray::fromBase64Encoding(stored, QByteArray::AbortOnBase64DecodingErrors);
    QVERIFY(decoded);
    QCOMPARE(decoded.decoded.size(), 32);

    const Result<QString> second = InstallationTokenStore(path).loadOrCreate();
    QVERIFY(second.ok());
    QCOMPARE(second.value(), first.value());

    // Each installation makes its own token.
    QTemporaryDir other;
    const Result<QString> elsewhere =
        InstallationTokenStore(other.filePath(QStringLiteral("t"))).loadOrCreate();
    QVERIFY(elsewhere.ok());
    QVERIFY(elsewhere.value() != first.value());
}

// Each row writes content with the given mode before loading; expectedCode 0 means success, and
// rows whose expectedToken is madeAnew expect the file to be replaced by a generated token.
void TestInstallationTokenStore::existingFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("expectedCode"); // 0: success
    QTest::addColumn<QString>("expectedToken");

    const QString token = QString::fromLatin1(validToken);
    // White space around the token is tolerated, but a line break inside it is not (see the "line
    // break inside" row).
    QTest::newRow("valid") << validToken << 0600 << 0 << token;
    QTest::newRow("trailing newline accepted") << validToken + "\n" << 0600 << 0 << token;
    QTest::newRow("surrounding white space accepted") << " \t" + validToken + "\r\n\n" << 0600 << 0 << token;
    // Only exactly 0600 is accepted: group or other read (0644), owner without write (0400) and
    // owner execute (0700) are all refused before the content is looked at.
    QTest::newRow("mode 0644") << validToken << 0644 << int(Error::fileReadNoPermission) << QString();
    QTest::newRow("mode 0400") << validToken << 0400 << int(Error::fileReadNoPermission) << QString();
    QTest::newRow("mode 0700") << validToken << 0700 << int(Error::fileReadNoPermission) << QString();
    // 31 and 33 bytes also encode to 44 characters (11 groups of 4), so length alone cannot tell a
    // valid token; only the decoded size of 32 does.
    QTest::newRow("31 bytes") << QByteArray(31, 'a').toBase64() << 0600 << int(Error::fileReadCorruptFile)
                              << QString();
    QTest::newRow("33 bytes") << QByteArray(33, 'a').toBase64() << 0600 << int(Error::fileReadCorruptFile)
                              << QString();
    QTest::newRow("not Base64") << QByteArray(44, '!') << 0600 << int(Error::fileReadCorruptFile)
                                << QString();
    // What an interrupted first start of an older version left behind is made anew.
    QTest::newRow("cut short by one character") << validToken.chopped(1) << 0600 << 0 << madeAnew;
    // Prefixes of a valid token (43 or 20 characters) and an empty file are regenerated, while
    // short text that is not such a prefix ("abc!", a lone "\n") is refused.
    QTest::newRow("cut short after 20 characters") << validToken.left(20) << 0600 << 0 << madeAnew;
    QTest::newRow("empty") << QByteArray() << 0600 << 0 << madeAnew;
    // The mode check comes before regeneration: an empty file with mode 0644 is refused, not
    // replaced.
    QTest::newRow("empty, mode 0644")
        << QByteArray() << 0644 << int(Error::fileReadNoPermission) << QString();
    QTest::newRow("short, not Base64")
        << QByteArray("abc!") << 0600 << int(Error::fileReadCorruptFile) << QString();
    QTest::newRow("only a line break")
        << QByteArray("\n") << 0600 << int(Error::fileReadCorruptFile) << QString();
    // Only the standard Base64 alphabet is accepted; the URL-safe symbols '-' and '_' make the
    // file corrupt.
    QTest::newRow("URL-safe alphabet") << QByteArray(validToken).replace('+', '-').replace('/', '_') << 0600
                                       << int(Error::fileReadCorruptFile) << QString();
    QTest::newRow("line break inside") << validToken.left(20) + "\n" + validToken.mid(20) << 0600
                                       << int(Error::fileReadCorruptFile) << QString();
    QTest::newRow("not UTF-8") << QByteArray("\xff\xfe") + validToken << 0600
                               << int(Error::fileReadCorruptFile) << QString();
}

// Replaced files must hold exactly the returned 44 characters with mode 0600; refused files must
// be named in the error description and keep both their bytes and their mode.
void TestInstallationTokenStore::existingFile() {
    QFETCH(QByteArray, content);
    QFETCH(int, mode);
    QFETCH(int, expectedCode);
    QFETCH(QString, expectedToken);

    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString path = temp.filePath(QStringLiteral("bridge.token"));
    writeFile(path, content, mode_t(mode));

    const Result<QString> result = InstallationTokenStore(path).loadOrCreate();
    if (expectedToken == madeAnew) {
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description));
        QCOMPARE(result.value().size(), 44);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromLatin1(file.readAll()), result.value());
        QCOMPARE(modeOf(path), mode_t(0600));
        // QDir::Hidden is included so that a leftover dot-named temporary file would also be
        // counted and fail the check.
        QCOMPARE(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("bridge.token")});
        return;
    }
    if (expectedCode == 0) {
        QVERIFY2(result.ok(), qPrintable(result.ok() ? QString() : result.error().description));
        QCOMPARE(result.value(), expectedToken);
    } else {
        QVERIFY(!result.ok());
        QCOMPARE(result.error().code, expectedCode);
        QVERIFY2(result.error().description.contains(path), qPrintable(result.error().description));
    }
    // Any other existing file is never repaired or replaced.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QCOMPARE(modeOf(path), mode_t(mode));
}

// A symbolic link is refused even when its target holds a valid 0600 token, and the description
// must say "symbolic link".
void TestInstallationTokenStore::symbolicLinkToValidTokenIsRejected() {
    QTemporaryDir temp;
    const QString target = temp.filePath(QStringLiteral("real.token"));
    writeFile(target, validToken, 0600);
    const QString path = temp.filePath(QStringLiteral("bridge.token"));
    QVERIFY(QFile::link(target, path));

    const Result<QString> result = InstallationTokenStore(path).loadOrCreate();
    QVERIFY(!result.ok());
    QCOMPARE(result.error().code, int(Error::fileReadNoPermission));
    QVERIFY(result.error().description.contains(path));
    QVERIFY(result.error().description.contains(QStringLiteral("symbolic link")));

    // A dangling link is not followed to create a file at its target either.
    const QString dangling = temp.filePath(QStringLiteral("dangling.token"));
    const QString missingTarget = temp.filePath(QStringLiteral("nowhere.token"));
    QVERIFY(QFile::link(missingTarget, dangling));
    const Result<QString> viaDangling = InstallationTokenStore(dangling).loadOrCreate();
    QVERIFY(!viaDangling.ok());
    QCOMPARE(viaDangling.error().code, int(Error::fileReadNoPermission));
    QVERIFY(!QFile::exists(missingTarget));

    // A folder in the file's place is not a regular file.
    const QString folder = temp.filePath(QStringLiteral("folder.token"));
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(InstallationTokenStore(folder).loadOrCreate().error().code, int(Error::fileReadNoPermission));
}

// Changing a file's owner needs root; uid and gid 4242 stand for some other user, and the
// description must name the owning uid.
void TestInstallationTokenStore::fileOwnedByAnotherUserIsRejected() {
    if (::geteuid() != 0)
        QSKIP("handing a file to another user needs root");
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("bridge.token"));
    writeFile(path, validToken, 0600);
    QCOMPARE(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);

    const Result<QString> result = InstallationTokenStore(path).loadOrCreate();
    QVERIFY(!result.ok());
    QCOMPARE(result.error().code, int(Error::fileReadNoPermission));
    QVERIFY(result.error().description.contains(QStringLiteral("4242")));
}

// An existing folder opened too wide (0755) is narrowed to 0700 on load; the second half shows
// that this happens before the token file's own mode is judged.
void TestInstallationTokenStore::existingWideFolderIsTightened() {
    QTemporaryDir temp;
    const QString folder = temp.filePath(QStringLiteral("Quorrel"));
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    const QString path = folder + QStringLiteral("/bridge.token");
    writeFile(path, validToken, 0600);

    QVERIFY(InstallationTokenStore(path).loadOrCreate().ok());
    QCOMPARE(modeOf(folder), mode_t(0700));

    // Tightened even when the token file itself is then rejected.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    QVERIFY(!InstallationTokenStore(path).loadOrCreate().ok());
    QCOMPARE(modeOf(folder), mode_t(0700));
}

// Under umask 0377, a file created with 0600 would come out 0400, which the store itself refuses
// (see the "mode 0400" row). The second load succeeding proves the created file really holds 0600,
// and the umask is restored before any check can return.
void TestInstallationTokenStore::restrictiveUmaskStillGivesOwnerReadableFile() {
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("bridge.token"));
    const mode_t previous = ::umask(0377);
    const Result<QString> created = InstallationTokenStore(path).loadOrCreate();
    ::umask(previous);
    QVERIFY(created.ok());
    QCOMPARE(modeOf(path), mode_t(0600));
    const Result<QString> again = InstallationTokenStore(path).loadOrCreate();
    QVERIFY(again.ok());
    QCOMPARE(again.value(), created.value());
}

// Creating a folder below a regular file fails with ENOTDIR, and the description must name the
// blocking path, not only the token path.
void TestInstallationTokenStore::folderThatCannotBeCreatedReportsErrno() {
    QTemporaryDir temp;
    // A regular file where a folder of the path should be: no user, root included, can create below it.
    const QString blocker = temp.filePath(QStringLiteral("blocker"));
    writeFile(blocker, "x", 0600);
    const QString path = blocker + QStringLiteral("/Quorrel/bridge.token");

    const Result<QString> result = InstallationTokenStore(path).loadOrCreate();
    QVERIFY(!result.ok());
    QCOMPARE(result.error().code, ENOTDIR);
    QVERIFY2(result.error().description.contains(blocker), qPrintable(result.error().description));
}

// With XDG_DATA_HOME set, the default path is that folder plus Quorrel/bridge.token.
void TestInstallationTokenStore::defaultPathIsUnderDataLocation() {
    QTemporaryDir temp;
    qputenv("XDG_DATA_HOME", QFile::encodeName(temp.path()));
    QCOMPARE(InstallationTokenStore::defaultPath(), temp.path() + QStringLiteral("/Quorrel/bridge.token"));
}

// Each round runs 6 threads on a path whose folder does not exist yet. The results vector is sized
// before any thread starts, so the reference each thread captures never moves. Every result must
// equal the one stored file, and no temporary file may be left beside it.
void TestInstallationTokenStore::concurrentFirstStartsAgreeOnOneToken() {
    // Several programs starting at once (the app and `quorrel hooks install`, say): every one of them must
    // see the one complete token, never a half-written file.
    for (int round = 0; round < 40; ++round) {
        QTemporaryDir temp;
        const QString path = temp.filePath(QStringLiteral("Quorrel/bridge.token"));
        std::vector<std::optional<Result<QString>>> results(6);
        std::vector<std::thread> starts;
        for (auto& result : results)
            starts.emplace_back([&path, &result] { result = InstallationTokenStore(path).loadOrCreate(); });
        for (auto& start : starts)
            start.join();
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString stored = QString::fromLatin1(file.readAll());
        QCOMPARE(stored.size(), 44);
        for (const auto& result : results) {
            QVERIFY2(result->ok(), qPrintable(result->ok() ? QString() : result->error().description));
            QCOMPARE(result->value(), stored);
        }
        QCOMPARE(QDir(temp.filePath(QStringLiteral("Quorrel"))).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("bridge.token")});
    }
}

// A 10-byte RLIMIT_FSIZE is below the 44-byte token, so the write fails with EFBIG; SIGXFSZ is
// ignored because otherwise exceeding the limit would end the process. Both the limit and the
// handler are restored before any check, so a failing check cannot leave them in place. The empty
// folder afterwards shows that the partial file was removed.
void TestInstallationTokenStore::failedWriteLeavesNoTokenFile() {
    // A file size limit makes the write fail the way a full disk does.
    QTemporaryDir temp;
    const QString path = temp.filePath(QStringLiteral("bridge.token"));
    struct rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 10;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const Result<QString> result = InstallationTokenStore(path).loadOrCreate();
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    std::signal(SIGXFSZ, previousHandler);

    QVERIFY(!result.ok());
    QCOMPARE(result.error().code, EFBIG);
    QVERIFY2(result.error().description.contains(path), qPrintable(result.error().description));
    QVERIFY(QDir(temp.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // Nothing left in the way of the next start.
    QVERIFY(InstallationTokenStore(path).loadOrCreate().ok());
}

// QTEST_GUILESS_MAIN runs the cases under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestInstallationTokenStore)
#include "test_installation_token_store.moc"
