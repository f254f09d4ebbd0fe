// SPDX-License-Identifier: MIT
#include "app/app_model.h"
#include "app/headless_front_end.h"
#include "app/headless_output.h"
#include "claude/claude_permission_request.h"
#include "model/agent_session.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <nlohmann/json.hpp>
#include <thread>
#include <unistd.h>

using namespace quorrel;

namespace {

// Every line the front end hands on, as written to standard output.
HeadlessFrontEnd::LineSink into(QTextStream& out) {
    // The lambda ignores the subject key and holds the stream by reference, so the stream must
    // outlive every front end built with it; the newline is added here, and the expected texts
    // below count exactly one per line.
    return [&out](const QString&, const QString& line) { out << line << '\n'; };
}

// Only id, agent and state are set, and the id is stored as given, so callers pass the whole key
// such as "claudeCode:a" rather than a bare id.
AgentSession session(const char* id, AgentSessionState state) {
    AgentSession s;
    s.id = QString::fromLatin1(id);
    s.agent = AgentKind::claudeCode;
    s.state = state;
    return s;
}

// Every request built here belongs to session "s" and asks one question whose id is the request id
// plus ":0", for example "r1:0" for "r1".
ClaudePermissionRequest permission(const char* id) {
    ClaudePermissionRequest request;
    request.requestID = QString::fromLatin1(id);
    request.sessionID = QStringLiteral("s");
    request.questions = {
        AgentQuestion{request.requestID + QStringLiteral(":0"), QStringLiteral("Run it?"), {}, true, false}};
    return request;
}

// A line reduced to "<subject> <id> <what>": the state of a session or "gone", "open" or "closed" for a
// request, whichever mode wrote it.
QString describe(const QString& line, bool json) {
    // Readable lines are split on spaces: a request line keeps "request <id>" and counts as closed
    // only when its third word is "closed", anything else as open; any other line keeps its first
    // three words, so "session claudeCode:a working \"t\"" becomes "session claudeCode:a working".
    if (!json) {
        const QStringList words = line.split(QLatin1Char(' '));
        if (words.value(0) == QStringLiteral("request"))
            return words.mid(0, 2).join(QLatin1Char(' ')) + (words.value(2) == QStringLiteral("closed")
                                                                 ? QStringLiteral(" closed")
                                                                 : QStringLiteral(" open"));
        return words.mid(0, 3).join(QLatin1Char(' '));
    }
    // Parse errors do not throw here; the line is read as an object with "type", "id" and a
    // payload under a member named after the type.
    const nlohmann::json object = nlohmann::json::parse(line.toStdString(), nullptr, false);
    const std::string type = object.value("type", "");
    const QString id = QString::fromStdString(object.value("id", ""));
    // A null payload marks the subject's end: a session that is gone or a request that closed.
    const nlohmann::json& value = object[type];
    if (type == "session")
        return QStringLiteral("session ") + id + QLatin1Char(' ') +
               (value.is_null() ? QStringLiteral("gone") : QString::fromStdString(value.value("state", "")));
    if (type == "request")
        return QStringLiteral("request ") + id +
               (value.is_null() ? QStringLiteral(" closed") : QStringLiteral(" open"));
    // A line of any other type comes back whole, so it shows up as it was in a failed comparison.
    return QString::fromStdString(line.toStdString());
}

} // namespace

// Each slot that has a _data twin runs once for every row that twin adds.
class TestHeadlessOutput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void controlCharactersFromAgentsAreShownEscaped_data();
    void controlCharactersFromAgentsAreShownEscaped();
    void anApprovalShowsItsEscapesAndWarning();
    void pidAndQuietTransitionsAreShown();
    void onlyWhatChangedIsPrinted_data();
    void onlyWhatChangedIsPrinted();
    void theOriginIsCarriedAsHost_data();
    void theOriginIsCarriedAsHost();
    void aStoppedReaderKeepsOnlyTheNewestLineOfEachSubject();
    void eachEndingIsALineOfItsOwn_data();
    void eachEndingIsALineOfItsOwn();
    void questionsAreCountedInWords();
    void remoteHostLinksArePrintedAsTheyChange();
};

