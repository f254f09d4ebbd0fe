// SPDX-License-Identifier: MIT
#include "base/unified_diff.h"

#include <QTest>

using namespace quorrel;
using namespace Qt::StringLiterals;

// Tests unifiedDiff: hunk headers, three lines of context, merging of near changes, and the
// fallback for texts too long to compare line by line.
class TestUnifiedDiff : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void diffs_data();
    void diffs();
    void textsTooLongToCompareAreReplacedWhole();
};

void TestUnifiedDiff::diffs_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("equal") << u"a\nb\n"_s << u"a\nb\n"_s << QStringList();
    // A one-line range is written without a count, as "-1" rather than "-1,1".
    QTest::newRow("one line changed")
        << u"old line"_s << u"new line"_s << QStringList{u"@@ -1 +1 @@"_s, u"-old line"_s, u"+new line"_s};
    // An empty side is given as start 0 and length 0.
    QTest::newRow("from nothing") << u""_s << u"x\ny"_s
                                  << QStringList{u"@@ -0,0 +1,2 @@"_s, u"+x"_s, u"+y"_s};
    QTest::newRow("to nothing") << u"x"_s << u""_s << QStringList{u"@@ -1 +0,0 @@"_s, u"-x"_s};
    QTest::newRow("middle line, context around")
        << u"1\n2\n3\n4\n5\n6\n7\n8\n9"_s << u"1\n2\n3\n4\nFIVE\n6\n7\n8\n9"_s
        << QStringList{u"@@ -2,7 +2,7 @@"_s, u" 2"_s, u" 3"_s, u" 4"_s, u"-5"_s,
                       u"+FIVE"_s,           u" 6"_s, u" 7"_s, u" 8"_s};
    QTest::newRow("insertion keeps the lines around it")
        << u"a\nb\nc"_s << u"a\nb\nnew\nc"_s
        << QStringList{u"@@ -1,3 +1,4 @@"_s, u" a"_s, u" b"_s, u"+new"_s, u" c"_s};
    QTest::newRow("far apart changes make two hunks")
        << u"a\n1\n2\n3\n4\n5\n6\n7\n8\nz"_s << u"A\n1\n2\n3\n4\n5\n6\n7\n8\nZ"_s
        << QStringList{u"@@ -1,4 +1,4 @@"_s, u"-a"_s, u"+A"_s, u" 1"_s, u" 2"_s, u" 3"_s,
                       u"@@ -7,4 +7,4 @@"_s, u" 6"_s, u" 7"_s, u" 8"_s, u"-z"_s, u"+Z"_s};
    QTest::newRow("near changes share a hunk")
        << u"a\n1\n2\nz"_s << u"A\n1\n2\nZ"_s
        << QStringList{u"@@ -1,4 +1,4 @@"_s, u"-a"_s, u"+A"_s, u" 1"_s, u" 2"_s, u"-z"_s, u"+Z"_s};
}

void TestUnifiedDiff::diffs() {
    QFETCH(QString, before);
    QFETCH(QString, after);
    QFETCH(QStringList, lines);
    QCOMPARE(unifiedDiff(before, after), lines);
}

void TestUnifiedDiff::textsTooLongToCompareAreReplacedWhole() {
    QStringList before;
    QStringList after;
    for (int i = 0; i < 3000; ++i) {
        before.append(QStringLiteral("old %1").arg(i));
        after.append(QStringLiteral("new %1").arg(i));
    }
    after[1500] = before[1500]; // a shared line that a full comparison would keep
    const QStringList diff = unifiedDiff(before.join(u'\n'), after.join(u'\n'));
    QCOMPARE(diff.size(), 1 + 3000 + 3000);
    QCOMPARE(diff.first(), QStringLiteral("@@ -1,3000 +1,3000 @@"));
    // diff[1] is the first removal and diff[3001] the first addition, so removals come as one
    // block before additions.
    QVERIFY(diff[1].startsWith(u'-') && diff[3001].startsWith(u'+'));
}

QTEST_GUILESS_MAIN(TestUnifiedDiff)
#include "test_unified_diff.moc"
