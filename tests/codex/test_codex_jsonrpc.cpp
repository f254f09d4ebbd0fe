// SPDX-License-Identifier: MIT
#include "captured_frames.h"
#include "codex/codex_jsonrpc.h"

#include <QTest>

using namespace quorrel;
using quorrel::testing::CapturedFrame;
using json = nlohmann::json;

// Covers the JSON-RPC message type and its helpers. decode() parses bytes and then validates them,
// while fromJson() reads only the shape. encode() and toJson() write back only the fields that are
// present. The free JSONValue functions and JSONRPCID are tested alongside, and every captured
// app-server frame is replayed.
class TestCodexJSONRPC : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void decodesFrames_data();
    void decodesFrames();
    void structuralDecodingIsSeparateFromValidation();
    void encodesOnlyPresentFields();
    void paramsKeepTheirKinds();
    void readsMembersOnlyOfTheExpectedKind();
    void jsonValueRoundTrips_data();
    void jsonValueRoundTrips();
    void jsonValueEquality_data();
    void jsonValueEquality();
    void identifiers_data();
    void identifiers();
    void capturedFramesDecode_data();
    void capturedFramesDecode();
};

// Each row: the bytes of one frame and, when it must be accepted, the message it decodes to written as the
// JSON object toJson() gives back (absent fields absent, "jsonrpc" always there).
void TestCodexJSONRPC::decodesFrames_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("expected"); // empty: rejected

    QTest::newRow("response with numeric id") << QByteArray(R"({"jsonrpc":"2.0","id":7,"result":{}})")
                                              << QByteArray(R"({"jsonrpc":"2.0","id":7,"result":{}})");
    // A member that is JSON null counts as absent, so it is dropped from toJson() rather than
    // written back as null.
    QTest::newRow("null params count as absent")
        << QByteArray(R"({"jsonrpc":"2.0","method":"turn/started","params":null})")
        << QByteArray(R"({"jsonrpc":"2.0","method":"turn/started"})");
    QTest::newRow("every null member counts as absent")
        << QByteArray(R"({"jsonrpc":"2.0","id":null,"method":"m","params":null,"result":null,"error":null})")
        << QByteArray(R"({"jsonrpc":"2.0","method":"m"})");
    // Unknown members such as the server's emittedAtMs are not kept; toJson() rebuilds the object
    // only from the fields it knows.
    QTest::newRow("unknown members are ignored")
        << QByteArray(R"({"jsonrpc":"2.0","method":"m","emittedAtMs":1797413539697,"x":[1]})")
        << QByteArray(R"({"jsonrpc":"2.0","method":"m"})");
    // Nesting this deep is refused with invalidData rather than parsed, while the 500-deep row
    // below is kept whole, so the depth limit lies between the two.
    QTest::newRow("params nested 100,000 deep are refused")
        << QByteArray(R"({"method":"m","params":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}")
        << QByteArray();
    QTest::newRow("params nested 500 deep are kept")
        << QByteArray(R"({"method":"m","params":)" + QByteArray(500, '[') + QByteArray(500, ']') + "}")
        << QByteArray(R"({"jsonrpc":"2.0","method":"m","params":)" + QByteArray(500, '[') +
                      QByteArray(500, ']') + "}");
    // An id keeps its JSON kind: the text "7" stays text and never becomes the number 7.
    QTest::newRow("text id stays text") << QByteArray(R"({"jsonrpc":"2.0","id":"7","result":1})")
                                        << QByteArray(R"({"jsonrpc":"2.0","id":"7","result":1})");
    // Id 0 still counts as present, which makes this a request rather than a notification.
    QTest::newRow("request id 0")
        << QByteArray(R"({"method":"item/tool/requestUserInput","id":0,"params":{}})")
        << QByteArray(R"({"jsonrpc":"2.0","method":"item/tool/requestUserInput","id":0,
                                                   "params":{}})");
    // A null result beside an error reads as absent, so only the error comes back out.
    QTest::newRow("negative id") << QByteArray(R"({"id":-3,"result":null,"error":{"code":1}})")
                                 << QByteArray(R"({"jsonrpc":"2.0","id":-3,"error":{"code":1}})");
    // Both ends of the signed 64-bit range are accepted as ids; one step past either end is
    // rejected further down.
    QTest::newRow("largest id") << QByteArray(R"({"id":9223372036854775807,"result":0})")
                                << QByteArray(R"({"jsonrpc":"2.0","id":9223372036854775807,"result":0})");
    QTest::newRow("smallest id") << QByteArray(R"({"id":-9223372036854775808,"result":0})")
                                 << QByteArray(R"({"jsonrpc":"2.0","id":-9223372036854775808,"result":0})");
    // decode() does not reject a frame that carries both result and error; decodesFrames also
    // requires isValid() to hold for it.
    QTest::newRow("result and error together")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":-1}})")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"result":{},"error":{"code":-1}})");

    // The app-server never writes "jsonrpc": absent reads as 2.0; every other check still applies.
    QTest::newRow("response without jsonrpc")
        << QByteArray(R"({"id":1,"result":{"platformOs":"linux"}})") << QByteArray(R"({"jsonrpc":"2.0","id":1,
                                                               "result":{"platformOs":"linux"}})");
    // Without a version, the frame still decodes; emittedAtMs is dropped and "2.0" is added on
    // output.
    QTest::newRow("notification without jsonrpc")
        << QByteArray(R"({"method":"thread/status/changed","params":{"threadId":"t"},"emittedAtMs":5})")
        << QByteArray(R"({"jsonrpc":"2.0","method":"thread/status/changed","params":{"threadId":"t"}})");
    QTest::newRow("error response without jsonrpc")
        << QByteArray(R"({"error":{"code":-32600,"message":"no rollout found"},"id":100})")
        << QByteArray(R"({"jsonrpc":"2.0","id":100,"error":{"code":-32600,"message":"no rollout found"}})");
    QTest::newRow("null jsonrpc counts as absent")
        << QByteArray(R"({"jsonrpc":null,"method":"m"})") << QByteArray(R"({"jsonrpc":"2.0","method":"m"})");
    // A missing version does not relax the rule that a frame needs an id or a method.
    QTest::newRow("without jsonrpc, neither id nor method") << QByteArray(R"({"result":{}})") << QByteArray();
    // The version must be exactly the string "2.0": other text, trailing spaces or a number are
    // all rejected.
    QTest::newRow("version 1.0") << QByteArray(R"({"jsonrpc":"1.0","method":"x"})") << QByteArray();
    QTest::newRow("version with a space") << QByteArray(R"({"jsonrpc":"2.0 ","method":"x"})") << QByteArray();
    QTest::newRow("version as a number") << QByteArray(R"({"jsonrpc":2.0,"method":"x"})") << QByteArray();
    QTest::newRow("version as a number 2") << QByteArray(R"({"jsonrpc":2,"method":"x"})") << QByteArray();
    QTest::newRow("neither id nor method") << QByteArray(R"({"jsonrpc":"2.0","result":{}})") << QByteArray();
    // A null id counts as absent, so with no method this frame has neither and is rejected.
    QTest::newRow("null id and no method")
        << QByteArray(R"({"jsonrpc":"2.0","id":null,"result":{}})") << QByteArray();

    // An id must be written as an integer: 7.0 and 1e2 are rejected even though their values are
    // whole.
    QTest::newRow("fractional id") << QByteArray(R"({"jsonrpc":"2.0","id":7.5,"result":{}})") << QByteArray();
    QTest::newRow("id written as 7.0")
        << QByteArray(R"({"jsonrpc":"2.0","id":7.0,"result":{}})") << QByteArray();
    QTest::newRow("id with exponent")
        << QByteArray(R"({"jsonrpc":"2.0","id":1e2,"result":{}})") << QByteArray();
    QTest::newRow("id above the 64-bit range")
        << QByteArray(R"({"id":9223372036854775808,"result":0})") << QByteArray();
    QTest::newRow("id below the 64-bit range")
        << QByteArray(R"({"id":-9223372036854775809,"result":0})") << QByteArray();
    // An id must be a number or a string; booleans, objects and arrays are rejected, and the
    // method must be a string.
    QTest::newRow("boolean id") << QByteArray(R"({"jsonrpc":"2.0","id":true,"method":"m"})") << QByteArray();
    QTest::newRow("object id") << QByteArray(R"({"jsonrpc":"2.0","id":{},"method":"m"})") << QByteArray();
    QTest::newRow("array id") << QByteArray(R"({"jsonrpc":"2.0","id":[1],"method":"m"})") << QByteArray();
    QTest::newRow("numeric method") << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":5})") << QByteArray();
    QTest::newRow("object method") << QByteArray(R"({"jsonrpc":"2.0","method":{}})") << QByteArray();

    // The whole buffer must be exactly one JSON object. Empty input, non-JSON, truncation,
    // trailing bytes, two concatenated objects, non-object roots, comments and invalid UTF-8 all
    // fail.
    QTest::newRow("empty bytes") << QByteArray() << QByteArray();
    QTest::newRow("not JSON") << QByteArray("hello") << QByteArray();
    QTest::newRow("truncated") << QByteArray(R"({"jsonrpc":"2.0","method":"m")") << QByteArray();
    QTest::newRow("trailing content") << QByteArray(R"({"jsonrpc":"2.0","method":"m"} x)") << QByteArray();
    QTest::newRow("two messages") << QByteArray(R"({"method":"a"}{"method":"b"})") << QByteArray();
    QTest::newRow("an array") << QByteArray(R"([{"jsonrpc":"2.0","method":"m"}])") << QByteArray();
    QTest::newRow("a string") << QByteArray(R"("jsonrpc")") << QByteArray();
    QTest::newRow("comment") << QByteArray("{\"method\":\"m\"} // note") << QByteArray();
    QTest::newRow("invalid UTF-8 in a string") << QByteArray("{\"method\":\"m\xff\"}") << QByteArray();
}

