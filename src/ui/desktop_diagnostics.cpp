// SPDX-License-Identifier: MIT
#include "ui/desktop_diagnostics.h"

#include "app/app_model.h"
#include "look/choice_button.h"
#include "mascot/draggable_hosting_view.h"
#include "mascot/mascot_window_controller.h"
#include "ui/approval_detail_view.h"
#include "ui/desktop_shell.h"
#include "ui/fitted_text_view.h"
#include "ui/pending_request_card.h"
#include "ui/questions_panel.h"

#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QTextStream>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace quorrel {
namespace {

void printLine(const QString& line) {
    QTextStream out(stdout);
    out << line << Qt::endl;
}

// What the user sees: the translucent window drawn over a desktop-like background.
QImage overBackdrop(const QImage& window, int margin) {
    QImage image(window.width() + 2 * margin, window.height() + 2 * margin,
                 QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, image.width(), image.height());
    gradient.setColorAt(0, QColor(0x5b, 0x6b, 0x8c));
    gradient.setColorAt(1, QColor(0x9a, 0xa7, 0xbf));
    painter.fillRect(image.rect(), gradient);
    painter.drawImage(margin, margin, window);
    return image;
}

} // namespace

DesktopDiagnostics::DesktopDiagnostics(AppModel* model, DesktopShell* shell, QObject* parent)
    : QObject(parent), m_model(model), m_shell(shell) {
    if (qEnvironmentVariableIntValue("QUORREL_UI_TRACE") == 1) {
        connect(model, &AppModel::sessionsChanged, this, &DesktopDiagnostics::traceSessions);
        connect(model, &AppModel::pendingRequestsChanged, this, &DesktopDiagnostics::tracePending);
    }
    if (!qEnvironmentVariable("QUORREL_SCREENSHOT_DIR").isEmpty())
        QTimer::singleShot(2500, this, &DesktopDiagnostics::takeScreenshots);
}

bool DesktopDiagnostics::wanted() {
    return qEnvironmentVariableIntValue("QUORREL_UI_TRACE") == 1 ||
           !qEnvironmentVariable("QUORREL_SCREENSHOT_DIR").isEmpty();
}

void DesktopDiagnostics::traceSessions() {
    QStringList parts;
    for (const AgentSession& session : m_model->sessions())
        parts.append(session.id + QLatin1Char('=') + toText(session.state));
    printLine(QStringLiteral("sessions ") + parts.join(QLatin1Char(',')));
}

void DesktopDiagnostics::tracePending() {
    QStringList ids;
    for (const PendingAgentRequest& request : m_model->pendingRequests())
        ids.append(request.id);
    printLine(QStringLiteral("pending ") + ids.join(QLatin1Char(',')));
    // The window widens and lays the cards out in the next turns of the event loop.
    QTimer::singleShot(400, this, &DesktopDiagnostics::traceChoices);
}

void DesktopDiagnostics::traceChoices() {
    if (!m_shell || !m_shell->mascotWindow())
        return;
    const QWidget* panel = m_shell->mascotWindow()->panel();
    const QList<ChoiceButton*> buttons = panel->findChildren<ChoiceButton*>();
    // A card holds its answers for a moment after it appears or moves: the points are told once they take a
    // click.
    if (std::any_of(buttons.cbegin(), buttons.cend(),
                    [](const ChoiceButton* button) { return button->isVisible() && !button->isEnabled(); })) {
        QTimer::singleShot(100, this, &DesktopDiagnostics::traceChoices);
        return;
    }
    for (const ChoiceButton* button : buttons) {
        if (!button->isVisible())
            continue;
        const QPoint centre = button->mapToGlobal(button->rect().center());
        printLine(QStringLiteral("choice %1 %2 %3").arg(button->label()).arg(centre.x()).arg(centre.y()));
    }
    // Where an approval card can be clicked into without answering it: the subject beside the tool's name,
    // or its first block where the subject is not shown (a command shows once, in its block).
    for (const ApprovalDetailView* detail : panel->findChildren<ApprovalDetailView*>()) {
        QList<FittedTextView*> texts = detail->blockViews();
        texts.prepend(detail->subjectView());
        for (const FittedTextView* text : std::as_const(texts)) {
            if (!text->isVisible())
                continue;
            const QPoint centre = text->mapToGlobal(text->rect().center());
            printLine(QStringLiteral("approvalText %1 %2").arg(centre.x()).arg(centre.y()));
            break;
        }
    }
}

void DesktopDiagnostics::takeScreenshots() {
    if (!m_shell)
        return;
    const QDir dir(qEnvironmentVariable("QUORREL_SCREENSHOT_DIR"));
    QDir().mkpath(dir.path());
    QString name = qEnvironmentVariable("QUORREL_SCREENSHOT_NAME");
    if (name.isEmpty())
        name = QStringLiteral("quorrel");
    const QImage mascot = m_shell->mascotWindow()->panel()->grab().toImage();
    overBackdrop(mascot, 24).save(dir.filePath(name + QStringLiteral("-mascot.png")));
    // The cards whole, also what the window's height leaves to scrolling.
    const auto* questions = m_shell->mascotWindow()->panel()->findChild<QuestionsPanel*>();
    if (questions && !questions->cards().isEmpty()) {
        const QImage cards = questions->cards().constFirst()->parentWidget()->grab().toImage();
        overBackdrop(cards, 24).save(dir.filePath(name + QStringLiteral("-cards.png")));
    }
    m_shell->showStatusPopup();
    QTimer::singleShot(600, this, [this, dir, name] {
        if (!m_shell || !m_shell->statusPopup())
            return;
        const QImage menu = m_shell->statusPopup()->grab().toImage();
        overBackdrop(menu, 24).save(dir.filePath(name + QStringLiteral("-menu.png")));
        m_shell->quit(0);
    });
}

} // namespace quorrel
