// SPDX-License-Identifier: MIT
#include "model/agent_event.h"

#include "model/rfc3339.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace quorrel {

namespace {

using json = nlohmann::json;

QString toQString(const std::string& text) {
    return QString::fromStdString(text);
}
std::string toStdString(const QString& text) {
    return text.toStdString();
}

// A present, non-null member, or nullptr.
const json* member(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Absent, null and non-string values all fail, and `out` is left unchanged on failure.
bool requiredString(const json& object, const char* key, QString& out) {
    const json* value = member(object, key);
    if (!value || !value->is_string())
        return false;
    out = toQString(value->get_ref<const std::string&>());
    return true;
}

// Absent or null gives an absent value; any other type than string fails.
bool optionalString(const json& object, const char* key, std::optional<QString>& out) {
    const json* value = member(object, key);
    if (!value) {
        out.reset();
        return true;
    }
    if (!value->is_string())
        return false;
    out = toQString(value->get_ref<const std::string&>());
    return true;
}

// Only a JSON true or false is accepted; 0, 1 or the string "true" fail.
bool requiredBool(const json& object, const char* key, bool& out) {
    const json* value = member(object, key);
    if (!value || !value->is_boolean())
        return false;
    out = value->get<bool>();
    return true;
}

// Integral JSON numbers only (a number written with a fraction or exponent is not an integer).
bool integerValue(const json& value, qint64 min, qint64 max, qint64& out) {
    // The library stores non-negative integers as unsigned, so these are checked against `max`
    // alone. For example, a pid of 3000000000 exceeds qint32's 2147483647 and fails. A value like
    // 1.0 is a float and matches neither branch.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(max))
            return false;
        out = static_cast<qint64>(number);
        return true;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < min || number > max)
            return false;
        out = number;
        return true;
    }
    return false;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<QUuid> parseUuid(const std::string& text) {
    // Only the hyphenated 36-character form is accepted. Braced or hyphen-free spellings are
    // turned away before QUuid sees them.
    if (text.size() != 36)
        return std::nullopt;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !isHex(text[i]))
            return std::nullopt;
    }
    // Hyphens at 8, 13, 18 and 23 and hex digits everywhere else have been checked, so the string
    // is in the form fromString parses.
    const QUuid uuid = QUuid::fromString(QLatin1StringView(text.data(), qsizetype(text.size())));
    return uuid;
}

// Each choice needs string id, label and value; description may be absent or null but must be a
// string when present. Other members are ignored.
std::optional<AgentChoice> agentChoiceFromJson(const json& object) {
    if (!object.is_object())
        return std::nullopt;
    AgentChoice choice;
    if (!requiredString(object, "id", choice.id) || !requiredString(object, "label", choice.label) ||
        !optionalString(object, "description", choice.description) ||
        !requiredString(object, "value", choice.value))
        return std::nullopt;
    return choice;
}

json toJson(const AgentChoice& choice) {
    json object = {{"id", toStdString(choice.id)},
                   {"label", toStdString(choice.label)},
                   {"value", toStdString(choice.value)}};
    if (choice.description)
        object["description"] = toStdString(*choice.description);
    return object;
}

} // namespace

// A single malformed choice rejects the whole question, while an empty choices array is accepted.
std::optional<AgentQuestion> agentQuestionFromJson(const json& object) {
    if (!object.is_object())
        return std::nullopt;
    AgentQuestion question;
    if (!requiredString(object, "id", question.id) || !requiredString(object, "prompt", question.prompt) ||
        !requiredBool(object, "allowsFreeText", question.allowsFreeText) ||
        !requiredBool(object, "isMultiSelect", question.isMultiSelect))
        return std::nullopt;
    const json* choices = member(object, "choices");
    if (!choices || !choices->is_array())
        return std::nullopt;
    question.choices.reserve(qsizetype(choices->size()));
    for (const json& item : *choices) {
        auto choice = agentChoiceFromJson(item);
        if (!choice)
            return std::nullopt;
        question.choices.append(std::move(*choice));
    }
    return question;
}

json toJson(const AgentQuestion& question) {
    json choices = json::array();
    for (const AgentChoice& choice : question.choices)
        choices.push_back(toJson(choice));
    json object = {{"id", toStdString(question.id)},
                   {"prompt", toStdString(question.prompt)},
                   {"choices", std::move(choices)},
                   {"allowsFreeText", question.allowsFreeText},
                   {"isMultiSelect", question.isMultiSelect}};
    // Written for readers of the output; an event read back in has no use for it, so it is not read.
    if (question.approval) {
        json blocks = json::array();
        for (const ApprovalBlock& block : question.approval->blocks)
            blocks.push_back({{"kind", toStdString(toText(block.kind))}, {"text", toStdString(block.text)}});
        object["approval"] = {{"tool", toStdString(question.approval->tool)},
                              {"subject", toStdString(question.approval->subject)},
                              {"blocks", std::move(blocks)}};
    }
    return object;
}