void TestHeadlessOutput::controlCharactersFromAgentsAreShownEscaped_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("cwd");
    QTest::addColumn<QString>("shown"); // the part of the line after the state

    // Every escaping row ends with this text, then each escaped character once, in order of first
    // appearance and separated by spaces, then "]"; the first row's title holds U+001B twice, yet
    // the list names it once.
    const QString warning = QStringLiteral(" [Warning: holds hidden or control characters, shown here as ");
    QTest::newRow("terminal title and clear screen")
        << QStringLiteral("fix \x1b]0;pwned\x07\x1b[2J") << QStringLiteral("/w")
        << QStringLiteral(" \"fix <U+001B>]0;pwned<U+0007><U+001B>[2J\" in /w") + warning +
               QStringLiteral("<U+001B> <U+0007>]");
    // Left raw, the newline in the directory would start a second line that reads like a real
    // session line; escaped, the whole session stays one line.
    QTest::newRow("line break forging a line")
        << QStringLiteral("t") << QStringLiteral("/w\nsession claudeCode:forged idle")
        << QStringLiteral(" \"t\" in /w<U+000A>session claudeCode:forged idle") + warning +
               QStringLiteral("<U+000A>]");
    QTest::newRow("DEL and a C1 control")
        << QString(QStringLiteral("a\x7f") + QChar(0x9b) + QStringLiteral("b")) << QStringLiteral("/w")
        << QStringLiteral(" \"a<U+007F><U+009B>b\" in /w") + warning + QStringLiteral("<U+007F> <U+009B>]");
    // With an empty directory the " in <cwd>" part is left out altogether, so the title is
    // followed directly by the warning.
    QTest::newRow("tab") << QStringLiteral("a\tb") << QString()
                         << QStringLiteral(" \"a<U+0009>b\"") + warning + QStringLiteral("<U+0009>]");
    // The probe's title: shown as it came, its end would read backwards.
    QTest::newRow("a right-to-left override")
        << QStringLiteral("cat notes.txt \u202e; rm -rf ~ #\u202c") << QStringLiteral("/w")
        << QStringLiteral(" \"cat notes.txt <U+202E>; rm -rf ~ #<U+202C>\" in /w") + warning +
               QStringLiteral("<U+202E> <U+202C>]");
    // Nothing is escaped here, so no warning is appended; letters beyond ASCII, the dash and the
    // CJK text all pass through unchanged.
    QTest::newRow("plain text and non-ASCII stay")
        << QStringLiteral("Grüße – 日本") << QStringLiteral("/home/ü")
        << QStringLiteral(" \"Grüße – 日本\" in /home/ü");
}

// Each row sends one working session through a readable front end and expects exactly one line:
// the fixed "session <id> working" prefix, then the row's expected part.
void TestHeadlessOutput::controlCharactersFromAgentsAreShownEscaped() {
    QFETCH(QString, title);
    QFETCH(QString, cwd);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    // The asset store is rooted in a throwaway directory, so no test here depends on files outside
    // it.
    AppModel model{MascotAssetStore(dir.path())};
    QString text;
    QTextStream out(&text);
    HeadlessFrontEnd front(&model, into(out), /*json=*/false);

    AgentSession session;
    session.id = QStringLiteral("claudeCode:s1");
    session.agent = AgentKind::claudeCode;
    session.state = AgentSessionState::working;
    session.title = title;
    session.cwd = cwd;
    model.setSessions({session});
    // QTextStream buffers its writes, so it is flushed before the string is compared.
    out.flush();

    QCOMPARE(text, QStringLiteral("session claudeCode:s1 working") + shown + QLatin1Char('\n'));
}

