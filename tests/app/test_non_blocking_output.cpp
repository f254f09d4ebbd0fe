// SPDX-License-Identifier: MIT
#include "app/non_blocking_output.h"

#include <QTest>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorrel;
using namespace std::chrono_literals;

namespace {

// Both ends of a pipe or of a stream socket pair: [0] is read, [1] is written.
struct Channel {
    explicit Channel(const QString& kind) {
        if (kind == QLatin1String("pipe"))
            ok = ::pipe2(ends, O_CLOEXEC) == 0;
        else
            ok = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0;
        if (ok)
            ::fcntl(ends[0], F_SETFL, O_NONBLOCK); // the test's reading end only
    }
    ~Channel() {
        for (int fd : ends) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    QByteArray readAvailable() const {
        QByteArray data;
        char chunk[65536];
        for (ssize_t n; (n = ::read(ends[0], chunk, sizeof chunk)) > 0;)
            data.append(chunk, qsizetype(n));
        return data;
    }
    int ends[2] = {-1, -1};
    bool ok = false;
};

QByteArray numberedLine(int number) {
    return "line " + QByteArray::number(number) + ' ' + QByteArray(200, 'x') + '\n';
}

qint64 linesSize(int count) {
    qint64 size = 0;
    for (int i = 0; i < count; ++i)
        size += numberedLine(i).size();
    return size;
}

} // namespace

class TestNonBlockingOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void kinds_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("pipe") << QStringLiteral("pipe");
        QTest::newRow("socket") << QStringLiteral("socket");
    }

    // Writing far more than the reader takes returns at once; what is held stays within the limit, and the
    // reader later gets whole lines in order, ending with the newest.
    void neverBlocksAndKeepsTheNewestWholeLines_data() { kinds_data(); }
    void neverBlocksAndKeepsTheNewestWholeLines() {
        QFETCH(QString, kind);
        Channel channel(kind);
        QVERIFY(channel.ok);
        const qint64 limit = 64 * 1024;
        NonBlockingOutput output(channel.ends[1], limit, 100ms);
        const int lines = 10000; // about 2 MB
        for (int i = 0; i < lines; ++i)
            QCOMPARE(output.write(numberedLine(i)), qint64(numberedLine(i).size()));
        QVERIFY(output.bytesToWrite() <= limit);
        QVERIFY(output.droppedBytes() > 0);

        QByteArray received;
        QVERIFY(QTest::qWaitFor(
            [&] {
                received += channel.readAvailable();
                return output.bytesToWrite() == 0;
            },
            10000));
        received += channel.readAvailable();
        QVERIFY(received.endsWith(numberedLine(lines - 1)));
        QCOMPARE(qint64(received.size()) + output.droppedBytes(), linesSize(lines));
        int previous = -1;
        for (const QByteArray& line : received.split('\n')) {
            if (line.isEmpty())
                continue;
            const int number = line.mid(5, line.indexOf(' ', 5) - 5).toInt();
            QVERIFY2(line + '\n' == numberedLine(number), line.left(40).constData());
            QVERIFY(number > previous);
            previous = number;
        }
    }

    // The descriptor may be shared with a shell or a terminal: it is left as blocking as it was.
    void sharedDescriptionStaysBlocking_data() { kinds_data(); }
    void sharedDescriptionStaysBlocking() {
        QFETCH(QString, kind);
        Channel channel(kind);
        QVERIFY(channel.ok);
        {
            NonBlockingOutput output(channel.ends[1]);
            QVERIFY(output.write("written\n") == 8);
            QCOMPARE(::fcntl(channel.ends[1], F_GETFL) & O_NONBLOCK, 0);
        }
        QCOMPARE(::fcntl(channel.ends[1], F_GETFL) & O_NONBLOCK, 0);
        QCOMPARE(channel.readAvailable(), QByteArray("written\n"));
    }

    // Closing with a reader that never reads gives up after the grace and drops the rest.
    void closeGivesUpOnAReaderThatDoesNotRead_data() { kinds_data(); }
    void closeGivesUpOnAReaderThatDoesNotRead() {
        QFETCH(QString, kind);
        Channel channel(kind);
        QVERIFY(channel.ok);
        NonBlockingOutput output(channel.ends[1], 1024 * 1024, 50ms);
        for (int i = 0; i < 2000; ++i)
            output.write(numberedLine(i));
        QVERIFY(output.bytesToWrite() > 0);
        output.close();
        QVERIFY(!output.isOpen());
        QCOMPARE(output.bytesToWrite(), qint64(0));
        const QByteArray received = channel.readAvailable();
        QVERIFY(!received.isEmpty());
        QCOMPARE(qint64(received.size()) + output.droppedBytes(), linesSize(2000));
    }
};

QTEST_GUILESS_MAIN(TestNonBlockingOutput)
#include "test_non_blocking_output.moc"
