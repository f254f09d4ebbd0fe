// SPDX-License-Identifier: MIT
#include "base/bridge_port.h"

namespace quorrel {

// Unset gives the default; a set value must parse as a decimal number from 1 to 65535, so empty,
// "0", "70000" or "80x" is an error.
Result<quint16> bridgePortFromEnvironment() {
    if (!qEnvironmentVariableIsSet(bridgePortVariable))
        return defaultBridgePort;
    bool ok = false;
    const uint port = qEnvironmentVariable(bridgePortVariable).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return Error{Error::invalidData, QString(QString::fromLatin1(bridgePortVariable) +
                                                 QStringLiteral(" must be a port number"))};
    return quint16(port);
}

} // namespace quorrel
