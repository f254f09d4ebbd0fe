#include "codex/codex_request_error.h"

namespace quorrel {

QString toText(CodexRequestError error) {
    switch (error) {
    case CodexRequestError::unsupported:
        return QStringLiteral("unsupported");
    case CodexRequestError::malformed:
        return QStringLiteral("malformed");
    case CodexRequestError::invalidAnswer:
        return QStringLiteral("invalidAnswer");
    }
    return QString();
}

} // namespace quorrel
