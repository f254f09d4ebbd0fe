// SPDX-License-Identifier: MIT
#include "base/descriptor_limit.h"

#include <sys/resource.h>

namespace quorrel {

quint64 raiseDescriptorLimit() {
    rlimit limit{};
    // Returns 0 only when the limits cannot even be read.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            return quint64(raised.rlim_cur);
    }
    // Either the soft limit already equals the hard one or setrlimit failed, so the old soft limit
    // stays in force.
    return quint64(limit.rlim_cur);
}

} // namespace quorrel
