// SPDX-License-Identifier: MIT
#include "ui/pending_request_card.h"

#include "app/app_model.h"
#include "look/choice_button.h"
#include "look/symbol_icon.h"
#include "look/theme.h"
#include "model/agent_kind.h"
#include "model/agent_session.h"
#include "model/asker_name.h"
#include "ui/approval_detail_view.h"
#include "ui/fitted_text_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorrel {
namespace {

// How much of an agent's question and choice texts a card lays out. A label lays out all of its text at once
// and again for every width it is asked about, and a single question may carry most of the bridge's 256 KiB;
// what is left out is said, never dropped silently.
constexpr qsizetype promptShownCharacters = 2000;
// A choice's label and its description are cut separately, each to its own limit.
constexpr qsizetype choiceLabelShownCharacters = 300;
constexpr qsizetype choiceDescriptionShownCharacters = 600;

// The symbol beside the card's title: whose question it is at a glance.
QString agentSymbol(AgentKind agent) {
    // An AgentKind value outside these cases gets an empty symbol name.
    switch (agent) {
    case AgentKind::claudeCode:
        return QStringLiteral("brain");
    case AgentKind::codex:
        return QStringLiteral("terminal");
    }
    return {};
}

// The limit counts UTF-16 units and must be above zero. When the cut would split a surrogate pair,
// the high half is dropped too, so one unit fewer is kept. The remainder is counted in code
// points: 2005 units without pairs and a limit of 2000 give the first 2000, "…" and " (cut: 5 more
// characters)".
QString shownAtMost(const QString& text, qsizetype characters) {
    if (text.size() <= characters)
        return text;
    qsizetype kept = characters;
    if (text.at(kept - 1).isHighSurrogate())
        --kept;
    const qsizetype left = QStringView(text).sliced(kept).toUcs4().size();
    return text.first(kept) + QChar(0x2026) + QStringLiteral(" (cut: %1 more characters)").arg(left);
}

// Only a description that is present is cut; a missing one stays missing.
ChoiceButton* makeChoiceButton(const AgentChoice& choice, bool checkable, QWidget* parent) {
    std::optional<QString> description = choice.description;
    if (description)
        description = shownAtMost(*description, choiceDescriptionShownCharacters);
    return new ChoiceButton(shownAtMost(choice.label, choiceLabelShownCharacters), std::move(description),
                            checkable, parent);
}

// PlainText makes the label show agent text literally, never as rich text, and wrapping keeps long
// text inside the card's width.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// The icon has a normal pixmap in the given colour and a faint black one for the disabled state,
// at the parent's pixel ratio or 1.0 without a parent. NoFocus keeps a click on the button from
// taking focus away from a text field or the card.
QToolButton* makeSymbolButton(const QString& symbol, const QColor& colour, int size, QWidget* parent) {
    auto* button = new QToolButton(parent);
    QIcon icon;
    icon.addPixmap(SymbolIcon::pixmap(symbol, colour, size, parent ? parent->devicePixelRatioF() : 1.0),
                   QIcon::Normal);
    icon.addPixmap(
        SymbolIcon::pixmap(symbol, QColor(0, 0, 0, 60), size, parent ? parent->devicePixelRatioF() : 1.0),
        QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

// m_hold is created first, and its holdingChanged signal re-enables or disables the controls. The
// header is built before rebuild, so the body is always added below it.
PendingRequestCard::PendingRequestCard(AppModel* model, PendingAgentRequest request, QWidget* parent,
                                       ChoiceHold::Timing holdTiming)
    : QWidget(parent), m_model(model), m_hold(new ChoiceHold(std::move(holdTiming), this)),
      m_request(std::move(request)) {
    connect(m_hold, &ChoiceHold::holdingChanged, this, &PendingRequestCard::refreshControls);
    setAttribute(Qt::WA_TranslucentBackground);
    // Not capped at the size hint: that height is for the hint's width, and at a narrower width wrapped text
    // (long choices, approval texts) needs more. The panel's column keeps the cards from stretching.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    header->setSpacing(5);
    auto* icon = new QLabel(this);
    // The 14 px symbol depends only on the agent, so it is never redrawn when the request changes.
    icon->setPixmap(
        SymbolIcon::pixmap(agentSymbol(m_request.agent), Theme::primaryText(), 14, devicePixelRatioF()));
    header->addWidget(icon);
    // Who asks: the agent, the session's project, host and title, so that two sessions asking the same
    // thing read differently. Wrapped rather than widening the card.
    m_asker =
        makeLabel(QString(), Theme::font(Theme::TextStyle::caption, QFont::Bold), Theme::primaryText(), this);
    m_asker->setObjectName(QStringLiteral("cardTitle"));
    header->addWidget(m_asker, 1);
    auto* goTo = makeSymbolButton(QStringLiteral("terminal"), Theme::secondaryText(), 16, this);
    goTo->setObjectName(QStringLiteral("goToSession"));
    goTo->setToolTip(QStringLiteral("Go to session"));
    goTo->setAccessibleName(QStringLiteral("Go to session"));
    connect(goTo, &QToolButton::clicked, this, &PendingRequestCard::goToSession);
    header->addWidget(goTo);
    auto* close = makeSymbolButton(QStringLiteral("xmark.circle.fill"), Theme::secondaryText(), 16, this);
    close->setObjectName(QStringLiteral("dismiss"));
    close->setToolTip(QStringLiteral("Dismiss"));
    close->setAccessibleName(QStringLiteral("Dismiss"));
    connect(close, &QToolButton::clicked, this, &PendingRequestCard::dismiss);
    header->addWidget(close);
    layout->addLayout(header);

    // The title follows session changes, for example a new project or title, through the model's
    // sessionsChanged signal.
    if (m_model)
        connect(m_model, &AppModel::sessionsChanged, this, &PendingRequestCard::refreshAsker);
    refreshAsker();
    rebuild();
}

// The asker is looked up in a copy of the model's session list by agent, session ID and origin.
// Without a model no session is passed.
AskerName PendingRequestCard::asker() const {
    if (!m_model)
        return AskerName::of(m_request, nullptr);
    const QList<AgentSession> sessions = m_model->sessions();
    return AskerName::of(m_request,
                         findSession(sessions, m_request.agent, m_request.sessionID, m_request.origin));
}

// The label is set only when the line differs, which saves a relayout of the header on every
// session change.
void PendingRequestCard::refreshAsker() {
    const QString line = asker().line();
    if (m_asker->text() != line)
        m_asker->setText(line);
}

// An equal request changes nothing, not even the hold. Otherwise the body is rebuilt, but
// m_selections and m_text are kept by question ID, so ticks and typed text for a question that
// remains carry over. The hold restarts so that controls which have just appeared are not clicked
// by accident.
void PendingRequestCard::setRequest(const PendingAgentRequest& request) {
    if (request == m_request)
        return;
    m_request = request;
    refreshAsker();
    rebuild();
    m_hold->restart();
}

// A quick question is the only question of the request, single-select, with at least one choice.
// Two questions, or one multi-select question, give the full form instead.
std::optional<AgentQuestion> PendingRequestCard::quickQuestion() const {
    if (m_request.questions.size() != 1)
        return std::nullopt;
    const AgentQuestion& question = m_request.questions.constFirst();
    if (question.isMultiSelect || question.choices.isEmpty())
        return std::nullopt;
    return question;
}

bool PendingRequestCard::isApprovalCard() const {
    const auto question = quickQuestion();
    return question && question->approval.has_value();
}

bool PendingRequestCard::isTicked(const QString& questionID, const QString& choiceID) const {
    return m_selections.value(questionID).contains(choiceID);
}

// For an ID matching no question, or a single-select question, the new tick replaces the set, so
// choosing B after A leaves only B. For a multi-select question the choice is added or removed,
// and unticking the last one leaves an empty set.
void PendingRequestCard::setTicked(const QString& questionID, const QString& choiceID, bool ticked) {
    bool multiSelect = false;
    for (const AgentQuestion& question : m_request.questions) {
        if (question.id == questionID)
            multiSelect = question.isMultiSelect;
    }
    if (multiSelect) {
        QSet<QString> set = m_selections.value(questionID);
        if (ticked)
            set.insert(choiceID);
        else
            set.remove(choiceID);
        m_selections.insert(questionID, set);
    } else {
        m_selections.insert(questionID, ticked ? QSet<QString>{choiceID} : QSet<QString>{});
    }
    refreshControls();
}

// The field is updated only when its text differs, so this does not reset a field whose text
// already matches.
void PendingRequestCard::setText(const QString& questionID, const QString& text) {
    m_text.insert(questionID, text);
    if (QLineEdit* field = m_fields.value(questionID); field && field->text() != text)
        field->setText(text);
    refreshControls();
}

// Every question needs at least one tick or non-blank text. A request with no questions can always
// be sent.
bool PendingRequestCard::canSubmit() const {
    for (const AgentQuestion& question : m_request.questions) {
        if (m_selections.value(question.id).isEmpty() && trimmedText(question.id).isEmpty())
            return false;
    }
    return true;
}

// Every question gets an entry, built by answersFor from its ticks and its raw text.
AnswerMap PendingRequestCard::answers() const {
    AnswerMap map;
    for (const AgentQuestion& question : m_request.questions)
        map.insert(question.id,
                   answersFor(question, m_selections.value(question.id), m_text.value(question.id)));
    return map;
}

// This works only on the quick form and not while the hold is active, so a click landing on a
// button that has just moved does nothing. The submit result is ignored here.
void PendingRequestCard::choose(const AgentChoice& choice) {
    const auto question = quickQuestion();
    if (!question || !m_model || m_hold->isHolding())
        return;
    m_model->submit(m_request, AnswerMap{{question->id, {choice.value}}}, [](bool) {});
}

// This applies only to an approval card. quickQuestion guarantees at least one choice, and the
// first choice is the one made the default button in buildQuickForm.
void PendingRequestCard::takeDefaultChoice() {
    if (const auto question = quickQuestion(); question && question->approval)
        choose(question->choices.constFirst());
}

// Blank text is not sent. The answer is the trimmed text as its only value.
void PendingRequestCard::sendFreeText() {
    const auto question = quickQuestion();
    if (!question || !m_model || m_hold->isHolding())
        return;
    const QString text = trimmedText(question->id);
    if (text.isEmpty())
        return;
    m_model->submit(m_request, AnswerMap{{question->id, {text}}}, [](bool) {});
}

// m_submitting blocks a second send until the callback arrives, while the button reads "Sending…".
// The QPointer covers a card deleted before the reply, in which case the callback does nothing.
void PendingRequestCard::send() {
    if (m_submitting || !canSubmit() || !m_model || m_hold->isHolding())
        return;
    m_submitting = true;
    refreshControls();
    m_model->submit(m_request, answers(), [card = QPointer<PendingRequestCard>(this)](bool) {
        if (!card)
            return;
        card->m_submitting = false;
        card->refreshControls();
    });
}

// The session key is built from the same agent, ID and origin that asker uses to find the session.
void PendingRequestCard::goToSession() {
    if (m_model)
        m_model->goToSession(sessionKey(m_request.agent, m_request.sessionID, m_request.origin));
}

// Dismissing cancels the request through the model; the card does nothing else here.
void PendingRequestCard::dismiss() {
    if (m_model)
        m_model->cancel(m_request, [] {});
}

// Every pointer into the old body is reset because it is deleted. Selections and text live outside
// the body and survive a rebuild.
void PendingRequestCard::rebuild() {
    auto* outer = static_cast<QVBoxLayout*>(layout());
    if (m_body) {
        // Leaving text fields must not count as the user finishing their typing elsewhere.
        for (QLineEdit* field : std::as_const(m_fields))
            field->removeEventFilter(this);
        for (QWidget* view : std::as_const(m_watchedViews))
            view->removeEventFilter(this);
        delete m_body;
    }
    m_checkBoxes.clear();
    m_choiceButtons.clear();
    m_fields.clear();
    m_watchedViews.clear();
    m_approvalView = nullptr;
    m_sendButton = nullptr;
    m_arrowButton = nullptr;
    // The new body goes below the header, which stays in place across rebuilds.
    m_body = new QWidget(this);
    auto* layout = new QVBoxLayout(m_body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    if (const auto question = quickQuestion())
        buildQuickForm(layout, *question);
    else
        buildFullForm(layout);
    outer->addWidget(m_body);
    // An approval card takes the focus when clicked, so that Enter and Escape reach it.
    setFocusPolicy(isApprovalCard() ? Qt::ClickFocus : Qt::NoFocus);
    refreshControls();
}

// The quick form shows the prompt cut to 2000 characters, an approval view that watches the
// keyboard, one button per choice, and an optional free text row.
void PendingRequestCard::buildQuickForm(QVBoxLayout* layout, const AgentQuestion& question) {
    layout->addWidget(makeLabel(shownAtMost(question.prompt, promptShownCharacters),
                                Theme::font(Theme::TextStyle::callout, QFont::Bold), Theme::primaryText(),
                                m_body));
    if (question.approval) {
        m_approvalView = makeApprovalView(*question.approval, true);
        layout->addWidget(m_approvalView);
    }
    auto* choices = new QVBoxLayout;
    choices->setSpacing(4);
    for (const AgentChoice& choice : question.choices) {
        ChoiceButton* button = makeChoiceButton(choice, false, m_body);
        // Only on an approval card is the first button the default, which matches the Enter key
        // going to takeDefaultChoice.
        button->setDefault(question.approval.has_value() && choices->count() == 0);
        connect(button, &ChoiceButton::clicked, this, [this, choice] { choose(choice); });
        // A choice that moves inside the card (a text above it grew) is held like the card.
        button->installEventFilter(this);
        m_choiceButtons.append(button);
        choices->addWidget(button);
    }
    layout->addLayout(choices);
    // Enter in the field and the arrow button both call sendFreeText, which submits the text as
    // the only answer.
    if (question.allowsFreeText) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        QLineEdit* field = makeTextField(question.id, QStringLiteral("Other\u2026"));
        connect(field, &QLineEdit::returnPressed, this, &PendingRequestCard::sendFreeText);
        row->addWidget(field, 1);
        // The arrow starts disabled; refreshControls enables it once the field holds non-blank
        // text and no hold is active.
        m_arrowButton = makeSymbolButton(QStringLiteral("arrow.up.circle.fill"), Theme::accent(), 20, m_body);
        m_arrowButton->setObjectName(QStringLiteral("sendFreeText"));
        m_arrowButton->setAccessibleName(QStringLiteral("Send"));
        connect(m_arrowButton, &QToolButton::clicked, this, &PendingRequestCard::sendFreeText);
        row->addWidget(m_arrowButton);
        layout->addLayout(row);
    }
}

// In the full form every question gets a block of checkable buttons and an optional text field,
// and a single Send button submits all answers at once.
void PendingRequestCard::buildFullForm(QVBoxLayout* layout) {
    layout->setSpacing(10);
    for (const AgentQuestion& question : m_request.questions) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        block->addWidget(makeLabel(shownAtMost(question.prompt, promptShownCharacters),
                                   Theme::font(Theme::TextStyle::callout, QFont::Bold), Theme::primaryText(),
                                   m_body));
        if (question.approval)
            block->addWidget(makeApprovalView(*question.approval, false));
        for (const AgentChoice& choice : question.choices) {
            ChoiceButton* box = makeChoiceButton(choice, true, m_body);
            // The clicked state goes to setTicked. For a single-select question, refreshControls
            // then unticks the other boxes from m_selections.
            connect(
                box, &ChoiceButton::clicked, this,
                [this, qid = question.id, cid = choice.id](bool checked) { setTicked(qid, cid, checked); });
            box->installEventFilter(this);
            // Boxes are kept by question ID and then choice ID. Two choices with the same ID in
            // one question leave only the last one in the map.
            m_checkBoxes[question.id].insert(choice.id, box);
            block->addWidget(box);
        }
        if (question.allowsFreeText)
            block->addWidget(makeTextField(question.id, QStringLiteral("Other answer")));
        layout->addLayout(block);
    }
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_sendButton = new QPushButton(QStringLiteral("Send"), m_body);
    m_sendButton->setObjectName(QStringLiteral("primary"));
    m_sendButton->setCursor(Qt::PointingHandCursor);
    // NoFocus keeps a click on Send from taking focus away from the text field, so no focus-out
    // reaches the filter.
    m_sendButton->setFocusPolicy(Qt::NoFocus);
    connect(m_sendButton, &QPushButton::clicked, this, &PendingRequestCard::send);
    row->addWidget(m_sendButton);
    layout->addLayout(row);
}

// The field is filled from m_text, so text typed before a rebuild reappears. textEdited fires only
// for user edits, not for setText, so setText does not record the text twice.
QLineEdit* PendingRequestCard::makeTextField(const QString& questionID, const QString& placeholder) {
    auto* field = new QLineEdit(m_body);
    field->setPlaceholderText(placeholder);
    field->setFont(Theme::font(Theme::TextStyle::caption));
    field->setText(m_text.value(questionID));
    field->setObjectName(QStringLiteral("answerText"));
    connect(field, &QLineEdit::textEdited, this, [this, questionID](const QString& text) {
        m_text.insert(questionID, text);
        refreshControls();
    });
    field->installEventFilter(this);
    m_fields.insert(questionID, field);
    return field;
}

// Keyboard watching is used only on the quick form. The subject view, each block view and their
// viewports are watched, since mouse presses on a text view reach its viewport.
ApprovalDetailView* PendingRequestCard::makeApprovalView(const ApprovalDetail& detail, bool keyboard) {
    auto* view = new ApprovalDetailView(detail, m_body);
    if (!keyboard)
        return view;
    QList<FittedTextView*> texts = view->blockViews();
    texts.prepend(view->subjectView());
    for (FittedTextView* text : std::as_const(texts)) {
        text->installEventFilter(this);
        text->viewport()->installEventFilter(this);
        m_watchedViews.append(text);
        m_watchedViews.append(text->viewport());
    }
    return view;
}

// While the hold is active every choice is disabled. Check marks are always recomputed from
// m_selections, which keeps single-select boxes exclusive.
void PendingRequestCard::refreshControls() {
    const bool free = !m_hold->isHolding();
    for (auto q = m_checkBoxes.constBegin(); q != m_checkBoxes.constEnd(); ++q) {
        for (auto c = q->constBegin(); c != q->constEnd(); ++c) {
            (*c)->setChecked(isTicked(q.key(), c.key()));
            (*c)->setEnabled(free);
        }
    }
    for (ChoiceButton* button : std::as_const(m_choiceButtons))
        button->setEnabled(free);
    if (m_arrowButton) {
        const auto question = quickQuestion();
        m_arrowButton->setEnabled(free && question && !trimmedText(question->id).isEmpty());
    }
    if (m_sendButton) {
        m_sendButton->setText(m_submitting ? QStringLiteral("Sending\u2026") : QStringLiteral("Send"));
        m_sendButton->setEnabled(free && !m_submitting && canSubmit());
    }
}

// The filter is installed once per ancestor up to the top-level window. It runs on every show, so
// a card moved under new parents picks them up, while ancestors it already follows are skipped.
void PendingRequestCard::followAncestors() {
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (m_ancestors.contains(ancestor))
            continue;
        ancestor->installEventFilter(this);
        m_ancestors.append(ancestor);
    }
}

// The filter never consumes an event, because it always passes it on to the base class.
bool PendingRequestCard::eventFilter(QObject* watched, QEvent* event) {
    // Only this card's own parts and the widgets around it are followed: any of them moving moves the
    // choices on screen (a card above left, the column scrolled, the window moved or grew).
    if (event->type() == QEvent::Move)
        m_hold->restart();
    // A click into an approval card's text takes the focus there (to select and copy, and for Enter and
    // Escape).
    const bool keyboardPart =
        qobject_cast<QLineEdit*>(watched) || m_watchedViews.contains(qobject_cast<QWidget*>(watched));
    if (keyboardPart) {
        if (event->type() == QEvent::MouseButtonPress)
            Q_EMIT textEditingStarted();
        else if (event->type() == QEvent::FocusOut)
            Q_EMIT textEditingFinished();
    }
    return QWidget::eventFilter(watched, event);
}

// "Plain" allows the keypad modifier only, so Enter on the numeric keypad counts but Shift+Enter
// does not. Enter still goes through choose and so respects the hold, whereas Escape dismisses at
// once.
void PendingRequestCard::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (isApprovalCard() && plain) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            event->accept();
            takeDefaultChoice();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            dismiss();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

// A press on an approval card also counts as the start of editing, matching its click focus.
void PendingRequestCard::mousePressEvent(QMouseEvent* event) {
    if (isApprovalCard())
        Q_EMIT textEditingStarted();
    // Passed on: a press on the card's background still moves the mascot window.
    QWidget::mousePressEvent(event);
}

// When an approval card loses focus, editing counts as finished.
void PendingRequestCard::focusOutEvent(QFocusEvent* event) {
    if (isApprovalCard())
        Q_EMIT textEditingFinished();
    QWidget::focusOutEvent(event);
}

// Ancestors are followed before the hold restarts, so a card that has just been shown cannot be
// clicked at once.
void PendingRequestCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    followAncestors();
    m_hold->restart();
}

// Any move of the card itself restarts the hold, like a move seen through the filter.
void PendingRequestCard::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    m_hold->restart();
}

// The material is painted as a rounded rectangle with a radius of 10, and the translucent
// background set in the constructor lets the corners outside it show through.
void PendingRequestCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Theme::paintMaterial(painter, rect(), 10, Theme::Material::regular);
}

} // namespace quorrel
