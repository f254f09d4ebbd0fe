// SPDX-License-Identifier: MIT
#include "base/descriptor_limit.h"

#include <QTest>
#include <sys/resource.h>

using namespace quorrel;

// Lowers the soft RLIMIT_NOFILE to 128, calls raiseDescriptorLimit, and checks that the soft limit
// and the returned value both equal the hard limit.
class TestDescriptorLimit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A soft limit below the hard one (1,024 is common) is raised to the hard one.
    void softLimitIsRaisedToTheHardOne() {
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        if (saved.rlim_max <= 128)
            QSKIP("the hard limit leaves no room to lower the soft one");
        rlimit lowered = saved;
        lowered.rlim_cur = 128;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

        const quint64 raised = raiseDescriptorLimit();
        rlimit now{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &now), 0);
        ::setrlimit(RLIMIT_NOFILE, &saved);
        QCOMPARE(quint64(now.rlim_cur), quint64(saved.rlim_max));
        QCOMPARE(raised, quint64(saved.rlim_max));
    }
};

QTEST_GUILESS_MAIN(TestDescriptorLimit)
#include "test_descriptor_limit.moc"
