// SPDX-License-Identifier: MIT
#include "model/agent_event.h"
#include "model/aggregate_state.h"
#include "model/answer_map.h"

#include <QTest>
#include <nlohmann/json.hpp>

using namespace quorrel;
using json = nlohmann::json;

namespace {

// Holds only the required keys: version, id, agent, session id, kind and occurrence time; the id
// is written in upper-case hex.
const char* const minimalEvent =
    R"({"version":1,"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","agent":"claudeCode",
    "sessionID":"s-1","kind":"workStarted","occurredAt":"2025-03-01T09:30:00Z"})";

// One choice carries a description and the other has none, so both forms get decoded.
const char* const questionJson =
    R"({"id":"q1","prompt":"Pick one","allowsFreeText":true,"isMultiSelect":false,
    "choices":[{"id":"a","label":"A","value":"va","description":"first"},{"id":"b","label":"B","value":"vb"}]})";

// Applies `change` to the minimal event: {"key": value} sets keys, {"key": "<remove>"} removes them;
// "question.x" addresses a key of the nested question.
json modified(const json& change) {
    json event = json::parse(minimalEvent);
    for (const auto& [path, value] : change.items()) {
        json* target = &event;
        std::string key = path;
        // A dotted path reaches one level down and always targets the question, whatever precedes
        // the dot; the question is first copied in from questionJson when absent, so
        // {"question.choices":[]} edits a full question.
        if (const auto dot = path.find('.'); dot != std::string::npos) {
            if (!event.contains("question"))
                event["question"] = json::parse(questionJson);
            target = &event["question"];
            key = path.substr(dot + 1);
        }
        // Only the string "<remove>" erases; any other value, null included, is written, so the
        // null rows test explicit nulls rather than missing keys.
        if (value.is_string() && value.get<std::string>() == "<remove>")
            target->erase(key);
        else
            (*target)[key] = value;
    }
    return event;
}

AgentQuestion question(QList<AgentChoice> choices) {
    // Both trailing flags are true, allowing free text and multi-select.
    return AgentQuestion{QStringLiteral("q"), QStringLiteral("Which?"), std::move(choices), true, true};
}

AgentChoice choice(const char* id) {
    // The label equals the id and the value is "value-" plus the id, so answers can be told apart
    // from ids.
    return AgentChoice{QString::fromLatin1(id), QString::fromLatin1(id), std::nullopt,
                       QStringLiteral("value-") + QString::fromLatin1(id)};
}

// Only the state is set; the precedence test needs nothing else.
AgentSession session(AgentSessionState state) {
    AgentSession s;
    s.state = state;
    return s;
}

} // namespace

// Lets QList<AgentSessionState> be a QTest data column.
Q_DECLARE_METATYPE(QList<quorrel::AgentSessionState>)