void TestCodexJSONRPC::decodesFrames() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, expected);

    // A failure always carries the invalidData code and a non-empty description, which rejected
    // rows check directly.
    const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(bytes);
    if (expected.isEmpty()) {
        QVERIFY(!decoded.ok());
        QCOMPARE(decoded.error().code, int(Error::invalidData));
        QVERIFY(!decoded.error().description.isEmpty());
        return;
    }
    // QVERIFY2 prints the decoder's own description when an accepted row unexpectedly fails.
    QVERIFY2(decoded.ok(), qPrintable(decoded.ok() ? QString() : decoded.error().description));
    // The comparison is structural rather than byte-wise, because some expected rows contain line
    // breaks and a different key order from what toJson() produces.
    QCOMPARE_JSON(decoded.value().toJson(), json::parse(expected.toStdString()));
    // Every frame decode() accepts must also pass isValid().
    QVERIFY(decoded.value().isValid());
}

void TestCodexJSONRPC::structuralDecodingIsSeparateFromValidation() {
    // fromJson() only reads the shape; the version and the method/id rule are decode()'s checks.
    const auto oldVersion = CodexJSONRPC::fromJson(json::parse(R"({"jsonrpc":"1.0","method":"x"})"));
    QVERIFY(oldVersion);
    QCOMPARE(oldVersion->jsonrpc, QStringLiteral("1.0"));
    QVERIFY(!oldVersion->isValid());

    const auto bare = CodexJSONRPC::fromJson(json::parse(R"({"jsonrpc":"2.0","result":[]})"));
    QVERIFY(bare);
    QVERIFY(!bare->isValid());

    QVERIFY(!CodexJSONRPC::fromJson(json::parse(R"({"jsonrpc":"2.0","id":7.5})")));
    QVERIFY(!CodexJSONRPC::fromJson(json::parse(R"({"jsonrpc":["2.0"],"id":7})")));

    // The frame classes the other Codex code relies on.
    const auto request = CodexJSONRPC::decode(R"({"id":0,"method":"m"})");
    const auto notification = CodexJSONRPC::decode(R"({"method":"m"})");
    const auto response = CodexJSONRPC::decode(R"({"id":0,"result":{}})");
    QVERIFY(request.ok() && notification.ok() && response.ok());
    QVERIFY(request.value().isRequest() && !request.value().isNotification() &&
            !request.value().isResponse());
    QVERIFY(!notification.value().isRequest() && notification.value().isNotification() &&
            !notification.value().isResponse());
    QVERIFY(!response.value().isRequest() && !response.value().isNotification() &&
            response.value().isResponse());
}

