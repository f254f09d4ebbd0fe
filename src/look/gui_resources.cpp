// SPDX-License-Identifier: MIT
#include "look/gui_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initQuorrelResources() {
    Q_INIT_RESOURCE(quorrel);
}

namespace quorrel {

void initGuiResources() {
    static const bool done = [] {
        initQuorrelResources();
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace quorrel