class TestAgentEvent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodesMinimalEvent() {
        const auto event = AgentEvent::decode(QByteArray(minimalEvent));
        QVERIFY(event);
        QCOMPARE(event->version, qint64(1));
        // The upper-case id in the input equals a QUuid built from lower case, since QUuid
        // compares values, not text.
        QCOMPARE(event->id, QUuid(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff")));
        QCOMPARE(event->agent, AgentKind::claudeCode);
        QCOMPARE(event->sessionID, QStringLiteral("s-1"));
        QCOMPARE(event->kind, AgentEventKind::workStarted);
        // Optional fields left out of the JSON decode as empty.
        QVERIFY(!event->cwd && !event->pid && !event->title && !event->question);
        // The trailing "Z" makes the time UTC.
        QCOMPARE(event->occurredAt, QDateTime(QDate(2025, 3, 1), QTime(9, 30), Qt::UTC));
    }

    void decodesNestedQuestion() {
        const auto event = AgentEvent::fromJson(modified({{"question", json::parse(questionJson)}}));
        QVERIFY(event && event->question);
        // The description "first" fills choice a's optional third field and choice b, lacking one,
        // gets std::nullopt; the flags are allowsFreeText true and isMultiSelect false.
        const AgentQuestion expected{
            QStringLiteral("q1"),
            QStringLiteral("Pick one"),
            {{QStringLiteral("a"), QStringLiteral("A"), QStringLiteral("first"), QStringLiteral("va")},
             {QStringLiteral("b"), QStringLiteral("B"), std::nullopt, QStringLiteral("vb")}},
            true,
            false};
        QCOMPARE(*event->question == expected, true);
    }

    // Each row patches the minimal event and says whether it must still decode. Accepted: any
    // integer version, negative too; hyphenated UUIDs in either case; a pid in the int32 range;
    // times ending in "Z" or a "±hh:mm" offset. Rejected: wrong JSON types, unknown or differently
    // cased enum texts, braced or unhyphenated UUIDs, fractional seconds, lower-case "z", no zone,
    // impossible dates and hour 24. A null optional key counts as absent, a null required one
    // fails.
    void decodingRules_data() {
        QTest::addColumn<QByteArray>("change");
        QTest::addColumn<bool>("decodes");
        const auto row = [](const char* name, const char* change, bool decodes) {
            QTest::newRow(name) << QByteArray(change) << decodes;
        };
        row("null cwd is absent", R"({"cwd":null})", true);
        row("null pid, title, question are absent", R"({"pid":null,"title":null,"question":null})", true);
        row("unknown key ignored", R"({"extra":[1,2,3]})", true);
        row("version 7 carried", R"({"version":7})", true);
        row("negative version", R"({"version":-3})", true);
        row("fractional version", R"({"version":1.5})", false);
        row("version as string", R"({"version":"1"})", false);
        row("missing version", R"({"version":"<remove>"})", false);
        row("missing id", R"({"id":"<remove>"})", false);
        row("null id", R"({"id":null})", false);
        row("lower-case uuid", R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964ff"})", true);
        row("uuid in braces", R"({"id":"{6f9619ff-8b86-d011-b42d-00c04fc964ff}"})", false);
        row("uuid without hyphens", R"({"id":"6f9619ff8b86d011b42d00c04fc964ff"})", false);
        row("uuid with a non-hex digit", R"({"id":"6f9619ff-8b86-d011-b42d-00c04fc964fg"})", false);
        row("agent codex", R"({"agent":"codex"})", true);
        row("unknown agent", R"({"agent":"gemini"})", false);
        row("agent in other case", R"({"agent":"ClaudeCode"})", false);
        row("kind in other case", R"({"kind":"workstarted"})", false);
        row("every kind text: sessionEnded", R"({"kind":"sessionEnded"})", true);
        row("session id as number", R"({"sessionID":42})", false);
        row("missing session id", R"({"sessionID":"<remove>"})", false);
        row("cwd as number", R"({"cwd":3})", false);
        row("pid -1", R"({"pid":-1})", true);
        row("pid int32 max", R"({"pid":2147483647})", true);
        row("pid int32 min", R"({"pid":-2147483648})", true);
        row("pid above int32", R"({"pid":2147483648})", false);
        row("pid below int32", R"({"pid":-2147483649})", false);
        // 12.0 is rejected though whole, so a JSON float never passes as a pid.
        row("pid fractional", R"({"pid":12.0})", false);
        row("pid as string", R"({"pid":"12"})", false);
        row("offset date", R"({"occurredAt":"2025-03-01T11:30:00+02:00"})", true);
        row("negative offset date", R"({"occurredAt":"2025-03-01T04:00:00-05:30"})", true);
        row("fractional seconds", R"({"occurredAt":"2025-03-01T09:30:00.250Z"})", false);
        row("space instead of T", R"({"occurredAt":"2025-03-01 09:30:00Z"})", false);
        row("lower-case z", R"({"occurredAt":"2025-03-01T09:30:00z"})", false);
        row("no zone", R"({"occurredAt":"2025-03-01T09:30:00"})", false);
        row("offset without colon", R"({"occurredAt":"2025-03-01T09:30:00+0200"})", false);
        row("impossible date", R"({"occurredAt":"2025-02-30T09:30:00Z"})", false);
        row("hour 24", R"({"occurredAt":"2025-03-01T24:00:00Z"})", false);
        row("date as number", R"({"occurredAt":1740821400})", false);
        row("question without isMultiSelect", R"({"question.isMultiSelect":"<remove>"})", false);
        row("question with choices null", R"({"question.choices":null})", false);
        // An empty choices list decodes; only a null or wrongly typed one fails.
        row("question with empty choices", R"({"question.choices":[]})", true);
        row("question boolean as number", R"({"question.allowsFreeText":1})", false);
        row("choice without value", R"({"question.choices":[{"id":"a","label":"A"}]})", false);
        row("choice with null description",
            R"({"question.choices":[{"id":"a","label":"A","value":"v","description":null}]})", true);
        row("choice that is not an object", R"({"question.choices":["a"]})", false);
        row("question that is not an object", R"({"question":"why?"})", false);
    }

    void decodingRules() {
        QFETCH(QByteArray, change);
        QFETCH(bool, decodes);
        const json event = modified(json::parse(change.constData()));
        QCOMPARE(AgentEvent::fromJson(event).has_value(), decodes);
        // The byte form goes through the same rules.
        QCOMPARE(AgentEvent::decode(QByteArray::fromStdString(event.dump())).has_value(), decodes);
    }

    void rejectsNonObjectsAndBrokenJson() {
        // Empty input, a top-level array, null and a string all fail, as do an unclosed object and
        // a trailing comma.
        for (const char* body : {"", "[]", "null", "\"text\"", "{", "{\"version\":1,}"})
            QVERIFY2(!AgentEvent::decode(QByteArray(body)), body);
    }

    void offsetsNameTheSameInstant() {
        const auto utc = AgentEvent::fromJson(modified({{"occurredAt", "2025-03-01T09:30:00Z"}}));
        const auto plusTwo = AgentEvent::fromJson(modified({{"occurredAt", "2025-03-01T11:30:00+02:00"}}));
        QVERIFY(utc && plusTwo);
        // 11:30 at +02:00 is 09:30 UTC, so both decode to equal instants.
        QCOMPARE(utc->occurredAt, plusTwo->occurredAt);
    }

    void encodesWhatItDecodes() {
        // Every optional field is set so the round trip covers all of them.
        json full = modified(
            {{"cwd", "/work"}, {"pid", 41}, {"title", "T"}, {"question", json::parse(questionJson)}});
        const auto event = AgentEvent::fromJson(full);
        QVERIFY(event);
        const auto again = AgentEvent::fromJson(event->toJson());
        QVERIFY(again);
        QVERIFY(*again == *event);
    }

    void makeStampsFreshEvents() {
        const QDateTime before = QDateTime::currentDateTimeUtc();
        // make stamps version 1, a fresh non-null id and the current UTC time.
        const AgentEvent a = AgentEvent::make(AgentKind::codex, QStringLiteral("t"), AgentEventKind::failed);
        const AgentEvent b = AgentEvent::make(AgentKind::codex, QStringLiteral("t"), AgentEventKind::failed);
        QCOMPARE(a.version, qint64(1));
        QVERIFY(!a.id.isNull() && a.id != b.id);
        // The stamp must fall between the clock readings taken before and after the calls.
        QVERIFY(a.occurredAt >= before && a.occurredAt <= QDateTime::currentDateTimeUtc());
    }

    // Empty gives idle; otherwise needs input beats error, error beats working, working beats
    // idle, and ended yields to idle.
    void aggregateStatePrecedence_data() {
        using S = AgentSessionState;
        QTest::addColumn<QList<S>>("states");
        QTest::addColumn<S>("expected");
        QTest::newRow("empty") << QList<S>{} << S::idle;
        QTest::newRow("needs input wins") << QList<S>{S::working, S::needsInput, S::error} << S::needsInput;
        QTest::newRow("error over working") << QList<S>{S::working, S::error} << S::error;
        QTest::newRow("working over idle") << QList<S>{S::idle, S::working} << S::working;
        QTest::newRow("idle and ended") << QList<S>{S::idle, S::ended} << S::idle;
    }

    void aggregateStatePrecedence() {
        QFETCH(QList<AgentSessionState>, states);
        QFETCH(AgentSessionState, expected);
        QList<AgentSession> sessions;
        for (AgentSessionState state : states)
            sessions.append(session(state));
        QCOMPARE(aggregateState(sessions), expected);
    }

    void answersFollowChoiceOrderThenFreeText() {
        const AgentQuestion q = question({choice("A"), choice("B"), choice("C")});
        // Selected ids become values in the question's choice order, so C, A in gives value-A,
        // value-C out, and the free text is dropped once any choice is selected.
        QCOMPARE(answersFor(q, {QStringLiteral("C"), QStringLiteral("A")}, QStringLiteral("ignored")),
                 (QStringList{QStringLiteral("value-A"), QStringLiteral("value-C")}));
        // With nothing selected the free text is trimmed of surrounding whitespace;
        // whitespace-only text gives no answer.
        QCOMPARE(answersFor(q, {}, QStringLiteral("  yes \n")), QStringList{QStringLiteral("yes")});
        QCOMPARE(answersFor(q, {}, QStringLiteral(" \t\n")), QStringList{});
        // An unknown id matches no choice and yields no answer.
        QCOMPARE(answersFor(q, {QStringLiteral("unknown")}, QString()), QStringList{});
    }
};

// QTEST_GUILESS_MAIN runs on a QCoreApplication, enough since nothing here builds widgets.
QTEST_GUILESS_MAIN(TestAgentEvent)
#include "test_agent_event.moc"