void TestCodexJSONRPC::encodesOnlyPresentFields() {
    // encode() writes compact text with keys in sorted order, hence "id" before "jsonrpc" before
    // "result"; even an empty message writes the version.
    CodexJSONRPC response;
    response.id = JSONRPCID::number(7);
    response.result = json::object();
    QCOMPARE(response.encode(), QByteArray(R"({"id":7,"jsonrpc":"2.0","result":{}})"));

    CodexJSONRPC empty;
    QCOMPARE(empty.encode(), QByteArray(R"({"jsonrpc":"2.0"})"));

    CodexJSONRPC request;
    request.id = JSONRPCID::string(QStringLiteral("quorrel-1"));
    request.method = QStringLiteral("thread/resume");
    request.params = json{{"threadId", "t"}};
    QCOMPARE_JSON(
        request.toJson(),
        json::parse(
            R"({"jsonrpc":"2.0","id":"quorrel-1","method":"thread/resume","params":{"threadId":"t"}})"));

    // A result or error that is JSON null is still a present field and is written.
    CodexJSONRPC nullResult;
    // A result set to JSON null is a present optional and is written out, unlike decoding, where a
    // null result counts as absent.
    nullResult.id = JSONRPCID::number(0);
    nullResult.result = json();
    QCOMPARE(nullResult.encode(), QByteArray(R"({"id":0,"jsonrpc":"2.0","result":null})"));

    // What the server sent without a version goes back out with one.
    const auto decoded = CodexJSONRPC::decode(R"({"id":3,"result":{"a":[1,2.5,"x",true,null]}})");
    QVERIFY(decoded.ok());
    QCOMPARE(decoded.value().encode(),
             QByteArray(R"({"id":3,"jsonrpc":"2.0","result":{"a":[1,2.5,"x",true,null]}})"));
    QCOMPARE(CodexJSONRPC::decode(decoded.value().encode()).value(), decoded.value());
}

