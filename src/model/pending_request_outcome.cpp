// SPDX-License-Identifier: MIT
#include "model/pending_request_outcome.h"

#include "base/enum_text.h"

namespace quorrel {

// Gives each ending its name exactly as spelled in the enum, looked up in a fixed table with one
// row per value.
QString toText(PendingRequestEnding ending) {
    using Ending = PendingRequestEnding;
    static constexpr EnumText<Ending> texts[] = {
        {Ending::answered, "answered"}, {Ending::timedOut, "timedOut"}, {Ending::cancelled, "cancelled"},
        {Ending::replaced, "replaced"}, {Ending::shutDown, "shutDown"}, {Ending::withdrawn, "withdrawn"},
        {Ending::refused, "refused"},
    };
    // Stops the build when an ending is added to the enum without a row here.
    static_assert(hasRowForEveryValue(texts));
    return textOf(texts, ending);
}

} // namespace quorrel
