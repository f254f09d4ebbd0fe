// SPDX-License-Identifier: MIT
#include "base/error.h"

#include <cstring>

namespace quorrel {

Error Error::fromErrno(int errnoValue, const QString& what) {
    // Appends strerror's message after a colon, decoded from the local 8-bit encoding, e.g.
    // "cannot watch /x: No such file or directory".
    return Error{errnoValue, what + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errnoValue))};
}

} // namespace quorrel