void TestCodexJSONRPC::paramsKeepTheirKinds() {
    const auto decoded =
        CodexJSONRPC::decode(R"({"jsonrpc":"2.0","method":"m","params":{"t":true,"n":1,"o":{"a":null}}})");
    QVERIFY(decoded.ok());
    // paramsObject() returns the params exactly as parsed, with no coercion between JSON kinds.
    const json& params = decoded.value().paramsObject();
    QVERIFY(params["t"].is_boolean());
    QVERIFY(params["n"].is_number() && !params["n"].is_boolean());
    QCOMPARE_JSON(params["n"], json(1));
    QVERIFY(params["o"].is_object());
    QVERIFY(params["o"].contains("a"));
    QVERIFY(params["o"]["a"].is_null());
    // A boolean and the integer 1 compare unequal, so params with "t":1 differ from the decoded
    // ones.
    QVERIFY(params != json::parse(R"({"t":1,"n":1,"o":{"a":null}})"));
}

// The member readers return a value only when the receiver is an object and the key holds the
// expected kind; a missing key, null, another kind or a non-object receiver gives an empty
// optional.
void TestCodexJSONRPC::readsMembersOnlyOfTheExpectedKind() {
    const json object = json::parse(R"({"s":"text","n":1,"b":true,"z":null,"o":{"k":1},"a":[1]})");
    QCOMPARE(textMember(object, "s"), std::optional<QString>(QStringLiteral("text")));
    QVERIFY(!textMember(object, "n"));
    QVERIFY(!textMember(object, "z"));
    QVERIFY(!textMember(object, "missing"));
    QCOMPARE(boolMember(object, "b"), std::optional<bool>(true));
    QVERIFY(!boolMember(object, "n"));
    QVERIFY(objectMember(object, "o") && objectMember(object, "o")->is_object());
    QVERIFY(!objectMember(object, "a"));
    QVERIFY(arrayMember(object, "a") && arrayMember(object, "a")->is_array());
    QVERIFY(!arrayMember(object, "o"));
    QVERIFY(!textMember(json::array({"s"}), "s"));
    QVERIFY(!textMember(json("s"), "s"));

    // Params that are absent or not an object read as an empty object.
    for (const char* text :
         {R"({"method":"m"})", R"({"method":"m","params":[1]})", R"({"method":"m","params":"x"})"}) {
        const auto decoded = CodexJSONRPC::decode(text);
        QVERIFY(decoded.ok());
        QCOMPARE_JSON(decoded.value().paramsObject(), json::object());
    }
}

