// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

namespace quorrel {

// Raises this process's soft limit on open descriptors (RLIMIT_NOFILE) to its hard limit. The soft limit is
// often 1,024 for compatibility with select(), which Quorrel does not use; every held hook connection and
// every watched agent process takes a descriptor, so a busy machine reaches 1,024 long before the hard limit.
// Returns the soft limit in force afterwards (unchanged when it cannot be raised).
quint64 raiseDescriptorLimit();

} // namespace quorrel
