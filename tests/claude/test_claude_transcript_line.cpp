// SPDX-License-Identifier: MIT
#include "claude/claude_transcript_line.h"
#include "claude_fixtures.h"

#include <QTest>

using namespace quorrel;
using namespace quorrel::testing;
using json = nlohmann::json;
using Kind = ClaudeTranscriptLine::Kind;

// Checks that ClaudeTranscriptLine::classify reports `interrupted` only for a main-session user
// line whose text block begins with an interrupt marker, and `other` for everything else.
// classify_data builds rows from captured transcript lines, hand-made JSON variants and malformed
// bytes, and classify compares each row's result with its expected kind. The metatype declaration
// lets `Kind` serve as a QTest column type.
Q_DECLARE_METATYPE(ClaudeTranscriptLine::Kind)

namespace {

// Parsed once on first use and shared by classify_data and captured; a fixture that is not valid
// JSON throws here, failing the test run.
const json& capturedLines() {
    static const json lines = json::parse(fixture("transcript-interrupt-lines.json").toStdString());
    return lines;
}

// `at` throws for a name that is not in the fixture, so a renamed capture fails loudly instead of
// yielding an empty line.
QByteArray captured(const char* name) {
    return bytes(capturedLines().at(name));
}

// Builds a main-session user line, with `isSidechain` false, whose content is either a plain
// string or an array of blocks.
QByteArray userText(const json& content) {
    return bytes(
        {{"type", "user"}, {"isSidechain", false}, {"message", {{"role", "user"}, {"content", content}}}});
}

} // namespace

class TestClaudeTranscriptLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void classify_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Kind>("kind");

        // Captured from the real Claude Code 2.1: each kind of interrupt, what comes before it, a normal turn
        // end and a long command's line.
        for (const auto& [name, line] : capturedLines().items()) {
            // A fixture name containing "user-marker" marks the expected interrupt; every other
            // captured line, including the ones before an interrupt, must classify as `other`.
            const bool marker = name.find("user-marker") != std::string::npos;
            QTest::newRow(name.c_str()) << bytes(line) << (marker ? Kind::interrupted : Kind::other);
        }

        // Shared by the assistant and subagent rows, so only the role or `isSidechain` differs
        // from a real interrupt.
        const json marker = json::array({{{"type", "text"}, {"text", "[Request interrupted by user]"}}});
        QTest::newRow("content as a plain string")
            << userText("[Request interrupted by user]") << Kind::interrupted;
        QTest::newRow("marker in a later text block")
            << userText(
                   json::array({{{"type", "text"}, {"text", "first"}},
                                {{"type", "text"}, {"text", "[Request interrupted by user for tool use]"}}}))
            << Kind::interrupted;
        // The marker has to open the text; the same marker after other words is ordinary user
        // input.
        QTest::newRow("marker not at the start of the text")
            << userText(json::array({{{"type", "text"}, {"text", "I said [Request interrupted by user]"}}}))
            << Kind::other;
        QTest::newRow("marker inside a tool result")
            << userText(
                   json::array({{{"type", "tool_result"}, {"content", "[Request interrupted by user]"}}}))
            << Kind::other;
        QTest::newRow("assistant quoting the marker")
            << bytes({{"type", "assistant"}, {"message", {{"role", "assistant"}, {"content", marker}}}})
            << Kind::other;
        QTest::newRow("a subagent's interrupt")
            << bytes({{"type", "user"},
                      {"isSidechain", true},
                      {"message", {{"role", "user"}, {"content", marker}}}})
            << Kind::other;
        QTest::newRow("text of the wrong type")
            << userText(json::array({{{"type", "text"}, {"text", 42}}})) << Kind::other;
        QTest::newRow("message not an object")
            << bytes({{"type", "user"}, {"message", "[Request interrupted by user]"}}) << Kind::other;
        QTest::newRow("type not a string")
            << bytes({{"type", 1}, {"message", {{"content", "[Request interrupted by user]"}}}})
            << Kind::other;

        // Hostile and broken bytes.
        const QByteArray whole = captured("esc-while-streaming.2-user-marker");
        // Truncated, padded or doubled copies of a real interrupt line show that the whole line
        // must parse as exactly one JSON value.
        QTest::newRow("cut off half way") << whole.left(whole.size() / 2) << Kind::other;
        QTest::newRow("cut off just before the end") << whole.chopped(1) << Kind::other;
        QTest::newRow("trailing garbage") << whole + "x" << Kind::other;
        QTest::newRow("two objects on one line") << whole + whole << Kind::other;
        QTest::newRow("not JSON, marker as text")
            << QByteArray("[Request interrupted by user]") << Kind::other;
        QTest::newRow("invalid UTF-8 in the text")
            << QByteArray(R"({"type":"user","message":{"content":"[Request interrupted by user]\xff"}})")
            << Kind::other;
        // With 100000 nested arrays, the deep input must end in `other` and must not crash the
        // parser.
        QTest::newRow("nested far too deep")
            << QByteArray(R"({"type":"user","message":{"content":"[Request interrupted by user]"},"x":)") +
                   QByteArray(100000, '[') + QByteArray(100000, ']') + "}"
            << Kind::other;
        // The explicit length keeps the embedded NUL bytes, which the `const char*` constructor
        // would stop at.
        QTest::newRow("NUL bytes") << QByteArray("\0\0[Request interrupted by user]\0", 33) << Kind::other;
        QTest::newRow("empty") << QByteArray() << Kind::other;
    }
    void classify() {
        QFETCH(QByteArray, line);
        QFETCH(Kind, kind);
        QCOMPARE(ClaudeTranscriptLine::classify(line), kind);
    }
};

QTEST_GUILESS_MAIN(TestClaudeTranscriptLine)
#include "test_claude_transcript_line.moc"