// The rows include integers beyond double precision (2^53 + 1, int64 min, uint64 max), which must
// survive an encode and parse cycle exactly, so integers are never routed through double.
void TestCodexJSONRPC::jsonValueRoundTrips_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("null") << QByteArray("null");
    QTest::newRow("true") << QByteArray("true");
    QTest::newRow("false") << QByteArray("false");
    QTest::newRow("zero") << QByteArray("0");
    QTest::newRow("negative") << QByteArray("-17");
    QTest::newRow("fraction") << QByteArray("0.1");
    QTest::newRow("huge double") << QByteArray("1e300");
    QTest::newRow("2^53 + 1 stays exact") << QByteArray("9007199254740993");
    QTest::newRow("int64 min") << QByteArray("-9223372036854775808");
    QTest::newRow("uint64 max") << QByteArray("18446744073709551615");
    QTest::newRow("empty string") << QByteArray(R"("")");
    QTest::newRow("escapes and unicode") << QByteArray(R"("q\"uote\\ \u0000 \n ünï \ud83d\ude00")");
    QTest::newRow("empty array") << QByteArray("[]");
    QTest::newRow("nested arrays") << QByteArray("[1,[2,[3,[]]],\"x\",null,false]");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("object with null member") << QByteArray(R"({"a":null,"b":[true,1,"1"],"c":{"d":{}}})");
}

void TestCodexJSONRPC::jsonValueRoundTrips() {
    QFETCH(QByteArray, text);
    const std::optional<JSONValue> value = parseJSONValue(text);
    QVERIFY(value);
    // Both value equality and byte equality of the second encoding are required, so encoding must
    // be stable after one pass.
    const std::optional<JSONValue> again = parseJSONValue(encodeJSONValue(*value));
    QVERIFY(again);
    QCOMPARE_JSON(*again, *value);
    QCOMPARE(encodeJSONValue(*again), encodeJSONValue(*value));
}

void TestCodexJSONRPC::jsonValueEquality_data() {
    QTest::addColumn<QByteArray>("left");
    QTest::addColumn<QByteArray>("right");
    QTest::addColumn<bool>("equal");
    // Equality is by JSON value: the integer 1 equals the float 1.0, but true is not 1 and the
    // text "1" is not a number.
    QTest::newRow("integer and float of the same value") << QByteArray("1") << QByteArray("1.0") << true;
    QTest::newRow("true is not 1") << QByteArray("true") << QByteArray("1") << false;
    QTest::newRow("text is not a number") << QByteArray(R"("1")") << QByteArray("1") << false;
    QTest::newRow("key order does not matter")
        << QByteArray(R"({"a":1,"b":2})") << QByteArray(R"({"b":2,"a":1})") << true;
    // A member holding null is still a key, so {"a":null} differs from {}; arrays compare in order
    // while object keys do not.
    QTest::newRow("a null member is still a key") << QByteArray(R"({"a":null})") << QByteArray("{}") << false;
    QTest::newRow("array order matters") << QByteArray("[1,2]") << QByteArray("[2,1]") << false;
    QTest::newRow("null equals null") << QByteArray("null") << QByteArray("null") << true;
    // Integers that doubles cannot tell apart still compare as different.
    QTest::newRow("big integers stay distinct")
        << QByteArray("9007199254740993") << QByteArray("9007199254740992") << false;
}

void TestCodexJSONRPC::jsonValueEquality() {
    QFETCH(QByteArray, left);
    QFETCH(QByteArray, right);
    QFETCH(bool, equal);
    const auto a = parseJSONValue(left);
    const auto b = parseJSONValue(right);
    QVERIFY(a && b);
    QCOMPARE(*a == *b, equal);
}

