// SPDX-License-Identifier: MIT
#include "captured_frames.h"
#include "codex/codex_file_change_items.h"

#include <QTest>

using namespace quorrel;
using json = nlohmann::json;

namespace {

// Dumps a JSON value to text and decodes it with CodexJSONRPC::decode, so test frames go through
// the same parser as real ones. A frame that does not decode stops the whole test run through
// qFatal instead of failing one row.
CodexJSONRPC decoded(const json& frame) {
    const Result<CodexJSONRPC> message = CodexJSONRPC::decode(QByteArray::fromStdString(frame.dump()));
    if (!message.ok())
        qFatal("test frame does not decode: %s", frame.dump().c_str());
    return message.value();
}

// Builds a notification whose params hold threadId, turnId and an item of type, id and changes.
// The type defaults to fileChange; the "other item type" row shows that an item of another type is
// not remembered.
json item(const char* method, const char* thread, const char* turn, const char* id, const json& changes,
          const char* type = "fileChange") {
    return {{"method", method},
            {"params",
             {{"threadId", thread},
              {"turnId", turn},
              {"item", {{"type", type}, {"id", id}, {"changes", changes}}}}}};
}

// A one-file fileChange item/started; lookup then gives [[path,"add","","x\n"]]: the kind's type,
// an empty movePath, and the diff.
json started(const char* thread, const char* turn, const char* id, const char* path = "a.txt") {
    return item("item/started", thread, turn, id,
                {{{"path", path}, {"kind", {{"type", "add"}}}, {"diff", "x\n"}}});
}

// Here the turn id sits in params.turn.id, unlike item frames, which carry it as params.turnId.
json turnCompleted(const char* thread, const char* turn) {
    return {{"method", "turn/completed"}, {"params", {{"threadId", thread}, {"turn", {{"id", turn}}}}}};
}

// What changes() gives, written out: null when the item is not remembered, else [path, kind, movePath, diff]
// per file.
json lookup(const CodexFileChangeItems& items, const char* thread, const char* id) {
    // Lookup is by thread id and item id only; the turn id plays no part in it.
    const std::optional<QList<CodexFileChange>> changes =
        items.changes(QString::fromLatin1(thread), QString::fromLatin1(id));
    if (!changes)
        return nullptr;
    json files = json::array();
    for (const CodexFileChange& change : *changes)
        files.push_back({change.path.toStdString(), change.kind.toStdString(), change.movePath.toStdString(),
                         change.diff.toStdString()});
    return files;
}

} // namespace

// Checks CodexFileChangeItems: observe() takes each frame, changes() looks up what is remembered
// for a thread and item, and size() and capacity() bound how many items are held.
class TestCodexFileChangeItems : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void followsCapturedTurns_data();
    void followsCapturedTurns();
    void remembersWhatFramesSay_data();
    void remembersWhatFramesSay();
    void keepsAtMostItsCapacity();
};

// A whole captured session, frame by frame: the file change is remembered from its item/started on, through
// the approval, and forgotten when its turn completes; other items never are.
void TestCodexFileChangeItems::followsCapturedTurns_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("whileAsked"); // lookup of the approval's item when the request arrives

    // The expected change is the one the captured fileChange item announced, still held when the
    // approval request for it arrives.
    QTest::newRow("file change")
        << QStringLiteral("turn-10-filechange-approval-accept.jsonl")
        << QByteArray(R"([["/home/ada/proj/hello.txt","add","","hello from the mock model\n"]])");
    // In this capture the approval is for a commandExecution item, which is never remembered, so
    // the lookup gives null.
    QTest::newRow("command") << QStringLiteral("turn-02-cmd-approval-untrusted-accept.jsonl")
                             << QByteArray("null");
}

// Each server frame is observed before it is checked, so a request is looked up against state that
// already includes every frame before it. Each request in these captures carries threadId and
// itemId strings, which get<std::string> requires.
void TestCodexFileChangeItems::followsCapturedTurns() {
    QFETCH(QString, file);
    QFETCH(QByteArray, whileAsked);

    CodexFileChangeItems items;
    bool asked = false;
    for (const auto& captured : quorrel::testing::capturedFrames(file)) {
        if (!captured.fromServer)
            continue;
        const CodexJSONRPC frame = decoded(captured.frame);
        items.observe(frame);
        if (frame.isRequest()) {
            const JSONValue& params = frame.paramsObject();
            const std::string thread = params["threadId"].get<std::string>();
            const std::string itemID = params["itemId"].get<std::string>();
            QCOMPARE_JSON(lookup(items, thread.c_str(), itemID.c_str()),
                          json::parse(whileAsked.toStdString()));
            asked = true;
        }
    }
    // This shows the capture held at least one request, so the comparison above really ran.
    QVERIFY(asked);
    // Once the captured turn completes, nothing is left, so a finished session leaves no items
    // behind.
    QCOMPARE(items.size(), qsizetype(0));
}

