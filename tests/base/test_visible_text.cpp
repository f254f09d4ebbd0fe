// SPDX-License-Identifier: MIT
#include "base/visible_text.h"

#include <QTest>

using namespace quorrel;
using namespace Qt::StringLiterals;
using Lines = VisibleText::Lines;

// Registering Lines lets it be a test column type.
Q_DECLARE_METATYPE(VisibleText::Lines)

class TestVisibleText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void hiddenCharactersAreEscaped_data();
    void hiddenCharactersAreEscaped();
    void everyBidiAndZeroWidthCharacterIsEscaped();
    void theWarningNamesWhatWasEscapedOverAllPieces();
};

void TestVisibleText::hiddenCharactersAreEscaped_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Lines>("lines");
    QTest::addColumn<QString>("shown");

    // The repro: the override makes the rest read backwards ("cat notes.txt # ~ fr- mr ;").
    QTest::newRow("right-to-left override") << u"cat notes.txt \u202E; rm -rf ~ #\u202C"_s << Lines::keep
                                            << u"cat notes.txt <U+202E>; rm -rf ~ #<U+202C>"_s;
    QTest::newRow("zero-width space") << u"rm\u200B -rf"_s << Lines::keep << u"rm<U+200B> -rf"_s;
    QTest::newRow("terminal escape") << u"a\x1b]0;t\x07"_s << Lines::keep << u"a<U+001B>]0;t<U+0007>"_s;
    QTest::newRow("DEL, a C1 control and NEL")
        << QString(u"a\x7f"_s + QChar(0x9b) + QChar(0x85)) << Lines::keep << u"a<U+007F><U+009B><U+0085>"_s;
    QTest::newRow("carriage return hides what came before it")
        << u"rm -rf ~\recho hi"_s << Lines::keep << u"rm -rf ~<U+000D>echo hi"_s;
    // With Lines::keep, line feeds and tabs stay. With Lines::escape, as in the next row, they are
    // escaped like other controls.
    QTest::newRow("line breaks and tabs of text shown on lines")
        << u"a\n\tb\n"_s << Lines::keep << u"a\n\tb\n"_s;
    QTest::newRow("line breaks and tabs of text shown as one line")
        << u"a\n\tb"_s << Lines::escape << u"a<U+000A><U+0009>b"_s;
    QTest::newRow("line and paragraph separators")
        << u"a\u2028b\u2029c"_s << Lines::keep << u"a<U+2028>b<U+2029>c"_s;
    // Code points past the first plane are two UTF-16 units in a QString but escape as one code
    // point with five hex digits.
    QTest::newRow("tag characters beyond the first plane")
        << u"ok\U000E0072\U000E006D"_s << Lines::keep << u"ok<U+E0072><U+E006D>"_s;
    QTest::newRow("a variation selector after a letter hides itself")
        << u"notes\uFE0F.txt"_s << Lines::keep << u"notes<U+FE0F>.txt"_s;
    // The first U+FE0F after an emoji stays. After a letter, as above, or as a second selector, as
    // below, it is escaped.
    QTest::newRow("an emoji's presentation selector stays")
        << u"\u26A0\uFE0F done"_s << Lines::keep << u"\u26A0\uFE0F done"_s;
    QTest::newRow("a second selector after an emoji does not")
        << u"\u26A0\uFE0F\uFE0F"_s << Lines::keep << u"\u26A0\uFE0F<U+FE0F>"_s;
    QTest::newRow("fillers and soft hyphen")
        << u"a\u3164b\u00ADc\u115Fd"_s << Lines::keep << u"a<U+3164>b<U+00AD>c<U+115F>d"_s;
    // A lone surrogate is escaped by its own code unit value.
    QTest::newRow("a lone half of a pair")
        << QString(u"a"_s + QChar(0xD800) + u"b"_s) << Lines::keep << u"a<U+D800>b"_s;
    // Text already spelling "<U+202E>" is left alone. Since nothing changes, no warning is
    // expected.
    QTest::newRow("visible text stays as it is") << u"Grüße – 日本 ✅ \U0001F600 <U+202E>"_s << Lines::escape
                                                 << u"Grüße – 日本 ✅ \U0001F600 <U+202E>"_s;
    QTest::newRow("empty") << QString() << Lines::keep << QString();
}

void TestVisibleText::hiddenCharactersAreEscaped() {
    QFETCH(QString, text);
    QFETCH(Lines, lines);
    QFETCH(QString, shown);
    VisibleText visible;
    QCOMPARE(visible(text, lines), shown);
    // A warning exactly when something was escaped.
    QCOMPARE(visible.anyEscaped(), shown != text);
    QCOMPARE(visible.warning().isEmpty(), shown == text);
}

void TestVisibleText::everyBidiAndZeroWidthCharacterIsEscaped() {
    // Builds the bidi and zero-width code points, plus the ranges below, each of which must be
    // escaped.
    QList<char32_t> hidden{0x061C, 0x200B, 0x200C, 0x200D, 0x200E, 0x200F, 0xFEFF, 0x180E};
    for (char32_t c = 0x202A; c <= 0x202E; ++c)
        hidden.append(c);
    for (char32_t c = 0x2060; c <= 0x2069; ++c)
        hidden.append(c);
    for (const char32_t c : hidden) {
        VisibleText visible;
        const QString text = u"a"_s + QChar(char16_t(c)) + u"b"_s; // all of them in the first plane
        // escapeOf(c) has to give the same text the escaping in visible() produced.
        QCOMPARE(visible(text), u"a"_s + VisibleText::escapeOf(c) + u"b"_s);
    }
}

// One VisibleText gathers escapes over all its calls. The warning lists each code point once, in
// the order first met: U+202E comes twice but is named once.
void TestVisibleText::theWarningNamesWhatWasEscapedOverAllPieces() {
    VisibleText visible;
    visible(u"plain"_s);
    QCOMPARE(visible.warning(), QString());
    visible(u"a\u202Eb\u202C"_s);
    visible(u"c\u202E\u200B"_s, Lines::escape);
    QCOMPARE(visible.warning(),
             u"Warning: holds hidden or control characters, shown here as <U+202E> <U+202C> <U+200B>"_s);

    VisibleText many;
    QString text;
    for (char16_t c = 1; c <= 10; ++c)
        text += QChar(c);
    // Code points 1 to 10 include tab and line feed, which Lines::escape escapes too. The warning
    // names the first eight and counts the other 2.
    many(text, Lines::escape);
    QCOMPARE(many.warning(), u"Warning: holds hidden or control characters, shown here as <U+0001> <U+0002> "
                             "<U+0003> <U+0004> <U+0005> <U+0006> <U+0007> <U+0008> and 2 more"_s);
}

QTEST_GUILESS_MAIN(TestVisibleText)
#include "test_visible_text.moc"
