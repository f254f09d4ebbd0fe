// SPDX-License-Identifier: MIT
// In-process figures for the hot path of every hook event: parsing the HTTP request, and folding the event
// into the session store with one subscriber receiving each snapshot.
#include "bridge/http_request_parser.h"
#include "model/agent_session_store.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

using namespace quorrel;

namespace {

// A hook script's POST as curl sends it: 600 bytes in all.
QByteArray typicalHookRequest() {
    QByteArray body =
        R"({"session_id":"5d0c1d9e-3f7a-4c1b-9a55-2f1f0c6a8b31","transcript_path":"/home/ada/.claude/projects/)"
        R"(-home-ada-repo/5d0c1d9e-3f7a-4c1b-9a55-2f1f0c6a8b31.jsonl","cwd":"/home/ada/repo","permission_mode":)"
        R"("default","hook_event_name":"PostToolUse","tool_name":"Bash","tool_input":{"command":"make test",)"
        R"("description":"Run the tests"},"tool_response":{"stdout":"ok","stderr":"","interrupted":false}})";
    const QByteArray head =
        "POST /v1/events HTTP/1.1\r\nHost: 127.0.0.1:7824\r\nUser-Agent: curl/7.88.1\r\n"
        "Accept: */*\r\nAuthorization: Bearer 3q2+7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n"
        "Content-Type: application/json\r\nContent-Length: ";
    // Pad the body's JSON with spaces so the whole request is 600 bytes.
    const qsizetype fixed = head.size() + 3 + 4 + body.size();
    body.append(QByteArray(600 - fixed, ' '));
    return head + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

void parseHookRequest(benchmark::State& state) {
    const QByteArray request = typicalHookRequest();
    const HTTPRequestParser parser;
    for (auto _ : state) {
        auto result = parser.parse(request);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * request.size());
    state.counters["request_bytes"] = double(request.size());
}
BENCHMARK(parseHookRequest);

class Subscriber : public QObject {
public:
    qint64 received = 0;
};

// Applies events round-robin over `sessions` sessions; every publication is delivered to one subscriber.
void applyAndPublish(benchmark::State& state) {
    const int sessionCount = int(state.range(0));
    AgentSessionStore store;
    Subscriber subscriber;
    store.subscribe(
        &subscriber, [&subscriber](const AgentSessionStore::Snapshot&) { ++subscriber.received; },
        SnapshotDelivery::newest);

    QStringList sessionIDs;
    for (int i = 0; i < sessionCount; ++i)
        sessionIDs.append(QStringLiteral("session-%1").arg(i));
    const QDateTime start = QDateTime::currentDateTimeUtc();
    qint64 n = 0;
    for (auto _ : state) {
        // Events as the router hands them over: already built, each with its own id.
        AgentEvent event;
        event.id = QUuid(uint(n), ushort(n >> 32), 0x4000, 0x80, 0, 0, 0, 0, 0, 0, 1);
        event.agent = AgentKind::claudeCode;
        event.sessionID = sessionIDs[n % sessionCount];
        event.kind = n % 7 == 0 ? AgentEventKind::workStarted : AgentEventKind::workProgressed;
        event.occurredAt = start.addMSecs(n);
        store.apply(event);
        ++n;
        if (n % 64 == 0)
            QCoreApplication::processEvents(); // deliver the queued snapshots
    }
    QCoreApplication::processEvents();
    state.SetItemsProcessed(state.iterations());
    state.counters["delivered"] = double(subscriber.received);
}
BENCHMARK(applyAndPublish)->Arg(10)->Arg(1000);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
