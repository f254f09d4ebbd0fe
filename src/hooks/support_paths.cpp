// SPDX-License-Identifier: MIT
#include "hooks/support_paths.h"

#include <QStandardPaths>

namespace quorrel {

QString SupportPaths::defaultFolder() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Empty rather than "/Quorrel", so a missing data location never becomes a folder at the root.
    return data.isEmpty() ? QString() : data + QStringLiteral("/Quorrel");
}

} // namespace quorrel
