// SPDX-License-Identifier: MIT
#include "model/agent_pid_policy.h"
#include "model/process_identity.h"

#include <QTest>
#include <unistd.h>

using namespace quorrel;

class TestAgentPidPolicy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The header's text against a world of three processes: ours (4000, uid 1000), an agent of ours (4242)
    // and one of another user (5000).
    void accept_data() {
        QTest::addColumn<QByteArray>("header");
        // Zero marks an empty result, because accept() is compared through value_or(0).
        QTest::addColumn<int>("expected"); // 0: no pid
        QTest::newRow("an agent of ours") << QByteArray("4242") << 4242;
        QTest::newRow("another user's process") << QByteArray("5000") << 0;
        QTest::newRow("no such process") << QByteArray("4243") << 0;
        QTest::newRow("quorrel itself") << QByteArray("4000") << 0;
        QTest::newRow("init") << QByteArray("1") << 0;
        QTest::newRow("zero") << QByteArray("0") << 0;
        QTest::newRow("negative") << QByteArray("-4242") << 0;
        QTest::newRow("plus sign") << QByteArray("+4242") << 0;
        // These rows hold the header to plain decimal digits only: no sign, no leading zero, no
        // fraction, no base prefix, no other characters, and exactly one value.
        QTest::newRow("leading zero") << QByteArray("04242") << 0;
        QTest::newRow("fraction") << QByteArray("4242.0") << 0;
        // 0x1092 equals 4242, so accepting hexadecimal would let this row through as the agent's
        // pid.
        QTest::newRow("hexadecimal") << QByteArray("0x1092") << 0;
        QTest::newRow("trailing garbage") << QByteArray("4242abc") << 0;
        QTest::newRow("inner space") << QByteArray("42 42") << 0;
        QTest::newRow("two values") << QByteArray("4242,4242") << 0;
        QTest::newRow("empty") << QByteArray("") << 0;
        // 4294971538 is 2^32 + 4242, so a parse that wrapped to 32 bits would land on the agent's
        // pid; the row checks that it is refused instead.
        QTest::newRow("beyond 32 bits") << QByteArray("4294971538") << 0;
        // 2147483648 is one above the largest qint32, the type accept() returns.
        QTest::newRow("int32 max + 1") << QByteArray("2147483648") << 0;
        QTest::newRow("twenty digits") << QByteArray("99999999999999999999") << 0;
        QTest::newRow("not UTF-8") << QByteArray("42\xff") << 0;
    }
    void accept() {
        QFETCH(QByteArray, header);
        QFETCH(int, expected);
        // Own pid 4000, own uid 1000, and a lookup: 4242, 4000 and 1 belong to uid 1000, 5000 to
        // uid 1001, and any other pid has no identity.
        const AgentPidPolicy policy(4000, 1000, [](qint32 pid) -> std::optional<ProcessIdentity> {
            // Pids 4000 and 1 share our uid, so their refusal must come from being this process or
            // init, not from the uid comparison.
            if (pid == 4242 || pid == 4000 || pid == 1)
                return ProcessIdentity{1000, 77};
            if (pid == 5000)
                return ProcessIdentity{1001, 78};
            return std::nullopt;
        });
        const std::optional<qint32> pid =
            policy.accept(std::string_view(header.constData(), size_t(header.size())));
        QCOMPARE(pid.value_or(0), expected);
    }

    // The real rules on this machine: our parent is a process of ours, we are not an agent, neither is init.
    void realProcesses() {
        // Default-constructed: judged against this machine's live processes and this process's own
        // identity.
        const AgentPidPolicy policy;
        const std::string parent = std::to_string(::getppid());
        const std::string self = std::to_string(::getpid());
        // The parent check is skipped when the parent is init, for example after reparenting,
        // because pid 1 is always refused.
        if (::getppid() != 1)
            QCOMPARE(policy.accept(parent).value_or(0), qint32(::getppid()));
        QVERIFY(!policy.accept(self));
        QVERIFY(!policy.accept("1"));
    }

    void startTicks_data() {
        QTest::addColumn<QByteArray>("stat");
        QTest::addColumn<qulonglong>("expected"); // 0: unreadable
        // Per proc(5), the state "S" is field 3 and the numbers 1 to 18 are fields 4 to 21, so
        // 123456 lands in field 22, the start time.
        const QByteArray tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 123456 19 20\n";
        QTest::newRow("plain name") << QByteArray("4242 (claude)") + tail << 123456ull;
        QTest::newRow("name with spaces and parentheses")
            << QByteArray("4242 (a) b (c) d)") + tail << 123456ull;
        QTest::newRow("cut off before the start time") << QByteArray("4242 (claude) S 1 2 3") << 0ull;
        QTest::newRow("no closing parenthesis") << QByteArray("4242 (claude S 1 2") << 0ull;
        QTest::newRow("start time not a number")
            << QByteArray("4242 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12x 19\n") << 0ull;
        QTest::newRow("empty") << QByteArray() << 0ull;
    }
    void startTicks() {
        QFETCH(QByteArray, stat);
        QFETCH(qulonglong, expected);
        QCOMPARE(ProcessIdentity::parseStartTicks(stat).value_or(0), expected);
    }

    void realUid_data() {
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<int>("expected"); // -1: unreadable
        // The Uid line lists the real, effective, saved and filesystem uids; only the first is
        // returned.
        QTest::newRow("real uid first") << QByteArray("Name:\tx\nUid:\t1000\t0\t0\t0\nGid:\t5\n") << 1000;
        QTest::newRow("no Uid line") << QByteArray("Name:\tx\nGid:\t5\n") << -1;
        QTest::newRow("not a number") << QByteArray("Uid:\tabc\t0\n") << -1;
        QTest::newRow("beyond 32 bits") << QByteArray("Uid:\t4294967296\t0\n") << -1;
        // Space-separated values and a missing final line feed still yield the first number, 7.
        QTest::newRow("last line without a line feed") << QByteArray("Name:\tx\nUid:\t7 7 7 7") << 7;
    }
    void realUid() {
        QFETCH(QByteArray, status);
        QFETCH(int, expected);
        const std::optional<uint> uid = ProcessIdentity::parseRealUid(status);
        // -1 marks an absent uid, because uid 0 is a valid result.
        QCOMPARE(uid ? int(*uid) : -1, expected);
    }

    void readsThisProcess() {
        const std::optional<ProcessIdentity> self = ProcessIdentity::read(qint32(::getpid()));
        QVERIFY(self);
        QCOMPARE(self->realUid, uint(::getuid()));
        QVERIFY(self->startTicks > 0);
        // Pid 0 and negative pids give no identity.
        QVERIFY(!ProcessIdentity::read(0));
        QVERIFY(!ProcessIdentity::read(-5));
    }
};

QTEST_GUILESS_MAIN(TestAgentPidPolicy)
#include "test_agent_pid_policy.moc"
