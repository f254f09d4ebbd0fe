// SPDX-License-Identifier: MIT
#include "bridge/bearer_token.h"

#include <QTest>

using namespace quorrel;

// Each row gives a presented token, the configured token and whether bearerTokenMatches must
// accept the pair; the rows cover a differing first byte, a differing last byte, a shorter token,
// a longer token and an empty token.
class TestBearerToken : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void tokensAreComparedWholly_data() {
        QTest::addColumn<QByteArray>("given");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("equal");
        QTest::newRow("same") << QByteArray("abcd") << QByteArray("abcd") << true;
        QTest::newRow("last byte differs") << QByteArray("abce") << QByteArray("abcd") << false;
        QTest::newRow("first byte differs") << QByteArray("xbcd") << QByteArray("abcd") << false;
        QTest::newRow("prefix") << QByteArray("abc") << QByteArray("abcd") << false;
        QTest::newRow("longer") << QByteArray("abcda") << QByteArray("abcd") << false;
        // "ab" repeated twice equals the expected "abab", so this row fails any comparison that
        // reuses the shorter input cyclically instead of comparing full lengths.
        QTest::newRow("repetition of a shorter guess") << QByteArray("ab") << QByteArray("abab") << false;
        QTest::newRow("empty guess") << QByteArray() << QByteArray("abcd") << false;
        // Two empty values must compare unequal, so an empty configured token matches nothing.
        QTest::newRow("nothing configured") << QByteArray() << QByteArray() << false;
    }

    void tokensAreComparedWholly() {
        QFETCH(QByteArray, given);
        QFETCH(QByteArray, expected);
        QFETCH(bool, equal);
        QCOMPARE(bearerTokenMatches(given.toStdString(), expected), equal);
    }
};

QTEST_GUILESS_MAIN(TestBearerToken)
#include "test_bearer_token.moc"
