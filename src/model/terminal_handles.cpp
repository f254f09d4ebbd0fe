// SPDX-License-Identifier: MIT
#include "model/terminal_handles.h"

#include "base/terminal_handle_forms.h"

namespace quorrel {

namespace forms = terminal_handle_forms;

TerminalHandles TerminalHandles::fromHeader(std::string_view header) {
    TerminalHandles handles;
    // Items are split on single spaces: in "A=1  B=2" the empty item between the two spaces has no
    // '=' and is skipped.
    while (!header.empty()) {
        const std::size_t end = header.find(' ');
        const std::string_view item = header.substr(0, end);
        // The last item has no space after it, so the rest becomes empty and the loop ends.
        header = end == std::string_view::npos ? std::string_view() : header.substr(end + 1);
        const std::size_t equals = item.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = item.substr(0, equals);
        // Only the first '=' splits, so a value may itself contain '='.
        const std::string_view value = item.substr(equals + 1);
        const forms::Handle* handle = forms::handleNamed(name.data(), name.size());
        // A malformed item is never stored, so a later well-formed item of the same name is still
        // taken; values are keyed by the handle's own name, not the sender's spelling.
        if (handle == nullptr || handles.m_values.contains(QString::fromLatin1(handle->name)) ||
            !forms::isWellFormed(*handle, value.data(), value.size()))
            continue;
        // Every well-formed value is ASCII.
        handles.m_values.emplace(QString::fromLatin1(handle->name),
                                 QString::fromLatin1(value.data(), qsizetype(value.size())));
    }
    return handles;
}

std::optional<QString> TerminalHandles::value(const char* name) const {
    const auto found = m_values.find(QString::fromLatin1(name));
    if (found == m_values.end())
        return std::nullopt;
    return found->second;
}

bool TerminalHandles::set(const QString& name, const QString& value) {
    const QByteArray nameBytes = name.toLatin1();
    // The value is checked as its UTF-8 bytes, the byte form fromHeader checks.
    const QByteArray valueBytes = value.toUtf8();
    const forms::Handle* handle = forms::handleNamed(nameBytes.constData(), std::size_t(nameBytes.size()));
    if (handle == nullptr ||
        !forms::isWellFormed(*handle, valueBytes.constData(), std::size_t(valueBytes.size())))
        return false;
    // Unlike fromHeader, a name already set is overwritten.
    m_values[QString::fromLatin1(handle->name)] = value;
    return true;
}

} // namespace quorrel