// The probe's command as a readable request line: escaped, with the approval's warning inside its part.
void TestHeadlessOutput::anApprovalShowsItsEscapesAndWarning() {
    QTemporaryDir dir;
    AppModel model{MascotAssetStore(dir.path())};
    QString text;
    QTextStream out(&text);
    HeadlessFrontEnd front(&model, into(out), /*json=*/false);

    // fromJson returns a variant; the check below confirms that this payload decoded as a
    // permission request and not as the other alternative, before std::get reads it.
    const auto decoded = ClaudePermissionRequest::fromJson(
        {{"session_id", "s"},
         {"permission_request_id", "r1"},
         {"cwd", "/p"},
         {"tool_name", "Bash"},
         {"tool_input", {{"command", "cat notes.txt \u202e; rm -rf ~ #\u202c"}}}});
    QVERIFY(std::holds_alternative<ClaudePermissionRequest>(decoded));
    // shown() turns the decoded request into the pending form the model holds.
    model.setPendingRequests({std::get<ClaudePermissionRequest>(decoded).shown()});
    out.flush();

    // Unlike a session line, the warning here sits inside the parentheses after a semicolon, and
    // the choices follow in square brackets.
    QCOMPARE(text, QStringLiteral(
                       "request r1 from Claude Code: Run this command? (Bash: cat notes.txt <U+202E>; rm "
                       "-rf ~ #<U+202C>; Warning: holds hidden or control characters, shown here as "
                       "<U+202E> <U+202C>) [Allow, Deny]\n"));
}

// Each change is a line: the pid when known, a working session going quiet and back.
void TestHeadlessOutput::pidAndQuietTransitionsAreShown() {
    QTemporaryDir dir;
    AppModel model{MascotAssetStore(dir.path())};
    QString text;
    QTextStream out(&text);
    HeadlessFrontEnd front(&model, into(out), /*json=*/false);

    AgentSession session;
    session.id = QStringLiteral("claudeCode:s1");
    session.agent = AgentKind::claudeCode;
    session.state = AgentSessionState::working;
    session.title = QStringLiteral("t");
    // A known pid is appended to the readable line as "pid 4242" after the title.
    session.pid = 4242;
    model.setSessions({session});
    // Fifteen minutes and five seconds back keeps the quiet span past fifteen minutes, which the
    // line reports as "no activity for 15 min" right after the state.
    session.quietSince = QDateTime::currentDateTimeUtc().addSecs(-15 * 60 - 5);
    model.setSessions({session});
    // A null quietSince removes the note again; that is a change too, so it prints a third line.
    session.quietSince = QDateTime();
    model.setSessions({session});
    // An empty list removes the session, which prints as "gone" without title or pid.
    model.setSessions({});
    out.flush();

    // Splitting on '\n' leaves an empty piece after the final newline, hence the trailing
    // QString().
    QCOMPARE(
        text.split(QLatin1Char('\n')),
        (QStringList{QStringLiteral("session claudeCode:s1 working \"t\" pid 4242"),
                     QStringLiteral("session claudeCode:s1 working (no activity for 15 min) \"t\" pid 4242"),
                     QStringLiteral("session claudeCode:s1 working \"t\" pid 4242"),
                     QStringLiteral("session claudeCode:s1 gone"), QString()}));

    // JSON output carries both as members.
    QString jsonText;
    QTextStream jsonOut(&jsonText);
    // The model holds no sessions at this point, so the next setSessions reaches this front end as
    // a new session.
    HeadlessFrontEnd jsonFront(&model, into(jsonOut), /*json=*/true);
    // A fixed UTC time makes the quietSince text predictable; only its leading part is checked
    // below.
    session.quietSince = QDateTime(QDate(2026, 12, 16), QTime(17, 6), Qt::UTC);
    model.setSessions({session});
    jsonOut.flush();
    QVERIFY2(jsonText.contains(QStringLiteral("\"pid\":4242")), qPrintable(jsonText));
    QVERIFY2(jsonText.contains(QStringLiteral("\"quietSince\":\"2026-12-16T17:06:00")), qPrintable(jsonText));
}

// Three model changes, each printing only the session or request it changed, in both modes.
void TestHeadlessOutput::onlyWhatChangedIsPrinted_data() {
    QTest::addColumn<bool>("json");
    QTest::newRow("readable") << false;
    QTest::newRow("json") << true;
}

