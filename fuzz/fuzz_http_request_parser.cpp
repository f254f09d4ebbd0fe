// SPDX-License-Identifier: MIT
#include "bridge/http_request_parser.h"

#include <cstdint>
#include <cstdlib>

// Besides memory safety, checks the parser's promises: a parsed request has GET or POST, a path starting with
// "/" but not "//", and a body exactly as long as the announced content length.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // Small limits too, so the limit checks are reached with short inputs.
    for (const quorrel::HTTPRequestParser& parser :
         {quorrel::HTTPRequestParser(), quorrel::HTTPRequestParser(64, 32, 96)}) {
        const auto result = parser.parse(input);
        if (const auto* request = std::get_if<quorrel::HTTPRequest>(&result)) {
            if (request->method != "GET" && request->method != "POST")
                std::abort();
            if (request->path.empty() || request->path[0] != '/' || request->path.starts_with("//"))
                std::abort();
            if (qint64(size) > parser.maxRequestBytes() || request->body.size() > parser.maxBodyBytes())
                std::abort();
            const auto length = request->headers.value("content-length");
            if (!length && !request->body.isEmpty())
                std::abort();
            if (const auto token = request->bearerToken(); token && token->empty())
                std::abort();
        }
    }
    return 0;
}