void TestCodexFileChangeItems::remembersWhatFramesSay_data() {
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QByteArray>("expected"); // lookup of t1/i1

    // Rows are kept as dumped text, one QByteArray per frame, and are parsed back in
    // remembersWhatFramesSay.
    const auto frames = [](std::initializer_list<json> list) {
        QList<QByteArray> all;
        for (const json& frame : list)
            all.append(QByteArray::fromStdString(frame.dump()));
        return all;
    };
    // kind.move_path becomes movePath ("c.txt"), and kind.type becomes kind ("update").
    const json update = {
        {"path", "b.txt"}, {"kind", {{"type", "update"}, {"move_path", "c.txt"}}}, {"diff", "@@"}};

    QTest::newRow("started") << frames({started("t1", "u1", "i1")})
                             << QByteArray(R"([["a.txt","add","","x\n"]])");
    QTest::newRow("a move") << frames({item("item/started", "t1", "u1", "i1", json::array({update}))})
                            << QByteArray(R"([["b.txt","update","c.txt","@@"]])");
    // A later frame for the same thread and item replaces the changes instead of adding to them:
    // the started "a.txt" is gone.
    QTest::newRow("completed replaces started")
        << frames(
               {started("t1", "u1", "i1"), item("item/completed", "t1", "u1", "i1", json::array({update}))})
        << QByteArray(R"([["b.txt","update","c.txt","@@"]])");
    QTest::newRow("completed alone") << frames(
                                            {item("item/completed", "t1", "u1", "i1", json::array({update}))})
                                     << QByteArray(R"([["b.txt","update","c.txt","@@"]])");
    // An object without a path and an entry that is not an object are both dropped, and the valid
    // change that is left is kept.
    QTest::newRow("changes without a path are left out")
        << frames({item("item/started", "t1", "u1", "i1", {{{"diff", "x"}}, update, "text"})})
        << QByteArray(R"([["b.txt","update","c.txt","@@"]])");
    // An empty list is remembered as [], not null, so "remembered with no files" stays distinct
    // from "not remembered".
    QTest::newRow("no changes") << frames({item("item/started", "t1", "u1", "i1", json::array())})
                                << QByteArray("[]");
    // The same item id under thread t2 is not found under t1.
    QTest::newRow("other thread") << frames({started("t2", "u1", "i1")}) << QByteArray("null");
    QTest::newRow("other item type") << frames({item("item/started", "t1", "u1", "i1", {update},
                                                     "commandExecution")})
                                     << QByteArray("null");
    // changes given as a string rather than a list leaves nothing remembered.
    QTest::newRow("changes not a list")
        << frames({item("item/started", "t1", "u1", "i1", "a.txt")}) << QByteArray("null");
    // Adding an id makes the frame a request, and observe() ignores it even though its method is
    // item/started.
    QTest::newRow("a request of that method is not a notification") << frames({[] {
        json frame = started("t1", "u1", "i1");
        frame["id"] = 1;
        return frame;
    }()}) << QByteArray("null");
    QTest::newRow("its turn completed")
        << frames({started("t1", "u1", "i1"), turnCompleted("t1", "u1")}) << QByteArray("null");
    // Only a turn/completed that matches both the thread and the turn forgets the item: u2 in t1
    // and u1 in t2 leave it in place.
    QTest::newRow("another turn completed")
        << frames({started("t1", "u1", "i1"), turnCompleted("t1", "u2"), turnCompleted("t2", "u1")})
        << QByteArray(R"([["a.txt","add","","x\n"]])");
}

// Feeds the row's frames in order into a fresh instance, then looks up t1/i1.
void TestCodexFileChangeItems::remembersWhatFramesSay() {
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QByteArray, expected);
    CodexFileChangeItems items;
    for (const QByteArray& frame : frames)
        items.observe(decoded(json::parse(frame.toStdString())));
    QCOMPARE_JSON(lookup(items, "t1", "i1"), json::parse(expected.toStdString()));
}

// Past its capacity the oldest item goes first; a later frame of a remembered item takes no room of its own.
void TestCodexFileChangeItems::keepsAtMostItsCapacity() {
    // With room for three, five started items push out the two oldest, i1 and i2.
    CodexFileChangeItems items(3);
    QCOMPARE(items.capacity(), qsizetype(3));
    const char* const ids[] = {"i1", "i2", "i3", "i4", "i5"};
    for (const char* id : ids)
        items.observe(decoded(started("t1", "u1", id)));
    QCOMPARE(items.size(), qsizetype(3));
    QCOMPARE_JSON(lookup(items, "t1", "i1"), nullptr);
    QCOMPARE_JSON(lookup(items, "t1", "i2"), nullptr);
    for (const char* id : {"i3", "i4", "i5"})
        QVERIFY(lookup(items, "t1", id).is_array());

    // Seeing i3 again replaces its changes but takes no new slot: the size stays 3 and i4
    // survives.
    items.observe(decoded(started("t1", "u1", "i3", "again.txt")));
    QCOMPARE(items.size(), qsizetype(3));
    QCOMPARE_JSON(lookup(items, "t1", "i3"), json::parse(R"([["again.txt","add","","x\n"]])"));
    QVERIFY(lookup(items, "t1", "i4").is_array());

    // All three items belong to turn u1 of thread t1, so one turn/completed empties the store.
    items.observe(decoded(turnCompleted("t1", "u1")));
    QCOMPARE(items.size(), qsizetype(0));
}

QTEST_GUILESS_MAIN(TestCodexFileChangeItems)
#include "test_codex_file_change_items.moc"