// Each of the six model calls is compared against the lines it should add, in the same order.
void TestHeadlessOutput::onlyWhatChangedIsPrinted() {
    QFETCH(bool, json);
    QTemporaryDir dir;
    AppModel model{MascotAssetStore(dir.path())};
    QString text;
    QTextStream out(&text);
    HeadlessFrontEnd front(&model, into(out), json);
    const auto working = AgentSessionState::working;
    const auto idle = AgentSessionState::idle;

    // Both sessions are new, so each gets a line.
    model.setSessions({session("claudeCode:a", working), session("claudeCode:b", idle)});
    // Only b's state differs from the previous list, so a prints nothing.
    model.setSessions({session("claudeCode:a", working), session("claudeCode:b", working)});
    model.setPendingRequests({permission("r1").shown(), permission("r2").shown()});
    // a is absent from the new list and prints as gone; b is unchanged.
    model.setSessions({session("claudeCode:b", working)});
    model.setPendingRequests({permission("r2").shown()});
    // Repeating the same pending list prints nothing, which the expected list's length of seven
    // confirms.
    model.setPendingRequests({permission("r2").shown()});
    out.flush();

    QStringList described;
    // SkipEmptyParts drops the empty piece after the last newline.
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        described.append(describe(line, json));
    QCOMPARE(described, (QStringList{
                            QStringLiteral("session claudeCode:a working"),
                            QStringLiteral("session claudeCode:b idle"),
                            QStringLiteral("session claudeCode:b working"),
                            QStringLiteral("request r1 open"),
                            QStringLiteral("request r2 open"),
                            QStringLiteral("session claudeCode:a gone"),
                            QStringLiteral("request r1 closed"),
                        }));
}

// Sessions and requests say where they come from: "host" is null for this machine, else the host's name; the
// readable lines name a remote host only. A request of another host under the same id is a line of its own.
void TestHeadlessOutput::theOriginIsCarriedAsHost_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("this machine") << QString();
    QTest::newRow("a remote host") << QStringLiteral("devbox");
}

void TestHeadlessOutput::theOriginIsCarriedAsHost() {
    QFETCH(QString, host);
    const Origin origin = host.isEmpty() ? Origin::thisMachine() : Origin::remoteHost(host);
    // The expected "host" value is JSON null for this machine and the host's name as a string
    // otherwise.
    const nlohmann::json expected = host.isEmpty() ? nlohmann::json() : nlohmann::json(host.toStdString());
    QTemporaryDir dir;
    AppModel model{MascotAssetStore(dir.path())};
    QStringList jsonLines;
    QStringList readableLines;
    // Two front ends watch the same model, and each sees every change in its own mode.
    HeadlessFrontEnd json(
        &model, [&](const QString&, const QString& line) { jsonLines.append(line); }, true);
    HeadlessFrontEnd readable(
        &model, [&](const QString&, const QString& line) { readableLines.append(line); }, false);

    AgentSession remote = session("claudeCode:s", AgentSessionState::working);
    remote.origin = origin;
    // The key is built by sessionKey from agent, bare id and origin, so the readable check
    // compares against whatever key that gives for the origin.
    remote.id = sessionKey(AgentKind::claudeCode, QStringLiteral("s"), origin);
    model.setSessions({remote});
    ClaudePermissionRequest asked = permission("r1");
    asked.origin = origin;
    // Beside one of this machine under the same id, a remote request is a line of its own.
    model.setPendingRequests(host.isEmpty()
                                 ? QList<PendingAgentRequest>{asked.shown()}
                                 : QList<PendingAgentRequest>{permission("r1").shown(), asked.shown()});

    // Besides the session line, a remote host adds a line for the local r1 and one for the remote
    // r1, three in all; for this machine there are two, and in both cases the last line is the
    // request carrying the tested origin.
    QCOMPARE(jsonLines.size(), host.isEmpty() ? 2 : 3);
    const nlohmann::json sessionLine = nlohmann::json::parse(jsonLines.first().toStdString());
    // Presence is checked first because a missing "host" and a null "host" would otherwise look
    // the same.
    QVERIFY(sessionLine["session"].contains("host"));
    QVERIFY2(sessionLine["session"]["host"] == expected, qPrintable(jsonLines.first()));
    const nlohmann::json requestLine = nlohmann::json::parse(jsonLines.last().toStdString());
    QVERIFY(requestLine["request"].contains("host"));
    QVERIFY2(requestLine["request"]["host"] == expected, qPrintable(jsonLines.last()));

    QVERIFY2(readableLines.first().startsWith(QStringLiteral("session ") + remote.id + QLatin1Char(' ')),
             qPrintable(readableLines.first()));
    // Only a remote request names its host, as " on devbox" after the agent.
    const QString from = host.isEmpty() ? QStringLiteral("request r1 from Claude Code: ")
                                        : QStringLiteral("request r1 from Claude Code on devbox: ");
    QVERIFY2(readableLines.last().startsWith(from), qPrintable(readableLines.last()));
}

