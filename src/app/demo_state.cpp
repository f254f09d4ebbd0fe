#include "app/demo_state.h"

namespace quorrel {

DemoState demoStateFromArguments(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--demo-state"));
    if (at < 0 || at + 1 >= arguments.size())
        return DemoState::off;
    const QString& value = arguments.at(at + 1);
    if (value == u"idle")
        return DemoState::idle;
    if (value == u"working")
        return DemoState::working;
    if (value == u"needsInput")
        return DemoState::needsInput;
    return DemoState::off;
}

AgentQuestion demoQuestion() {
    AgentQuestion question;
    question.id = QStringLiteral("demo:q");
    question.prompt = QStringLiteral("Which direction should Quorrel take?");
    question.allowsFreeText = true;
    question.isMultiSelect = false;
    question.choices = {
        AgentChoice{QStringLiteral("demo:a"), QStringLiteral("Continue"),
                    QStringLiteral("Proceed with the current plan"), QStringLiteral("continue")},
        AgentChoice{QStringLiteral("demo:b"), QStringLiteral("Pause"), QStringLiteral("Wait for more input"),
                    QStringLiteral("pause")},
    };
    return question;
}

ClaudePermissionRequest demoPermissionRequest() {
    ClaudePermissionRequest request;
    request.sessionID = demoSessionID;
    request.requestID = QStringLiteral("demo:q");
    request.questions = {demoQuestion()};
    return request;
}

QString toText(DemoState state) {
    switch (state) {
    case DemoState::off:
        return QStringLiteral("off");
    case DemoState::idle:
        return QStringLiteral("idle");
    case DemoState::working:
        return QStringLiteral("working");
    case DemoState::needsInput:
        return QStringLiteral("needsInput");
    }
    return QString();
}

} // namespace quorrel
