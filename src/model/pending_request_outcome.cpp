#include "model/pending_request_outcome.h"

namespace quorrel {

QString toText(PendingRequestEnding ending) {
    switch (ending) {
    case PendingRequestEnding::answered:
        return QStringLiteral("answered");
    case PendingRequestEnding::timedOut:
        return QStringLiteral("timedOut");
    case PendingRequestEnding::cancelled:
        return QStringLiteral("cancelled");
    case PendingRequestEnding::replaced:
        return QStringLiteral("replaced");
    case PendingRequestEnding::shutDown:
        return QStringLiteral("shutDown");
    case PendingRequestEnding::withdrawn:
        return QStringLiteral("withdrawn");
    }
    return QString();
}

} // namespace quorrel