// Each remote host's link is a subject of its own: a line when it is new or its state changes, one when it is
// removed; ssh's message (from the host) is escaped in readable lines.
void TestHeadlessOutput::remoteHostLinksArePrintedAsTheyChange() {
    QTemporaryDir dir;
    AppModel model{MascotAssetStore(dir.path())};
    QStringList jsonLines;
    QStringList readableLines;
    QStringList keys;
    // The sink records the key with each line, so the test can see which subject every line
    // belongs to.
    HeadlessFrontEnd json(
        &model, [&](const QString& key, const QString& line) { jsonLines.append(line), keys.append(key); },
        true);
    HeadlessFrontEnd readable(
        &model, [&](const QString&, const QString& line) { readableLines.append(line); }, false);

    // The third field is the status text that readable lines show after "host ".
    const RemoteHostStatus connecting{QStringLiteral("devbox"), RemoteLinkState::connecting,
                                      QStringLiteral("devbox: connecting")};
    const RemoteHostStatus other{QStringLiteral("other"), RemoteLinkState::down,
                                 QStringLiteral("other: refused\x1b[2J; retrying in 1 s")};
    // Both hosts are new, so each prints a line.
    model.setRemoteHosts({connecting, other});
    // Only devbox changes state here; other is unchanged and prints nothing.
    model.setRemoteHosts(
        {{QStringLiteral("devbox"), RemoteLinkState::up, QStringLiteral("devbox: connected")}, other});
    // other is dropped, which prints one last line for it.
    model.setRemoteHosts(
        {{QStringLiteral("devbox"), RemoteLinkState::up, QStringLiteral("devbox: connected")}});

    QCOMPARE(jsonLines.size(), 4);
    QCOMPARE(keys, (QStringList{QStringLiteral("host devbox"), QStringLiteral("host other"),
                                QStringLiteral("host devbox"), QStringLiteral("host other")}));
    const nlohmann::json first = nlohmann::json::parse(jsonLines[0].toStdString());
    // A host line uses the host's name as its id and carries name, state and text under "host".
    QVERIFY2(first == nlohmann::json::parse(
                          R"({"type":"host","id":"devbox","host":{"name":"devbox","state":"connecting",)"
                          R"("line":"devbox: connecting"}})"),
             qPrintable(jsonLines[0]));
    QVERIFY(nlohmann::json::parse(jsonLines[2].toStdString())["host"]["state"] == "up");
    // A removed host's payload is null, as with a gone session.
    QVERIFY(nlohmann::json::parse(jsonLines[3].toStdString())["host"].is_null());
    QCOMPARE(readableLines.size(), 4);
    QCOMPARE(readableLines[0], QStringLiteral("host devbox: connecting"));
    // Only the start is compared because the warning about the escape character follows it.
    QVERIFY2(readableLines[1].startsWith(QStringLiteral("host other: refused<U+001B>[2J; retrying in 1 s")),
             qPrintable(readableLines[1]));
    QCOMPARE(readableLines[2], QStringLiteral("host devbox: connected"));
    // In readable mode the removal says "removed" instead of a status text.
    QCOMPARE(readableLines[3], QStringLiteral("host other: removed"));
}

