// SPDX-License-Identifier: MIT
#include "codex/codex_jsonrpc.h"

#include <cstdint>
#include <cstdlib>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace

// Besides memory safety, checks that every accepted frame is exactly one of request, notification and
// response, and that it survives a round trip through the bytes we would send.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using quorrel::CodexJSONRPC;
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const quorrel::Result<CodexJSONRPC> decoded = CodexJSONRPC::decode(input);
    if (!decoded)
        return 0;
    const CodexJSONRPC& message = decoded.value();
    require(message.isValid());
    require(int(message.isRequest()) + int(message.isNotification()) + int(message.isResponse()) == 1);
    const quorrel::Result<CodexJSONRPC> again = CodexJSONRPC::decode(message.encode());
    require(bool(again) && again.value() == message);
    return 0;
}