void TestCodexJSONRPC::identifiers_data() {
    QTest::addColumn<QByteArray>("idJson");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNumber");
    // toText() prefixes the kind, "n:" for numbers and "s:" for text, so 12 and "12" give
    // different keys; text after the prefix is kept verbatim, colons included.
    QTest::newRow("number 12") << QByteArray("12") << QStringLiteral("n:12") << true;
    QTest::newRow("text 12") << QByteArray(R"("12")") << QStringLiteral("s:12") << false;
    QTest::newRow("number 0") << QByteArray("0") << QStringLiteral("n:0") << true;
    QTest::newRow("negative") << QByteArray("-5") << QStringLiteral("n:-5") << true;
    QTest::newRow("empty text") << QByteArray(R"("")") << QStringLiteral("s:") << false;
    QTest::newRow("text with colon") << QByteArray(R"("a:b")") << QStringLiteral("s:a:b") << false;
    QTest::newRow("int64 max") << QByteArray("9223372036854775807") << QStringLiteral("n:9223372036854775807")
                               << true;
}

void TestCodexJSONRPC::identifiers() {
    QFETCH(QByteArray, idJson);
    QFETCH(QString, text);
    QFETCH(bool, isNumber);
    const JSONValue value = nlohmann::json::parse(idJson.toStdString());
    const std::optional<JSONRPCID> id = JSONRPCID::fromJson(value);
    QVERIFY(id);
    QCOMPARE(id->toText(), text);
    QCOMPARE(id->isNumber(), isNumber);
    QCOMPARE(id->isString(), !isNumber);
    QCOMPARE_JSON(id->toJson(), value);
    // fromJson(toJson()) returns an equal id, so the kind and value survive the round trip.
    QCOMPARE(JSONRPCID::fromJson(id->toJson()), id);

    // The same digits in the other kind are a different id.
    const JSONRPCID other = isNumber ? JSONRPCID::string(QString::number(id->numberValue()))
                                     : JSONRPCID::number(id->stringValue().toLongLong());
    QVERIFY(other != *id);
    QVERIFY(other.toText() != id->toText());
}

// Every frame a real Codex app-server sent or accepted in the captures must decode, keep its class, and give
// back its content (less the server's timestamp, plus the version the server leaves out).
void TestCodexJSONRPC::capturedFramesDecode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("fromServer");
    // The size floor keeps an empty or partly loaded capture set from passing with no rows.
    const QList<CapturedFrame> frames = quorrel::testing::allCapturedFrames();
    QVERIFY(frames.size() > 150);
    for (const CapturedFrame& frame : frames)
        QTest::newRow(qPrintable(frame.where())) << frame.bytes << frame.fromServer;
}

void TestCodexJSONRPC::capturedFramesDecode() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, fromServer);
    const json original = json::parse(bytes.toStdString());
    const Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(bytes);
    QVERIFY2(decoded.ok(), qPrintable(decoded.ok() ? QString() : decoded.error().description));
    const CodexJSONRPC& message = decoded.value();

    // Server frames never carry a version. The expected output is the original without emittedAtMs
    // and with "2.0" added.
    if (fromServer)
        QVERIFY(!original.contains("jsonrpc"));
    json expected = original;
    expected.erase("emittedAtMs");
    expected["jsonrpc"] = "2.0";
    QCOMPARE_JSON(message.toJson(), expected);

    // The message class must match the presence of id and method in the raw frame, as laid out in
    // structuralDecodingIsSeparateFromValidation.
    QCOMPARE(message.isRequest(), original.contains("id") && original.contains("method"));
    QCOMPARE(message.isNotification(), !original.contains("id") && original.contains("method"));
    QCOMPARE(message.isResponse(), original.contains("id") && !original.contains("method"));
}

// QTEST_GUILESS_MAIN produces a main() that runs every data-driven and plain slot without creating
// a GUI application.
QTEST_GUILESS_MAIN(TestCodexJSONRPC)
#include "test_codex_jsonrpc.moc"