// A pipe nobody reads while many lines of a few subjects come: what waits stays one line per subject, and
// once the reader is back the last line of each subject is its newest. The first line fills the pipe, so
// the writer blocks at once.
void TestHeadlessOutput::aStoppedReaderKeepsOnlyTheNewestLineOfEachSubject() {
    // fds[0] is the read end and fds[1] the write end handed to HeadlessOutput.
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    const int subjects = 5;
    const int rounds = 2000;
    QByteArray received;
    std::thread readerThread;
    {
        HeadlessOutput output(fds[1], std::chrono::seconds(30));
        // The filler's key differs from every subject's, so it counts as the one extra waiting
        // line allowed below.
        output.put(QStringLiteral("filler"), QString(256 * 1024, QLatin1Char('x')));
        for (int round = 0; round < rounds; ++round) {
            for (int subject = 0; subject < subjects; ++subject)
                output.put(QString::number(subject), QStringLiteral("%1 %2").arg(subject).arg(round));
            // However many rounds come, the queue never holds more than one line per subject plus
            // the filler.
            QVERIFY(output.waitingCount() <= subjects + 1);
        }
        // The reader starts only after all rounds were put, so every replacement happened while
        // the writer was blocked.
        std::thread reader([read = fds[0], &received] {
            char buffer[65536];
            ssize_t n = 0;
            while ((n = ::read(read, buffer, sizeof buffer)) > 0)
                received.append(buffer, n);
        });
        readerThread = std::move(reader);
        // Leaving the scope waits until every waiting line is written.
    }
    ::close(fds[1]);
    // Closing the write end once the output is gone lets read() return 0, which ends the reader's
    // loop.
    readerThread.join();
    ::close(fds[0]);

    // Starting at -1 lets round 0 pass the strictly-greater check.
    QList<int> lastRound(subjects, -1);
    for (const QByteArray& line : received.split('\n')) {
        // The filler has no newline inside it, so it arrives as one run of 'x' split off from the
        // rest.
        if (line.isEmpty() || line.startsWith('x'))
            continue;
        const QList<QByteArray> parts = line.split(' ');
        QCOMPARE(parts.size(), 2);
        const int subject = parts[0].toInt();
        const int round = parts[1].toInt();
        QVERIFY2(round > lastRound[subject], line.constData()); // superseded lines dropped, never reordered
        lastRound[subject] = round;
    }
    // Every subject's last line must be its final round, rounds - 1, so the newest line was never
    // lost.
    QCOMPARE(lastRound, QList<int>(subjects, rounds - 1));
}

// A prompt that ended is a line of its own (its key is neither the request's nor another ending's), saying
// who asked, what, and where it ended; the JSON line carries "host" like the others.
void TestHeadlessOutput::eachEndingIsALineOfItsOwn_data() {
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("host");
    QTest::newRow("readable, this machine") << false << QString();
    QTest::newRow("readable, a remote host") << false << QStringLiteral("devbox");
    QTest::newRow("json, this machine") << true << QString();
    QTest::newRow("json, a remote host") << true << QStringLiteral("devbox");
}

