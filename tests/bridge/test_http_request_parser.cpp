// SPDX-License-Identifier: MIT
#include "bridge/http_request_parser.h"

#include <QTest>

using namespace quorrel;

Q_DECLARE_METATYPE(quorrel::HTTPParseError)

namespace {

// Each header line must end in CRLF; the extra CRLF added here closes the header block before the
// body.
QByteArray post(const QByteArray& headers, const QByteArray& body) {
    return "POST /v1/events HTTP/1.1\r\n" + headers + "\r\n" + body;
}

// Maps a parse result to a name, so rows can hold plain strings and a failed QCOMPARE prints
// readable names.
QString describe(const HTTPParseResult& result) {
    if (std::holds_alternative<HTTPRequest>(result))
        return QStringLiteral("request");
    switch (std::get<HTTPParseError>(result)) {
    case HTTPParseError::malformed:
        return QStringLiteral("malformed");
    case HTTPParseError::unsupportedMethod:
        return QStringLiteral("unsupportedMethod");
    case HTTPParseError::tooLarge:
        return QStringLiteral("tooLarge");
    case HTTPParseError::incomplete:
        return QStringLiteral("incomplete");
    }
    // Reached only by a value outside the enumerators, which gives an empty string that matches no
    // row.
    return {};
}

} // namespace

class TestHTTPRequestParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parsesMinimalGet() {
        const auto result = HTTPRequestParser().parse("GET /healthz HTTP/1.1\r\n\r\n");
        const auto* request = std::get_if<HTTPRequest>(&result);
        QVERIFY(request);
        QCOMPARE(request->method, std::string("GET"));
        QCOMPARE(request->path, std::string("/healthz"));
        QVERIFY(request->headers.isEmpty());
        QVERIFY(request->body.isEmpty());
    }

    // Shows that the leading zeros in "005" are accepted but the raw value is kept, that the value
    // is trimmed of spaces and tabs while its inner colon stays, that names are looked up in lower
    // case, and that a line with an empty name is still a header.
    void parsesPostWithHeadersAndBody() {
        const auto result = HTTPRequestParser().parse(post(
            "Content-Length: 005\r\nX-A:  a:b \t\r\nAuthorization: Bearer T0k\r\n: empty name\r\n", "hello"));
        const auto* request = std::get_if<HTTPRequest>(&result);
        QVERIFY(request);
        QCOMPARE(request->body, QByteArray("hello"));
        QCOMPARE(request->headers.value("x-a"), std::optional<std::string_view>("a:b"));
        QCOMPARE(request->headers.value("content-length"), std::optional<std::string_view>("005"));
        QCOMPARE(request->headers.value(""), std::optional<std::string_view>("empty name"));
        QCOMPARE(request->headers.size(), size_t(4));
        QCOMPARE(request->path, std::string("/v1/events"));
    }

    // The query string is kept as part of path; it is not split off.
    void queryStaysInPath() {
        const auto result = HTTPRequestParser().parse("GET /healthz?x=1 HTTP/1.1\r\n\r\n");
        QCOMPARE(std::get<HTTPRequest>(result).path, std::string("/healthz?x=1"));
    }

    void outcomes_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("expected");
        const QString request = QStringLiteral("request"), malformed = QStringLiteral("malformed"),
                      unsupported = QStringLiteral("unsupportedMethod"),
                      tooLarge = QStringLiteral("tooLarge"), incomplete = QStringLiteral("incomplete");
        const QByteArray get = "GET /healthz HTTP/1.1\r\n";

        QTest::newRow("blank line not yet received") << get << incomplete;
        QTest::newRow("empty input") << QByteArray() << incomplete;
        // With no terminator, 16384 bytes is still incomplete but 16385 is tooLarge, so the header
        // limit is 16384 bytes.
        QTest::newRow("16384 bytes without terminator") << QByteArray(16384, 'a') << incomplete;
        QTest::newRow("16385 bytes without terminator") << QByteArray(16385, 'a') << tooLarge;
        {
            // get is 23 bytes and the padding is 16384 − 23 bytes, so the CRLFCRLF terminator
            // starts exactly at offset 16384.
            const QByteArray padding = "X: " + QByteArray(16384 - get.size() - 3, 'p');
            QTest::newRow("terminator at offset 16384") << get + padding + "\r\n\r\n" << request;
            // One more 'p' moves the terminator to offset 16385, just past the limit.
            QTest::newRow("terminator at offset 16385") << get + padding + "p\r\n\r\n" << tooLarge;
        }
        // An unknown method is unsupportedMethod, but with HTTP/1.0 the result is malformed, so a
        // bad version wins over a bad method.
        QTest::newRow("PUT") << QByteArray("PUT / HTTP/1.1\r\n\r\n") << unsupported;
        // Methods are case-sensitive: "get" counts as an unknown method.
        QTest::newRow("lower-case get") << QByteArray("get / HTTP/1.1\r\n\r\n") << unsupported;
        QTest::newRow("HTTP/1.0") << QByteArray("GET / HTTP/1.0\r\n\r\n") << malformed;
        QTest::newRow("PUT with HTTP/1.0") << QByteArray("PUT / HTTP/1.0\r\n\r\n") << malformed;
        QTest::newRow("lower-case version") << QByteArray("GET / http/1.1\r\n\r\n") << malformed;
        QTest::newRow("two spaces after method") << QByteArray("GET  / HTTP/1.1\r\n\r\n") << malformed;
        QTest::newRow("two pieces") << QByteArray("GET /\r\n\r\n") << malformed;
        QTest::newRow("four pieces") << QByteArray("GET / x HTTP/1.1\r\n\r\n") << malformed;
        // The target must be an origin-form path with a single leading slash; "//x", "*" and
        // absolute URLs are all malformed.
        QTest::newRow("target with two slashes") << QByteArray("GET //x HTTP/1.1\r\n\r\n") << malformed;
        QTest::newRow("target star") << QByteArray("GET * HTTP/1.1\r\n\r\n") << malformed;
        QTest::newRow("absolute target") << QByteArray("GET http://a/ HTTP/1.1\r\n\r\n") << malformed;
        QTest::newRow("only terminator") << QByteArray("\r\n\r\n") << malformed;
        // A body shorter than Content-Length is incomplete, and one longer than it is malformed,
        // so no bytes may follow the declared body.
        QTest::newRow("length 5, 3 bytes") << post("Content-Length: 5\r\n", "abc") << incomplete;
        QTest::newRow("length 5, 6 bytes") << post("Content-Length: 5\r\n", "abcdef") << malformed;
        QTest::newRow("length 5, 5 bytes") << post("Content-Length: 5\r\n", "abcde") << request;
        // A declared length over 262144 is refused as soon as the headers are read, before any
        // body has arrived.
        QTest::newRow("length 262145, no body yet") << post("Content-Length: 262145\r\n", "") << tooLarge;
        QTest::newRow("length 262144, full body")
            << post("Content-Length: 262144\r\n", QByteArray(262144, 'b')) << request;
        {
            // The header block before the terminator is 53 bytes plus the padding.
            const auto withHeaderBlock = [](int headerBytes) {
                // The 53 bytes are the 26-byte request line, the 24-byte Content-Length line and
                // "X: ". A block of 16380 plus CRLFCRLF plus 262144 body bytes totals 278528 and
                // passes; 16381 makes 278529 and is refused.
                return post("Content-Length: 262144\r\nX: " + QByteArray(headerBytes - 53, 'h') + "\r\n",
                            QByteArray(262144, 'b'));
            };
            QTest::newRow("length 262144, header block of 16380") << withHeaderBlock(16380) << request;
            QTest::newRow("length 262144, header block of 16381") << withHeaderBlock(16381) << tooLarge;
        }
        // The length must be plain decimal digits; a sign, an inner space or an empty value is
        // malformed.
        QTest::newRow("length with plus") << post("Content-Length: +5\r\n", "abcde") << malformed;
        QTest::newRow("length with minus") << post("Content-Length: -5\r\n", "") << malformed;
        QTest::newRow("length with inner space") << post("Content-Length: 1 2\r\n", "") << malformed;
        QTest::newRow("empty length") << post("Content-Length:\r\n", "") << malformed;
        // A length that overflows 64 bits is malformed, while int64 max parses and is then refused
        // as tooLarge by the body limit.
        QTest::newRow("length beyond 64 bits")
            << post("Content-Length: 99999999999999999999\r\n", "") << malformed;
        QTest::newRow("length of int64 max")
            << post("Content-Length: 9223372036854775807\r\n", "") << tooLarge;
        QTest::newRow("body without length") << post("", "abc") << malformed;
        // Header names are compared without regard to case, so "X-A" and "x-a" are a duplicate.
        QTest::newRow("names differing in case") << post("X-A: 1\r\nx-a: 2\r\n", "") << malformed;
        QTest::newRow("line without colon") << post("NoColon\r\n", "") << malformed;
        // Transfer-Encoding is refused in any spelling and with any value, even an empty one.
        QTest::newRow("transfer-encoding") << post("Transfer-Encoding: chunked\r\n", "") << malformed;
        QTest::newRow("TRANSFER-ENCODING empty") << post("TRANSFER-ENCODING:\r\n", "") << malformed;
        // Header bytes must be valid UTF-8, and overlong forms are rejected; the body is not
        // checked, as the later row shows.
        QTest::newRow("header not UTF-8") << post("X-A: \xff\xfe\r\n", "") << malformed;
        QTest::newRow("overlong UTF-8 in header") << post("X-A: \xc0\xaf\r\n", "") << malformed;
        QTest::newRow("UTF-8 header value") << post("X-A: gr\xc3\xbc\xc3\x9f\r\n", "") << request;
        QTest::newRow("body not UTF-8 is fine") << post("Content-Length: 2\r\n", "\xff\xfe") << request;
        // 278529 bytes is one over the total limit of 16384 + 262144 bytes, so it is tooLarge
        // before any terminator is looked for.
        QTest::newRow("input over 278528 bytes") << QByteArray(278529, 'a') << tooLarge;
    }

    void outcomes() {
        QFETCH(QByteArray, input);
        QFETCH(QString, expected);
        QCOMPARE(describe(HTTPRequestParser().parse(input)), expected);
    }

    // The three limits are per-instance constructor arguments. Here 33 bytes with no terminator is
    // tooLarge, just past the first limit of 32, like 16385 for the default parser. Oversized
    // requests give tooLarge even where they would otherwise be incomplete, while a small bad
    // request is still malformed.
    void limitsComeFromConstruction() {
        const HTTPRequestParser small(32, 4, 40);
        QCOMPARE(describe(small.parse(QByteArray(33, 'a'))), QStringLiteral("tooLarge"));
        QCOMPARE(describe(small.parse(post("Content-Length: 5\r\n", ""))), QStringLiteral("tooLarge"));
        QCOMPARE(describe(small.parse("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd")),
                 QStringLiteral("tooLarge"));
        QCOMPARE(describe(small.parse("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nab")),
                 QStringLiteral("tooLarge"));
        QCOMPARE(describe(small.parse("POST / HTTP/1.1\r\nA:1\r\n\r\nab")), QStringLiteral("malformed"));
    }

    // The scheme is matched without regard to case and may be separated from the token by spaces
    // or a tab; the token must be a single word, or no token is returned.
    void bearerToken_data() {
        QTest::addColumn<QByteArray>("authorization");
        QTest::addColumn<QString>("token"); // null: no token
        // Base64 padding such as "=" stays part of the token.
        QTest::newRow("Bearer") << QByteArray("Authorization: Bearer AbC=\r\n") << QStringLiteral("AbC=");
        QTest::newRow("lower case, three spaces")
            << QByteArray("Authorization: bearer   AbC=\r\n") << QStringLiteral("AbC=");
        QTest::newRow("BEARER with tab")
            << QByteArray("authorization: BEARER\tAbC=\r\n") << QStringLiteral("AbC=");
        QTest::newRow("Basic") << QByteArray("Authorization: Basic AbC=\r\n") << QString();
        QTest::newRow("scheme alone") << QByteArray("Authorization: Bearer\r\n") << QString();
        // A value with more than one word after the scheme yields no token at all, not just its
        // first word.
        QTest::newRow("two more words") << QByteArray("Authorization: Bearer a b\r\n") << QString();
        QTest::newRow("no header") << QByteArray() << QString();
    }

    void bearerToken() {
        QFETCH(QByteArray, authorization);
        QFETCH(QString, token);
        const auto result = HTTPRequestParser().parse(post(authorization, ""));
        // The row "BEARER with tab" also sends the header name in lower case, which still finds
        // it.
        const auto found = std::get<HTTPRequest>(result).bearerToken();
        if (token.isNull())
            QVERIFY(!found);
        else
            QCOMPARE(found, std::optional<std::string>(token.toStdString()));
    }
};

QTEST_GUILESS_MAIN(TestHTTPRequestParser)
#include "test_http_request_parser.moc"
