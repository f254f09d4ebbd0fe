// SPDX-License-Identifier: MIT
#include "base/shell_word.h"

#include <QTest>

using namespace quorrel;
using namespace Qt::StringLiterals;

// Tests literalShellWord: words a POSIX shell would take literally are returned unquoted, and any
// word needing expansion, splitting or completion is refused.
class TestShellWord : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsLiteralWords_data();
    void readsLiteralWords();
};

// Registering std::optional<QString> lets it be a test column. An empty optional marks refusal,
// unlike an optional holding an empty string, as in "empty quotes".
Q_DECLARE_METATYPE(std::optional<QString>)

// Each word as a POSIX shell reads it; nothing wherever the shell would do more than take it literally.
void TestShellWord::readsLiteralWords_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<std::optional<QString>>("text");
    const std::optional<QString> refused;

    QTest::newRow("plain") << u"make"_s << std::optional(u"make"_s);
    QTest::newRow("plain punctuation")
        << u"a-b_c./d=e:f,g+h@i%j^k"_s << std::optional(u"a-b_c./d=e:f,g+h@i%j^k"_s);
    QTest::newRow("single quotes keep everything")
        << u"'ls -la $HOME `x` \\ \"q\"'"_s << std::optional(u"ls -la $HOME `x` \\ \"q\""_s);
    QTest::newRow("newline inside single quotes") << u"'cd src\nmake'"_s << std::optional(u"cd src\nmake"_s);
    // 'it' gives it, \' gives ', and 's' gives s, so the word reads as "it's".
    QTest::newRow("quote closed, escaped, reopened") << u"'it'\\''s'"_s << std::optional(u"it's"_s);
    QTest::newRow("quote in double quotes between")
        << u"'echo '\"'\"'hi'\"'\"''"_s << std::optional(u"echo 'hi'"_s);
    QTest::newRow("double quotes with escapes")
        << u"\"a \\\" \\\\ \\$ \\` b\""_s << std::optional(u"a \" \\ $ ` b"_s);
    // Inside double quotes a backslash escapes only ", \, $, ` and a line feed. Before n it stays,
    // giving a\nb literally.
    QTest::newRow("other backslash in double quotes stays") << u"\"a\\nb\""_s << std::optional(u"a\\nb"_s);
    QTest::newRow("escaped space outside quotes") << u"a\\ b"_s << std::optional(u"a b"_s);
    QTest::newRow("empty quotes") << u"''"_s << std::optional(QString());
    QTest::newRow("not ASCII, quoted") << u"'gr\u00fc\u00dfe'"_s << std::optional(u"gr\u00fc\u00dfe"_s);

    // Everything from here is refused: expansions, globs, operators, more than one word, and
    // unfinished quoting or escapes.
    QTest::newRow("nothing") << QString() << refused;
    QTest::newRow("two words") << u"'a' 'b'"_s << refused;
    QTest::newRow("leading space") << u" a"_s << refused;
    QTest::newRow("variable") << u"$HOME"_s << refused;
    QTest::newRow("variable in double quotes") << u"\"$HOME\""_s << refused;
    QTest::newRow("command substitution in double quotes") << u"\"`id`\""_s << refused;
    QTest::newRow("glob") << u"*.txt"_s << refused;
    QTest::newRow("tilde") << u"~/x"_s << refused;
    QTest::newRow("operator") << u"a;b"_s << refused;
    QTest::newRow("comment") << u"#x"_s << refused;
    QTest::newRow("unclosed single quote") << u"'a"_s << refused;
    QTest::newRow("unclosed double quote") << u"\"a"_s << refused;
    QTest::newRow("trailing backslash") << u"a\\"_s << refused;
    // The shell removes a backslash followed by a line feed as a continuation, which is more than
    // literal reading, so the word is refused.
    QTest::newRow("line continuation") << u"a\\\nb"_s << refused;
    QTest::newRow("line continuation in double quotes") << u"\"a\\\nb\""_s << refused;
    // Non-ASCII is accepted only when quoted, as in the row above.
    QTest::newRow("not ASCII, unquoted") << u"gr\u00fc\u00dfe"_s << refused;
}

void TestShellWord::readsLiteralWords() {
    QFETCH(QString, word);
    QFETCH(std::optional<QString>, text);
    // Comparing the optionals checks both whether a word was accepted and the text it gave.
    QCOMPARE(literalShellWord(word), text);
}

QTEST_GUILESS_MAIN(TestShellWord)
#include "test_shell_word.moc"