// Creates an event with version 1, a fresh random id and the time from the injected clock; cwd,
// pid, title and question stay absent.
AgentEvent AgentEvent::make(AgentKind agent, QString sessionID, AgentEventKind kind, const Clock& clock) {
    AgentEvent event;
    event.version = 1;
    event.id = QUuid::createUuid();
    event.agent = agent;
    event.sessionID = std::move(sessionID);
    event.kind = kind;
    event.occurredAt = clock();
    return event;
}

// Members are read in a fixed order and the first failure returns nullopt. version, id, agent,
// sessionID, kind and occurredAt are required. For cwd, title, pid and question, null counts the
// same as absent.
std::optional<AgentEvent> AgentEvent::fromJson(const json& object) {
    if (!object.is_object())
        return std::nullopt;
    AgentEvent event;

    const json* version = member(object, "version");
    // Any integral version in qint64's range is accepted and kept as given.
    if (!version || !integerValue(*version, std::numeric_limits<qint64>::min(),
                                  std::numeric_limits<qint64>::max(), event.version))
        return std::nullopt;

    const json* id = member(object, "id");
    if (!id || !id->is_string())
        return std::nullopt;
    const auto uuid = parseUuid(id->get_ref<const std::string&>());
    if (!uuid)
        return std::nullopt;
    event.id = *uuid;

    QString text;
    if (!requiredString(object, "agent", text))
        return std::nullopt;
    // The agent text must be one that agentKindFromText recognises; any other name rejects the
    // event.
    const auto agent = agentKindFromText(text);
    if (!agent)
        return std::nullopt;
    event.agent = *agent;

    if (!requiredString(object, "sessionID", event.sessionID))
        return std::nullopt;

    if (!requiredString(object, "kind", text))
        return std::nullopt;
    const auto kind = agentEventKindFromText(text);
    if (!kind)
        return std::nullopt;
    event.kind = *kind;

    if (!optionalString(object, "cwd", event.cwd) || !optionalString(object, "title", event.title))
        return std::nullopt;

    // The pid must fit in qint32, so 2147483648 fails instead of wrapping to a negative number.
    if (const json* pid = member(object, "pid")) {
        qint64 value = 0;
        if (!integerValue(*pid, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(),
                          value))
            return std::nullopt;
        event.pid = static_cast<qint32>(value);
    }

    // A question that is present but malformed rejects the whole event; it is not silently
    // dropped.
    if (const json* question = member(object, "question")) {
        event.question = agentQuestionFromJson(*question);
        if (!event.question)
            return std::nullopt;
    }

    const json* occurredAt = member(object, "occurredAt");
    if (!occurredAt || !occurredAt->is_string())
        return std::nullopt;
    const auto time = parseRfc3339(occurredAt->get_ref<const std::string&>());
    if (!time)
        return std::nullopt;
    event.occurredAt = *time;
    return event;
}

std::optional<AgentEvent> AgentEvent::decode(const QByteArray& bytes) {
    // With exceptions turned off, malformed bytes give a discarded value, which is returned as
    // nullopt instead of throwing. Well-formed JSON that is not a valid event is then refused by
    // fromJson().
    const json object = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (object.is_discarded())
        return std::nullopt;
    return fromJson(object);
}

json AgentEvent::toJson() const {
    // QUuid::WithoutBraces writes the 36-character hyphenated form, which is the form parseUuid
    // requires when reading.
    json object = {{"version", version},
                   {"id", toStdString(id.toString(QUuid::WithoutBraces))},
                   {"agent", toStdString(toText(agent))},
                   {"sessionID", toStdString(sessionID)},
                   {"kind", toStdString(toText(kind))},
                   {"occurredAt", toStdString(formatRfc3339(occurredAt))}};
    // Absent optional fields are left out rather than written as null; fromJson() treats both the
    // same way.
    if (cwd)
        object["cwd"] = toStdString(*cwd);
    if (pid)
        object["pid"] = *pid;
    if (title)
        object["title"] = toStdString(*title);
    // The name is qualified because, inside this member function, an unqualified toJson would find
    // only the member and hide the free overloads.
    if (question)
        object["question"] = quorrel::toJson(*question);
    return object;
}

} // namespace quorrel
