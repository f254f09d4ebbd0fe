// SPDX-License-Identifier: MIT
#include "model/approval_text.h"

#include <QTest>

using namespace quorrel;
using namespace Qt::StringLiterals;

namespace {

QString numbered(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines.append(u"line "_s + QString::number(i));
    return lines.join(u'\n');
}

} // namespace

class TestApprovalText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cutsLinesVisibly_data();
    void cutsLinesVisibly();
    void subjectIsOneShortLine_data();
    void subjectIsOneShortLine();
    void pathsInsideTheFolderReadShorter_data();
    void pathsInsideTheFolderReadShorter();
};

void TestApprovalText::cutsLinesVisibly_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<QString>("expected");

    QTest::newRow("short") << u"a\nb"_s << 3 << u"a\nb"_s;
    QTest::newRow("a final line break ends the last line") << u"a\nb\n"_s << 2 << u"a\nb"_s;
    QTest::newRow("one line too many") << u"a\nb\nc"_s << 2 << u"a\nb\n... 1 more line"_s;
    QTest::newRow("many too many") << numbered(10) << 4 << QString(numbered(4) + u"\n... 6 more lines"_s);
    QTest::newRow("long line") << QString(QString(500, u'x') + u"yz"_s) << 1
                               << QString(QString(500, u'x') + u" ... 2 more characters"_s);
    QTest::newRow("empty") << QString() << 1 << QString();
}

void TestApprovalText::cutsLinesVisibly() {
    QFETCH(QString, text);
    QFETCH(int, maxLines);
    QFETCH(QString, expected);
    QCOMPARE(approval_text::cutLines(text, maxLines), expected);
}

void TestApprovalText::subjectIsOneShortLine_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("short") << u"ls -la"_s << u"ls -la"_s;
    QTest::newRow("more lines") << u"cd src\nmake"_s << u"cd src \u2026"_s;
    QTest::newRow("exactly the length") << QString(120, u'x') << QString(120, u'x');
    QTest::newRow("too long") << QString(121, u'x') << QString(QString(119, u'x') + u"\u2026"_s);
}

void TestApprovalText::subjectIsOneShortLine() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(approval_text::subjectLine(text), expected);
}

void TestApprovalText::pathsInsideTheFolderReadShorter_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<QString>("expected");

    QTest::newRow("inside") << u"/home/ada/proj/src/a.cpp"_s << u"/home/ada/proj"_s << u"src/a.cpp"_s;
    QTest::newRow("folder with a final slash") << u"/home/ada/proj/a"_s << u"/home/ada/proj/"_s << u"a"_s;
    QTest::newRow("a sibling sharing the prefix")
        << u"/home/ada/project/a"_s << u"/home/ada/proj"_s << u"/home/ada/project/a"_s;
    QTest::newRow("outside") << u"/etc/hosts"_s << u"/home/ada/proj"_s << u"/etc/hosts"_s;
    QTest::newRow("relative already") << u"src/a.cpp"_s << u"/home/ada/proj"_s << u"src/a.cpp"_s;
    QTest::newRow("no folder") << u"/home/ada/proj/a"_s << QString() << u"/home/ada/proj/a"_s;
}

void TestApprovalText::pathsInsideTheFolderReadShorter() {
    QFETCH(QString, path);
    QFETCH(QString, cwd);
    QFETCH(QString, expected);
    QCOMPARE(approval_text::shownPath(path, cwd), expected);
}

QTEST_GUILESS_MAIN(TestApprovalText)
#include "test_approval_text.moc"