void TestHeadlessOutput::eachEndingIsALineOfItsOwn() {
    QFETCH(bool, json);
    QFETCH(QString, host);
    const Origin origin = host.isEmpty() ? Origin::thisMachine() : Origin::remoteHost(host);
    QTemporaryDir dir;
    AppModel model{MascotAssetStore(dir.path())};
    // Each entry keeps the key beside the line, so the test can compare keys across lines.
    QList<std::pair<QString, QString>> lines; // key, line
    HeadlessFrontEnd front(
        &model,
        [&](const QString& key, const QString& line) {
            lines.append({key, line});
        },
        json);
    ClaudePermissionRequest asked = permission("r1");
    asked.origin = origin;
    // Opening then clearing the request prints an open line and a closed line under one key.
    model.setPendingRequests({asked.shown()});
    model.setPendingRequests({});

    EndedPrompt allowed;
    allowed.endedAt = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    allowed.agent = AgentKind::claudeCode;
    allowed.origin = origin;
    allowed.requestID = QStringLiteral("r1");
    allowed.project = QStringLiteral("webapp");
    allowed.title = QStringLiteral("Fix the login");
    allowed.asked = QStringLiteral("Bash: make build");
    allowed.choice = QStringLiteral("Allow");
    allowed.place = AnswerPlace::card;
    // The copy differs only in request id, an empty choice and the timed-out place.
    EndedPrompt timedOut = allowed;
    timedOut.requestID = QStringLiteral("r2");
    timedOut.choice.clear();
    timedOut.place = AnswerPlace::timedOut;
    // Each ending is added on its own call and prints its own line.
    model.addEndedPrompt(allowed);
    model.addEndedPrompt(timedOut);

    QCOMPARE(lines.size(), 4); // the request open and closed, then the two endings
    // The request's two lines share its key; each ending has a key of its own.
    QCOMPARE(lines.at(0).first, lines.at(1).first);
    // Three distinct keys in the set prove that neither ending reused the request's key nor each
    // other's.
    QCOMPARE((QSet<QString>{lines.at(1).first, lines.at(2).first, lines.at(3).first}).size(), 3);
    const QString ended = lines.at(2).second;
    if (!json) {
        // As on request lines, a remote origin is named as " on devbox", here after the project.
        const QString where = host.isEmpty() ? QStringLiteral("webapp") : QStringLiteral("webapp on devbox");
        // The readable ending joins agent, project and title with middle dots, then the asked
        // text, an em dash and how it ended.
        QCOMPARE(ended, QStringLiteral("request r1 from Claude Code \u00b7 ") + where +
                            QStringLiteral(" \u00b7 Fix the login: Bash: make build \u2014 answered on the "
                                           "card: Allow"));
        // A timeout has no choice, so the line ends with "timed out" alone.
        QVERIFY2(lines.at(3).second.endsWith(QStringLiteral("make build \u2014 timed out")),
                 qPrintable(lines.at(3).second));
        return;
    }
    const nlohmann::json object = nlohmann::json::parse(ended.toStdString());
    QVERIFY2(object["type"] == "ended" && object["id"] == "r1", qPrintable(ended));
    const nlohmann::json& prompt = object["ended"];
    QVERIFY(prompt.contains("host"));
    QVERIFY2(prompt["host"] == (host.isEmpty() ? nlohmann::json() : nlohmann::json(host.toStdString())),
             qPrintable(ended));
    // Enum fields are written by name, as "claudeCode" and "card", and endedAt as a UTC text with
    // a trailing Z.
    QVERIFY2(prompt["agent"] == "claudeCode" && prompt["project"] == "webapp" &&
                 prompt["title"] == "Fix the login" && prompt["asked"] == "Bash: make build" &&
                 prompt["choice"] == "Allow" && prompt["place"] == "card" &&
                 prompt["endedAt"] == "2027-01-15T08:00:00Z",
             qPrintable(ended));
    const nlohmann::json second = nlohmann::json::parse(lines.at(3).second.toStdString());
    // The cleared choice is written as an empty string, not as null.
    QVERIFY2(second["ended"]["place"] == "timedOut" && second["ended"]["choice"] == "",
             qPrintable(lines.at(3).second));
}

// "1 question", "2 questions": never "question(s)".
void TestHeadlessOutput::questionsAreCountedInWords() {
    QTemporaryDir dir;
    AppModel model{MascotAssetStore(dir.path())};
    QStringList lines;
    HeadlessFrontEnd front(
        &model, [&](const QString&, const QString& line) { lines.append(line); }, false);
    // A session needing input lists its questions in its readable line after a count.
    AgentSession asking = session("claudeCode:a", AgentSessionState::needsInput);
    asking.questions = {AgentQuestion{QStringLiteral("q1"), QStringLiteral("Go on?"), {}, true, false}};
    model.setSessions({asking});
    // Adding a second question changes the session, so a second line follows with the new count.
    asking.questions.append(AgentQuestion{QStringLiteral("q2"), QStringLiteral("Sure?"), {}, true, false});
    model.setSessions({asking});
    QCOMPARE(lines.size(), 2);
    // Only the first question's text is expected after the count, in both lines.
    QVERIFY2(lines.at(0).endsWith(QStringLiteral(", 1 question: Go on?")), qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).endsWith(QStringLiteral(", 2 questions: Go on?")), qPrintable(lines.at(1)));
}

// QTEST_GUILESS_MAIN runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestHeadlessOutput)

#include "test_headless_output.moc"
