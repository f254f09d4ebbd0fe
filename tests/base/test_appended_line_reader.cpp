// SPDX-License-Identifier: MIT
#include "base/appended_line_reader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorrel;

namespace {

// Opens in append mode, so the file is created if missing and every call adds to its end. The
// QVERIFY and QCOMPARE macros return only from this helper, so a failure here is recorded while
// the calling test goes on.
void append(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Reads until caught up and returns the lines handed over.
QList<QByteArray> drain(AppendedLineReader& reader, bool* failed = nullptr) {
    QList<QByteArray> lines;
    for (int round = 0; round < 1000; ++round) {
        const auto progress =
            reader.readAppended([&](QByteArrayView line) { lines.append(line.toByteArray()); });
        // An empty result means a read error. It sets *failed when the caller asked for it, and
        // any lines handed over before the error are still returned.
        if (!progress) {
            if (failed)
                *failed = true;
            break;
        }
        // moreWaiting means this call used up its read share with bytes still unread, so the loop
        // asks again.
        if (progress.value() == AppendedLineReader::Progress::caughtUp)
            break;
    }
    return lines;
}

} // namespace

// Tests AppendedLineReader: only lines appended after start() are handed over, a line split across
// reads is joined, line length and per-call reads are bounded, truncation or replacement restarts
// from the new end, and anything but a plain file of this user is refused.
class TestAppendedLineReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row: what the file holds when following starts, then two appends; the lines seen after each.
    void appendedLines_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QList<QByteArray>>("afterFirst");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QList<QByteArray>>("afterSecond");
        using L = QList<QByteArray>;
        QTest::newRow("history is not replayed")
            << QByteArray("old 1\nold 2\n") << QByteArray("new\n") << L{"new"} << QByteArray() << L{};
        // The first append has no line feed, so nothing is handed over. The second completes the
        // line. The trailing "next" has no line feed yet, so it stays pending and is absent from
        // afterSecond.
        QTest::newRow("a line completed by the next write")
            << QByteArray() << QByteArray("{\"type\":") << L{} << QByteArray("\"user\"}\nnext")
            << L{"{\"type\":\"user\"}"};
        QTest::newRow("several lines at once, empty one kept")
            << QByteArray() << QByteArray("a\n\nb\n") << L{"a", "", "b"} << QByteArray("c\n") << L{"c"};
        // maxLineBytes is 32. The 40 x's pass the bound before any line feed, so the whole line is
        // dropped even though its end, "xx\n", comes in the next write. "short" after it is kept.
        QTest::newRow("a line longer than the bound is skipped, the next kept")
            << QByteArray() << QByteArray(40, 'x') << L{} << QByteArray("xx\nshort\n") << L{"short"};
        // The 100 y's arrive in one write but are read 7 bytes per call. They are still recognised
        // as one overlong line and skipped.
        QTest::newRow("a long line in one write") << QByteArray() << QByteArray(100, 'y') + "\nok\n"
                                                  << L{"ok"} << QByteArray() << L{};
        QTest::newRow("bytes that are not UTF-8 pass as they are")
            << QByteArray() << QByteArray("\xff\xfe\x80\n") << L{QByteArray("\xff\xfe\x80")} << QByteArray()
            << L{};
        // "half" was already in the file at start(), so following begins after it. The rest of
        // that line, " done" with its leading space, is handed over as a line of its own.
        QTest::newRow("the start of the file not ended by a line feed")
            << QByteArray("half") << QByteArray(" done\nnext\n") << L{" done", "next"} << QByteArray() << L{};
    }
    void appendedLines() {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, first);
        QFETCH(QList<QByteArray>, afterFirst);
        QFETCH(QByteArray, second);
        QFETCH(QList<QByteArray>, afterSecond);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.jsonl"));
        append(path, before);
        // A read share of 7 bytes is smaller than most appends here. Each row is therefore read
        // over several calls, which also checks that lines cut between reads are joined.
        AppendedLineReader reader(path, /*maxLineBytes=*/32, /*maxReadBytes=*/7);
        QVERIFY(reader.start());
        append(path, first);
        QCOMPARE(drain(reader), afterFirst);
        append(path, second);
        QCOMPARE(drain(reader), afterSecond);
    }

    // A burst larger than one read's share comes over several calls, none of them reading it all.
    void readsAtMostItsShare() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.jsonl"));
        // Creates the file empty, so start() has a regular file to open.
        append(path, QByteArray());
        AppendedLineReader reader(path, 1024, 10);
        QVERIFY(reader.start());
        // 19 bytes are appended against a share of 10 per call.
        append(path, "0123456789abcdef\nz\n");
        QList<QByteArray> lines;
        auto progress = reader.readAppended([&](QByteArrayView line) { lines.append(line.toByteArray()); });
        QVERIFY(progress);
        // The first call reads exactly "0123456789". With no line feed yet it hands over nothing
        // and reports moreWaiting.
        QCOMPARE(progress.value(), AppendedLineReader::Progress::moreWaiting);
        // offset() counts the bytes consumed from the start of the file. That was 0 at start() and
        // is 10 after one share.
        QCOMPARE(reader.offset(), 10);
        QVERIFY(lines.isEmpty());
        // The remaining 9 bytes, "abcdef\nz\n", complete the first line and give "z".
        lines += drain(reader);
        QCOMPARE(lines, (QList<QByteArray>{"0123456789abcdef", "z"}));
    }

    void truncatedOrReplacedFollowsFromTheNewEnd_data() {
        QTest::addColumn<bool>("replace");
        QTest::newRow("truncated") << false;
        QTest::newRow("replaced by a new file") << true;
    }
    void truncatedOrReplacedFollowsFromTheNewEnd() {
        QFETCH(bool, replace);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.jsonl"));
        append(path, "one\ntwo\nthree\n");
        AppendedLineReader reader(path);
        QVERIFY(reader.start());
        // "par" has no line feed, so it stays pending. The offset moves from 14 to 17.
        append(path, "par");
        QVERIFY(drain(reader).isEmpty());
        if (replace) {
            const QString other = dir.filePath(QStringLiteral("new.jsonl"));
            // rename puts a different file at the followed path. The text it already holds must
            // never be handed over.
            append(other, "[Request interrupted by user] old history\n");
            QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
        } else {
            // Truncating to 4 bytes leaves "one\n", well below the offset of 17, so the reader has
            // to notice the file shrank.
            QVERIFY(QFile::resize(path, 4));
        }
        // What the file holds at that point is not read: neither the partial line nor the old text.
        QVERIFY(drain(reader).isEmpty());
        append(path, "fresh\n");
        // Only "fresh" comes out. The pending "par" is dropped rather than joined, which would
        // have given "parfresh".
        QCOMPARE(drain(reader), QList<QByteArray>{"fresh"});
    }

    // Only a regular file of this user, reached without a symbolic link at the end, is followed.
    void refusesWhatIsNotAPlainFileOfOurs_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing") << QStringLiteral("missing");
        QTest::newRow("directory") << QStringLiteral("directory");
        QTest::newRow("fifo") << QStringLiteral("fifo");
        QTest::newRow("symbolic link to a file") << QStringLiteral("symlink");
        QTest::newRow("relative path") << QStringLiteral("relative");
        QTest::newRow("empty path") << QStringLiteral("empty");
    }
    void refusesWhatIsNotAPlainFileOfOurs() {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("real.jsonl"));
        append(target, "x\n");
        QString path = dir.filePath(QStringLiteral("t.jsonl"));
        // Each branch builds one kind of non-plain target at path. "missing" leaves t.jsonl never
        // created.
        if (kind == QLatin1String("directory"))
            QVERIFY(QDir().mkdir(path));
        else if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == QLatin1String("symlink"))
            QVERIFY(QFile::link(target, path));
        else if (kind == QLatin1String("relative"))
            path = QStringLiteral("real.jsonl");
        else if (kind == QLatin1String("empty"))
            path.clear();
        AppendedLineReader reader(path);
        QVERIFY(!reader.start()); // and returns: a FIFO without a writer does not block the open
    }

    // A followed file that becomes something else is given up, not read.
    void followedFileReplacedBySymlinkIsGivenUp() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.jsonl"));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere"));
        // Creates an empty, regular t.jsonl, so start() succeeds.
        append(path, "");
        append(elsewhere, "secret\n");
        AppendedLineReader reader(path);
        QVERIFY(reader.start());
        QVERIFY(QFile::remove(path));
        // The path now ends in a symbolic link to a file that holds a line. The reader must fail
        // rather than follow it and hand over "secret".
        QVERIFY(QFile::link(elsewhere, path));
        bool failed = false;
        QVERIFY(drain(reader, &failed).isEmpty());
        // The failure has to come as an error from readAppended, not merely as no lines.
        QVERIFY(failed);
    }

    void otherUsersFileIsRefused() {
        // Giving a file to another owner needs root, so other users skip the test.
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("t.jsonl"));
        append(path, "x\n");
        // chown hands the file to a user and group other than root, the effective user here. The
        // ownership check in start() must then refuse it.
        QCOMPARE(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        AppendedLineReader reader(path);
        QVERIFY(!reader.start());
    }
};

QTEST_GUILESS_MAIN(TestAppendedLineReader)
#include "test_appended_line_reader.moc"
