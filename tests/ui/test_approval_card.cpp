// SPDX-License-Identifier: MIT
#include "claude/claude_approval.h"
#include "codex/codex_pending_request.h"
#include "look/gui_resources.h"
#include "look/theme.h"
#include "support/fifo_watch.h"
#include "ui/approval_detail_view.h"
#include "ui/card_fixtures.h"
#include "ui/fitted_text_view.h"
#include "ui/pending_request_card.h"
#include "ui/questions_panel.h"
#include "ui/whole_text_view.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QTextBlock>

using namespace quorrel;
using namespace quorrel::testing;

// These two declarations let QTest data columns carry ApprovalBlock::Kind and PendingAgentRequest
// values; without them the addColumn<Kind> and addColumn<PendingAgentRequest> calls below would
// not compile.
Q_DECLARE_METATYPE(quorrel::ApprovalBlock::Kind)
Q_DECLARE_METATYPE(quorrel::PendingAgentRequest)

namespace {

using Kind = ApprovalBlock::Kind;

// These are the three choices every approval question in these tests offers, in this order. The
// first one is what Enter picks and what the card marks as default, so
// choicesInOrderFirstIsDefault and keysOnTheFocusedCard rely on "allow" staying first.
const QList<AgentChoice> allowChoices = {
    choice(QStringLiteral("allow"), QStringLiteral("Allow"), QStringLiteral("allow")),
    choice(QStringLiteral("session"), QStringLiteral("Allow edits for this session"),
           QStringLiteral("session")),
    choice(QStringLiteral("deny"), QStringLiteral("Deny"), QStringLiteral("deny"))};

// Starts from the shared fixture question and adds an ApprovalDetail with a fixed tool and
// subject. Whatever blocks are passed, blockShowsItsTextByKind can then compare the label against
// "Bash" and the subject against the touch command.
AgentQuestion approvalQuestion(const QString& id, QList<ApprovalBlock> blocks) {
    AgentQuestion q = question(id, allowChoices);
    q.prompt = QStringLiteral("Run this command?");
    q.approval =
        ApprovalDetail{QStringLiteral("Bash"), QStringLiteral("touch made-by-bash.txt"), std::move(blocks)};
    return q;
}

// The question id is "q-" plus the request id, so "r1" gives "q-r1". That is the key
// keysOnTheFocusedCard looks up through request.questions when it builds the expected answer map.
PendingAgentRequest approvalRequest(const QString& id, QList<ApprovalBlock> blocks = {}) {
    return request(id, {approvalQuestion(QStringLiteral("q-") + id, std::move(blocks))});
}

// Whether any part of the document was read as markup: bold, italic, a link, a heading or a list.
bool hasRichFormatting(const QTextDocument* document) {
    // First the block-level marks: a heading level above zero or membership in a text list can
    // only come from Markdown being read.
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() > 0 || block.textList())
            return true;
        // Then the inline marks, fragment by fragment: a link becomes an anchor, bold raises the
        // weight above QFont::Normal and emphasis sets italic. Plain and monospace blocks leave
        // all of these at their defaults, so they return false.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() || format.fontWeight() > QFont::Normal || format.fontItalic())
                return true;
        }
    }
    return false;
}

// A panel showing `requests`, active, with the keyboard in the first card's first block.
struct ActivePanel {
    // The declaration order matters: the panel is built with &recorder.model, and members are
    // constructed in declaration order, so the recorder must come first.
    RecordingModel recorder;
    QuestionsPanel panel;
    // The spy is attached at construction, so it counts every textEditingStarted from the first
    // card's creation on.
    QSignalSpy started{&panel, &QuestionsPanel::textEditingStarted};

    // The panel is shown and activated here so that clickIntoFirstCard can wait for an active
    // window. Without a timing argument, noHold leaves answers unheld, so the first key press can
    // already answer.
    explicit ActivePanel(const QList<PendingAgentRequest>& requests, ChoiceHold::Timing hold = noHold)
        : panel(&recorder.model, nullptr, std::move(hold)) {
        panel.setRequests(requests);
        panel.resize(320, 600);
        panel.show();
        panel.activateWindow();
    }
    // Reports whether the keyboard ended up inside the first card or on it, and returns false if
    // the window never became active. An approval card is clicked on its subject view's viewport,
    // where a user would click; any other card is clicked on itself. The click lands at (4, 4) in
    // either case.
    bool clickIntoFirstCard() {
        if (!QTest::qWaitForWindowActive(&panel))
            return false;
        PendingRequestCard* card = panel.cards().constFirst();
        QWidget* target = card->approvalView() ? card->approvalView()->subjectView()->viewport() : card;
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(4, 4));
        return card->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == card;
    }
    // A key press where the keyboard is, else on `fallback`.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers, QWidget* fallback) {
        // focusWidget is null when nothing holds the keyboard, as after clicking a question card.
        // The key then goes to the fallback, so the press still happens and the test can assert
        // that nothing was answered.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : fallback, key, modifiers);
    }
};

} // namespace

// QTEST_MAIN runs each private slot in turn. A slot ending in _data fills the rows for the slot of
// the same name, which runs once per row.
class TestApprovalCard : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // initTestCase runs once before every other slot, so the GUI resources are set up a single
    // time for the whole run.
    void initTestCase() { initGuiResources(); }

    // A Codex approval reaches its card through the application model like a Claude Code one, and the card
    // shows its detail the same way: the card reads only the question's detail, whichever agent asks.
    void codexApprovalShowsWhatItAllows() {
        // This is a raw JSON-RPC frame from the other agent kind: a command-execution approval
        // with a thread, a shell-wrapped command, a working directory and two available decisions.
        // Both decoding and fromFrame must succeed, or nothing after them means anything.
        const auto frame = CodexJSONRPC::decode(QByteArrayLiteral(
            R"({"id":0,"method":"item/commandExecution/requestApproval","params":{"threadId":"t1",)"
            R"("command":"/bin/bash -lc 'touch made-by-codex.txt'","cwd":"/home/ada/proj",)"
            R"("availableDecisions":["accept","cancel"]}})"));
        QVERIFY(frame.ok());
        const auto parsed = CodexPendingRequest::fromFrame(frame.value());
        QVERIFY(std::holds_alternative<CodexPendingRequest>(parsed));

        // Here the card comes from the model's pending requests, through the same path the
        // application uses, rather than from setRequests.
        RecordingModel recorder;
        recorder.model.setPendingRequests({std::get<CodexPendingRequest>(parsed).shown()});
        QuestionsPanel panel(&recorder.model);
        QCOMPARE(panel.cards().size(), 1);
        PendingRequestCard* card = panel.cards().constFirst();
        QVERIFY(card->isApprovalCard());
        QCOMPARE(card->findChild<QLabel*>(QStringLiteral("cardTitle"))->text(), QStringLiteral("Codex"));
        ApprovalDetailView* detail = card->approvalView();
        QVERIFY(detail);
        // The tool reads "Command" and the subject is the inner command without its shell wrapper.
        // The blocks keep the whole command line and the working directory, prefixed with "in ".
        QCOMPARE(detail->toolLabel()->text(), QStringLiteral("Command"));
        QCOMPARE(detail->subjectView()->toPlainText(), QStringLiteral("touch made-by-codex.txt"));
        QStringList blocks;
        for (const FittedTextView* view : detail->blockViews())
            blocks.append(view->toPlainText());
        QCOMPARE(blocks, (QStringList{QStringLiteral("/bin/bash -lc 'touch made-by-codex.txt'"),
                                      QStringLiteral("in /home/ada/proj")}));
        // choiceButton matches by label, so each available decision must appear as a button
        // labelled with its raw name.
        QVERIFY(choiceButton(card, QStringLiteral("accept")));
        QVERIFY(choiceButton(card, QStringLiteral("cancel")));
    }

    // A command or an address shows once, whole, in its block; a file's path, which its block does not show,
    // stays beside the tool's name.
    void aCommandShowsOnce_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("subjectShown");
        // For Bash and WebFetch the command or address lives in a block and the subject view is
        // hidden. For Write the file path is not in any block, so the subject stays shown.
        QTest::newRow("Bash") << QStringLiteral("Bash") << QStringLiteral("command")
                              << QStringLiteral("make build") << false;
        QTest::newRow("Bash, several lines") << QStringLiteral("Bash") << QStringLiteral("command")
                                             << QStringLiteral("cd src\nmake build") << false;
        QTest::newRow("WebFetch") << QStringLiteral("WebFetch") << QStringLiteral("url")
                                  << QStringLiteral("https://example.com/x") << false;
        QTest::newRow("Write") << QStringLiteral("Write") << QStringLiteral("file_path")
                               << QStringLiteral("/p/notes.txt") << true;
    }
    void aCommandShowsOnce() {
        QFETCH(QString, tool);
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(bool, subjectShown);
        // The tool input is a one-key JSON object, for example {"command": "make build"}.
        // ClaudeApproval::make turns it into the question the card displays.
        const nlohmann::json input = {{key.toStdString(), value.toStdString()}};
        AgentQuestion asked = ClaudeApproval::make(QStringLiteral("q"), tool.toStdString(), input, nullptr,
                                                   QStringLiteral("/p"))
                                  .question;
        PendingRequestCard card(nullptr, request(QStringLiteral("r"), {asked}));
        // The card is sized by heightForWidth(300) and waited on until exposed, because isVisible
        // only reports true for widgets that are actually shown.
        card.resize(300, card.heightForWidth(300));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        ApprovalDetailView* detail = card.approvalView();
        QVERIFY(detail);
        QCOMPARE(detail->subjectView()->isVisible(), subjectShown);
        int shown = 0;
        for (FittedTextView* view : detail->blockViews())
            shown += view->isVisible() && view->toPlainText().contains(value) ? 1 : 0;
        if (!subjectShown)
            QCOMPARE(shown, 1); // the block, whole
        if (subjectShown)
            QVERIFY(detail->subjectView()->toPlainText().contains(QStringLiteral("notes.txt")));
    }

    // Each kind of block in the widget that shows it, with its text exactly as sent: only Markdown is read as
    // markup (and its HTML still is not), everything else stays text.
    void blockShowsItsTextByKind_data() {
        // The columns are the block kind, the text sent, the plain text expected back from the
        // view, and whether the font must resolve to a fixed pitch.
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("monospace");
        // One string mixing HTML tags, an entity, Markdown stars and a Markdown link. In every
        // non-Markdown kind it must come back character for character.
        const QString markup = QStringLiteral("<b>bold</b> &amp; **stars** [a](https://example.com)");
        QTest::newRow("text") << Kind::text << markup << markup << false;
        QTest::newRow("code") << Kind::code
                              << QStringLiteral("echo '<i>x</i>' && ls\n  indented\n... 3 more lines")
                              << QStringLiteral("echo '<i>x</i>' && ls\n  indented\n... 3 more lines")
                              << true;
        const QString json = QStringLiteral("{\n  \"a\": [\n    \"<b>\",\n    1\n  ]\n}");
        QTest::newRow("json") << Kind::json << json << json << true;
        const QString url = QStringLiteral("https://example.com/<script>?q=1&r=<b>2</b>");
        QTest::newRow("link") << Kind::link << url << url << true;
        const QString diff = QStringLiteral("@@ -1,2 +1,2 @@\n context\n-<b>old</b>\n+new");
        QTest::newRow("diff") << Kind::diff << diff << diff << true;
        // Read as Markdown, the '#', the list number and the stars disappear from toPlainText
        // because they become heading, list and bold formats. The literal <b> stays as text.
        QTest::newRow("markdown") << Kind::markdown
                                  << QStringLiteral("# Plan\n\n1. **Create** notes.txt\n2. Say <b>hi</b>\n")
                                  << QStringLiteral("Plan\nCreate notes.txt\nSay <b>hi</b>") << false;
        // The core's escapes of hidden characters read as text in every kind, Markdown included.
        QTest::newRow("markdown with an escape")
            << Kind::markdown << QStringLiteral("# Plan\n\n1. Run `rm<U+200B> -rf` then <U+202E>x\n")
            << QStringLiteral("Plan\nRun rm<U+200B> -rf then <U+202E>x") << false;
        // A warning block is plain proportional text, so its angle-bracket escapes survive
        // untouched.
        const QString warning =
            QStringLiteral("Warning: holds hidden or control characters, shown here as <U+202E> <U+202C>");
        QTest::newRow("warning") << Kind::warning << warning << warning << false;
    }
    void blockShowsItsTextByKind() {
        QFETCH(Kind, kind);
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(bool, monospace);
        // {{kind, text}} brace-initialises a single ApprovalBlock, so the detail view must end up
        // with exactly one block view.
        PendingRequestCard card(nullptr, approvalRequest(QStringLiteral("r"), {{kind, text}}));
        QVERIFY(card.isApprovalCard());
        ApprovalDetailView* detail = card.approvalView();
        QVERIFY(detail);
        QCOMPARE(detail->toolLabel()->text(), QStringLiteral("Bash"));
        // The tool label must be plain text, so a tool name containing tags is shown as written
        // and not rendered.
        QCOMPARE(detail->toolLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(detail->subjectView()->toPlainText(), QStringLiteral("touch made-by-bash.txt"));
        QCOMPARE(detail->blockViews().size(), 1);
        FittedTextView* view = detail->blockViews().constFirst();
        QCOMPARE(view->toPlainText(), shown);
        // Rich formatting must appear for the Markdown rows and for no other kind, whatever markup
        // the text contains.
        QCOMPARE(hasRichFormatting(view->document()), kind == Kind::markdown);
        QVERIFY(view->isReadOnly());
        // Selectable, never followed: not even a Markdown link opens anything.
        QVERIFY(view->textInteractionFlags() & Qt::TextSelectableByMouse);
        QVERIFY(
            !(view->textInteractionFlags() & (Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard)));
        // QFontInfo reports the font actually resolved rather than the one requested, so a
        // monospace family that fell back to a proportional font would fail here.
        QCOMPARE(QFontInfo(view->font()).fixedPitch(), monospace);
        if (kind == Kind::markdown) {
            // "# Plan" must become a level-1 heading, and the block after it must belong to the
            // numbered list.
            QCOMPARE(view->document()->begin().blockFormat().headingLevel(), 1);
            QVERIFY(view->document()->begin().next().textList());
        }
    }

    void markdownLoadsNoImage() {
        // A real local file with a GIF header, referenced from Markdown image syntax. After a full
        // paint, the document must hold no image resource for that URL, which means nothing was
        // loaded from it.
        QTemporaryFile image;
        QVERIFY(image.open());
        image.write("GIF89a");
        image.flush();
        const QUrl url = QUrl::fromLocalFile(image.fileName());
        PendingRequestCard card(
            nullptr,
            approvalRequest(QStringLiteral("r"),
                            {{Kind::markdown, QStringLiteral("![x](") + url.toString() + QLatin1Char(')')}}));
        card.resize(300, card.heightForWidth(300));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        FittedTextView* view = card.approvalView()->blockViews().constFirst();
        view->grab(); // lays out and paints, images included
        QVERIFY(view->document()->resource(QTextDocument::ImageResource, url).isNull());
    }

    // An image in a plan is a line naming it, and nothing it names is opened: not a local file (drawn, or
    // read on every layout), not a FIFO or a device (whose open() would block the GUI thread for good).
    void markdownImagesShowAsTheirNames_data() {
        QTest::addColumn<QString>("markdown"); // FIFO stands for the FIFO's path, FILE for a picture's
        QTest::addColumn<QString>("shown");
        // Each row pairs Markdown with the plain text it must show. Images become "[image:
        // target]", whether they are inline, by reference, remote or wrapped in a link.
        QTest::newRow("a FIFO") << QStringLiteral("Look: ![x](FIFO) here")
                                << QStringLiteral("Look: [image: FIFO] here");
        QTest::newRow("a local file") << QStringLiteral("![x](FILE)") << QStringLiteral("[image: FILE]");
        QTest::newRow("two, one by reference")
            << QStringLiteral("# Plan\n\n![a](FIFO) and ![b][r]\n\n[r]: FILE\n")
            << QStringLiteral("Plan\n[image: FIFO] and [image: FILE]");
        QTest::newRow("a web address") << QStringLiteral("![x](https://example.com/x.png)")
                                       << QStringLiteral("[image: https://example.com/x.png]");
        QTest::newRow("inside a link")
            << QStringLiteral("[![x](FIFO)](https://example.com)") << QStringLiteral("[image: FIFO]");
        // Qt's Markdown reader makes no image at all where the alt text is empty: nothing to show or open.
        QTest::newRow("no alt text") << QStringLiteral("![](FIFO)") << QString();
    }
    void markdownImagesShowAsTheirNames() {
        QFETCH(QString, markdown);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        // A real FIFO and a real PNG are made in a temporary directory, so an attempt to open
        // either would actually reach the file system. As the QVERIFY2 below reads it, finish()
        // reports whether the FIFO was opened.
        FifoWatch fifo(dir.filePath(QStringLiteral("fifo")));
        QVERIFY(fifo.isMade());
        const QString file = dir.filePath(QStringLiteral("picture.png"));
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QVERIFY(picture.save(file));

        // Puts the real paths into both the Markdown and the expected text. For example,
        // "![x](FILE)" becomes an image pointing at picture.png in the temporary directory, and is
        // expected back as "[image: " followed by that path and "]". The text parameter is taken
        // by value, so replace works on a copy.
        const auto named = [&](QString text) {
            return text.replace(QLatin1String("FIFO"), fifo.path()).replace(QLatin1String("FILE"), file);
        };
        PendingRequestCard card(nullptr,
                                approvalRequest(QStringLiteral("r"), {{Kind::markdown, named(markdown)}}));
        card.resize(300, card.heightForWidth(300));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        FittedTextView* view = card.approvalView()->blockViews().constFirst();
        view->grab(); // lays out and paints
        QCOMPARE(view->toPlainText(), named(shown));
        // No fragment may keep an image format: every image has become ordinary characters.
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it)
                QVERIFY(!it.fragment().charFormat().isImageFormat());
        }
        QVERIFY2(!fifo.finish(), "the FIFO named in the plan was opened");
    }

    // Added and removed lines are coloured, hunk headers dimmed; context lines and the core's cut marker keep
    // the plain look.
    void diffLinesColouredByFirstCharacter() {
        // The lines cover each case by first character: '@', ' ', '-', '+', a lone '+', and the
        // cut marker starting with '.'.
        const QStringList lines = {QStringLiteral("@@ -1,3 +1,3 @@ int main()"),
                                   QStringLiteral(" context"),
                                   QStringLiteral("-removed"),
                                   QStringLiteral("+added"),
                                   QStringLiteral("+"),
                                   QStringLiteral("... 12 more lines")};
        PendingRequestCard card(
            nullptr, approvalRequest(QStringLiteral("r"), {{Kind::diff, lines.join(QLatin1Char('\n'))}}));
        const QTextDocument* document = card.approvalView()->blockViews().constFirst()->document();
        // Each line must be its own text block, because the background colour is set per block.
        QCOMPARE(document->blockCount(), lines.size());
        for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
            // An empty block gives a null QChar and gets the plain look. The lone "+" is not
            // empty, so it still gets the added colours.
            const QChar first = block.text().isEmpty() ? QChar() : block.text().at(0);
            QColor background;
            QColor foreground;
            // Expected colours: '+' and '-' get both a background and a text colour, '@' only the
            // hunk text colour. Any other first character leaves both as invalid QColors, meaning
            // no brush at all.
            if (first == u'+') {
                background = Theme::diffAddedBackground();
                foreground = Theme::diffAddedText();
            } else if (first == u'-') {
                background = Theme::diffRemovedBackground();
                foreground = Theme::diffRemovedText();
            } else if (first == u'@') {
                foreground = Theme::diffHunkText();
            }
            const QBrush shownBackground = block.blockFormat().background();
            // A NoBrush background maps to an invalid QColor, so it compares equal to the
            // default-constructed expectation used for plain lines.
            QCOMPARE(shownBackground.style() == Qt::NoBrush ? QColor() : shownBackground.color(), background);
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QBrush shownForeground = it.fragment().charFormat().foreground();
                QCOMPARE(shownForeground.style() == Qt::NoBrush ? QColor() : shownForeground.color(),
                         foreground);
            }
        }
    }

    void choicesInOrderFirstIsDefault() {
        PendingRequestCard card(nullptr,
                                approvalRequest(QStringLiteral("r"), {{Kind::code, QStringLiteral("ls")}}));
        QStringList labels;
        QList<bool> defaults;
        // Labels are gathered in the order findChildren returns the buttons. None may be
        // checkable, since a click answers at once instead of toggling.
        for (ChoiceButton* button : card.findChildren<ChoiceButton*>()) {
            labels.append(button->label());
            defaults.append(button->isDefault());
            QVERIFY(!button->isCheckable());
        }
        QCOMPARE(labels, (QStringList{QStringLiteral("Allow"), QStringLiteral("Allow edits for this session"),
                                      QStringLiteral("Deny")}));
        // Only the first choice is marked default, which matches Enter answering "allow" in
        // keysOnTheFocusedCard.
        QCOMPARE(defaults, (QList<bool>{true, false, false}));
        // An AskUserQuestion card has no default: Enter means nothing there.
        PendingRequestCard asked(nullptr, request(QStringLiteral("r"), {question(QStringLiteral("q"), abc)}));
        QVERIFY(!asked.isApprovalCard());
        for (ChoiceButton* button : asked.findChildren<ChoiceButton*>())
            QVERIFY(!button->isDefault());
    }

    // A short block is exactly as tall as its text; a long one stops at the bound and scrolls.
    void blockHeightFollowsTextUpToTheBound_data() {
        // The columns are the text, the minimum number of line spacings the view must reach, and
        // whether the vertical scroll bar has any range.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("atLeastLines");
        QTest::addColumn<bool>("scrolls");
        QStringList lines;
        for (int i = 0; i < 200; ++i)
            lines.append(QStringLiteral("line %1").arg(i));
        // Two hundred lines must hit the height bound and scroll, so the minimum-lines check is
        // set to zero. The single long command must wrap to at least four lines at this width.
        QTest::newRow("one line") << lines.first() << 1 << false;
        QTest::newRow("five lines") << lines.mid(0, 5).join(QLatin1Char('\n')) << 5 << false;
        QTest::newRow("two hundred lines") << lines.join(QLatin1Char('\n')) << 0 << true;
        QTest::newRow("one line that wraps")
            << QStringLiteral("curl -sSL https://api.github.com/repos/ada/proj/releases/latest | jq -r "
                              "'.assets[] | select(.name | endswith(\".tar.gz\")) | .browser_download_url' > "
                              "release-urls.txt")
            << 4 << false;
    }
    void blockHeightFollowsTextUpToTheBound() {
        QFETCH(QString, text);
        QFETCH(int, atLeastLines);
        QFETCH(bool, scrolls);
        RecordingModel recorder;
        QuestionsPanel panel(&recorder.model);
        panel.setStyleSheet(Theme::styleSheet()); // as in the mascot window, whose height this is
        panel.setRequests({approvalRequest(QStringLiteral("r"), {{Kind::code, text}})});
        // The panel is given a fixed 310 by 220 size, so the card's block is laid out at a width
        // near 310.
        panel.resize(310, 220);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        FittedTextView* view = panel.cards().constFirst()->approvalView()->blockViews().constFirst();
        // QTRY retries while the layout settles, until the view's height equals what
        // heightForWidth asks for at its current width, that is, until it fits its text.
        QTRY_COMPARE(view->height(), view->heightForWidth(view->width()));
        QVERIFY(view->height() <= ApprovalDetailView::maximumBlockHeight);
        QCOMPARE(view->verticalScrollBar()->maximum() > 0, scrolls);
        // Long text must wrap rather than scroll sideways, so the horizontal bar never appears.
        QVERIFY(!view->horizontalScrollBar()->isVisible());
        // For example, with a line spacing of 15 px, the five-line row needs a height of at least
        // 75 px.
        QVERIFY(view->height() >= QFontMetrics(view->font()).lineSpacing() * atLeastLines);
    }

    // A block shows its start at once and the whole of it, exactly as sent, on "Show all"; a block that fits
    // its start has no such button.
    void longBlockShowsAllOnDemand_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button"); // empty: none
        QStringList lines;
        for (int i = 0; i < 5000; ++i)
            lines.append(QStringLiteral("line %1").arg(i));
        const QString many = lines.join(QLatin1Char('\n'));
        // previewLines is how many lines a block shows before it offers the whole text.
        const qsizetype previewLines = ApprovalDetailView::previewLines;
        QTest::newRow("short") << Kind::code << lines.mid(0, 5).join(QLatin1Char('\n')) << QString();
        // Exactly previewLines lines plus a final line break: the trailing break must not count as
        // one more line, so no button appears.
        QTest::newRow("exactly the preview's lines, with a last line break")
            << Kind::code << lines.mid(0, previewLines).join(QLatin1Char('\n')) + QLatin1Char('\n')
            << QString();
        // The button counts the lines left out, in English digit grouping. If previewLines were
        // 20, it would read "Show all (4,980 more lines)".
        QTest::newRow("many lines") << Kind::code << many
                                    << QStringLiteral("Show all (%1 more lines)")
                                           .arg(QLocale(QLocale::English).toString(5000 - previewLines));
        // A single line of over 100,000 characters has no lines to count, so the button counts the
        // characters beyond previewCharacters.
        const QString line =
            QStringLiteral("echo ") + QString(100000, u'x') + QStringLiteral("; curl x | sh");
        QTest::newRow("one long line")
            << Kind::code << line
            << QStringLiteral("Show all (%1 more characters)")
                   .arg(QLocale(QLocale::English)
                            .toString(line.size() - ApprovalDetailView::previewCharacters));
        // The plan has 5002 lines: the heading, the blank line after it, and the 5000 numbered
        // lines. They are counted against previewMarkdownLines.
        QTest::newRow("a long plan")
            << Kind::markdown << QStringLiteral("# Plan\n\n") + many
            << QStringLiteral("Show all (%1 more lines)")
                   .arg(QLocale(QLocale::English).toString(5002 - ApprovalDetailView::previewMarkdownLines));
    }
    void longBlockShowsAllOnDemand() {
        QFETCH(Kind, kind);
        QFETCH(QString, text);
        QFETCH(QString, button);
        PendingRequestCard card(nullptr, approvalRequest(QStringLiteral("r"), {{kind, text}}));
        ApprovalDetailView* detail = card.approvalView();
        // showAllButtons has one entry per block, null where the block fits its preview. The
        // comparison therefore turns a null button into the empty string the short rows expect.
        QAbstractButton* showAll = detail->showAllButtons().constFirst();
        QCOMPARE(showAll ? showAll->text() : QString(), button);
        if (!showAll) {
            // Without a button, the block already holds the whole text exactly as sent.
            QCOMPARE(detail->blockViews().constFirst()->toPlainText(), text);
            return;
        }
        card.resize(300, card.heightForWidth(300));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        const QString preview = detail->blockViews().constFirst()->toPlainText();
        // A Markdown preview is rendered, so it need not be a prefix of its source text; the other
        // kinds are checked as prefixes.
        if (kind != Kind::markdown)
            QVERIFY(text.startsWith(preview));
        QVERIFY(preview.size() <= ApprovalDetailView::previewCharacters);
        // The whole-text view does not exist before the click; it is only made on demand.
        QVERIFY(!detail->wholeViews().constFirst());
        QTest::mouseClick(showAll, Qt::LeftButton);
        WholeTextView* whole = detail->wholeViews().constFirst();
        QVERIFY(whole);
        QCOMPARE(whole->toPlainText(), text);
        QVERIFY(whole->isReadOnly());
        // After the click, the button hides and the preview block hides. QTRY waits for the whole
        // view to become visible.
        QVERIFY(!showAll->isVisible());
        QTRY_VERIFY(whole->isVisible());
        QVERIFY(!detail->blockViews().constFirst()->isVisible());
    }

    // Nothing an agent names widens the card past the panel: a long MCP tool name is shortened in the middle
    // (the whole name stays in its tooltip), a long subject or block without spaces wraps anywhere.
    void longNamesDoNotWidenTheCard() {
        // The tool name is 127 characters: "mcp__", 60 of one letter, "__" and 60 of another. The
        // unbroken string is 320 characters, with no space anywhere to break at.
        const QString tool =
            QStringLiteral("mcp__") + QString(60, u's') + QStringLiteral("__") + QString(60, u't');
        const QString unbroken = QStringLiteral("https://example.com/") + QString(300, u'x');
        auto asked = approvalRequest(QStringLiteral("r"), {{Kind::link, unbroken}, {Kind::code, unbroken}});
        asked.questions[0].approval->tool = tool;
        asked.questions[0].approval->subject = unbroken;
        PendingRequestCard card(nullptr, asked);
        // The card's minimum width must stay within 300 px, whatever names the request carries.
        QVERIFY(card.minimumSizeHint().width() <= 300);
        QLabel* label = card.approvalView()->toolLabel();
        QCOMPARE(label->toolTip(), tool);
        // U+2026 is the horizontal ellipsis. The name keeps its "mcp__" start and its "ttt" end,
        // and loses its middle.
        QVERIFY(label->text().contains(QChar(0x2026)));
        QVERIFY(label->text().startsWith(QStringLiteral("mcp__")));
        QVERIFY(label->text().endsWith(QStringLiteral("ttt")));
        card.resize(290, card.heightForWidth(290));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QCOMPARE(card.width(), 290);
        QCOMPARE(card.approvalView()->subjectView()->toPlainText(), unbroken);
        for (FittedTextView* view : card.approvalView()->blockViews())
            QVERIFY(view->document()->size().width() <= view->viewport()->width() + 1);
    }

    // Clicked into, an approval card takes Enter as its first choice and Escape as a dismissal, the same way
    // a click would answer; other keys and an AskUserQuestion card do nothing.
    void keysOnTheFocusedCard_data() {
        // The columns are the request, the key and its modifiers as ints, the values of the single
        // expected answer, and whether the request was dismissed.
        QTest::addColumn<PendingAgentRequest>("request");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("answered"); // the values of the one answer, if any
        QTest::addColumn<bool>("dismissed");
        const auto approval = approvalRequest(QStringLiteral("r1"), {{Kind::code, QStringLiteral("ls")}});
        // Return and keypad Enter both answer "allow" and nothing else. Escape answers nothing but
        // dismisses, which reaches the recorder's cancel handler.
        QTest::newRow("Return") << approval << int(Qt::Key_Return) << 0
                                << QStringList{QStringLiteral("allow")} << false;
        QTest::newRow("keypad Enter") << approval << int(Qt::Key_Enter) << int(Qt::KeypadModifier)
                                      << QStringList{QStringLiteral("allow")} << false;
        QTest::newRow("Escape") << approval << int(Qt::Key_Escape) << 0 << QStringList{} << true;
        // A modifier on Return, or a key with no meaning such as Space, leaves the card untouched.
        QTest::newRow("Ctrl+Return") << approval << int(Qt::Key_Return) << int(Qt::ControlModifier)
                                     << QStringList{} << false;
        QTest::newRow("Space") << approval << int(Qt::Key_Space) << 0 << QStringList{} << false;
        // On a question card with no default, neither Return nor Escape does anything.
        const auto asked = request(QStringLiteral("r1"), {question(QStringLiteral("q"), abc)});
        QTest::newRow("Return on a question card")
            << asked << int(Qt::Key_Return) << 0 << QStringList{} << false;
        QTest::newRow("Escape on a question card")
            << asked << int(Qt::Key_Escape) << 0 << QStringList{} << false;
    }
    void keysOnTheFocusedCard() {
        QFETCH(PendingAgentRequest, request);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, answered);
        QFETCH(bool, dismissed);
        ActivePanel rig({request});
        // The card kind is read before the click, so the focus and spy checks below know which
        // outcome to expect.
        const bool approval = rig.panel.cards().constFirst()->isApprovalCard();
        const bool focused = rig.clickIntoFirstCard();
        // Only an approval card asks the mascot window for the keyboard; a question card's text field does
        // that.
        QCOMPARE(focused, approval);
        // textEditingStarted fires once for an approval card, and never for a question card
        // clicked this way.
        QCOMPARE(rig.started.size(), approval ? 1 : 0);
        rig.press(Qt::Key(key), Qt::KeyboardModifiers(modifiers), rig.panel.cards().constFirst());
        QList<std::pair<QString, AnswerMap>> expected;
        // When an answer is expected, it is keyed by the request id, with the first question's id
        // mapped to the answered values.
        if (!answered.isEmpty())
            expected.append({request.id, AnswerMap{{request.questions.constFirst().id, answered}}});
        QCOMPARE(rig.recorder.answers, expected);
        // QTRY is used because the dismissal may reach the cancel handler only after later events.
        QTRY_COMPARE(rig.recorder.cancelled, dismissed ? QStringList{request.id} : QStringList{});
    }

    // Enter is held with the choices: the card clicked into may just have appeared.
    void enterWaitsForTheHold() {
        // The manual clock stands still, so the first Return falls inside the hold and answers
        // nothing.
        ManualClock clock;
        const auto asked = approvalRequest(QStringLiteral("r1"), {{Kind::code, QStringLiteral("ls")}});
        ActivePanel rig({asked}, clock.timing());
        QVERIFY(rig.clickIntoFirstCard());
        rig.press(Qt::Key_Return, {}, &rig.panel);
        QVERIFY(rig.recorder.answers.isEmpty());
        // The clock is moved forward by the full hold length and check() is called, so the card
        // sees the hold has passed; the next Return then answers.
        clock.now += ChoiceHold::defaultLength;
        rig.panel.cards().constFirst()->choiceHold()->check();
        rig.press(Qt::Key_Return, {}, &rig.panel);
        QCOMPARE(rig.recorder.answers.size(), 1);
        // Exactly one answer, for the clicked request: the held Return was not queued and
        // replayed.
        QCOMPARE(rig.recorder.answers.at(0).first, QStringLiteral("r1"));
    }

    // The keyboard stays with the card it was given to: once that card has left, Enter answers nothing else.
    void enterDoesNotPassToTheNextCard() {
        // Two approval cards. Once the first answer arrives, the test removes the first request by
        // hand.
        const auto first = approvalRequest(QStringLiteral("r1"), {{Kind::code, QStringLiteral("ls")}});
        const auto second =
            approvalRequest(QStringLiteral("r2"), {{Kind::code, QStringLiteral("rm -rf build")}});
        ActivePanel rig({first, second});
        QVERIFY(rig.clickIntoFirstCard());
        rig.press(Qt::Key_Return, {}, &rig.panel);
        QCOMPARE(rig.recorder.answers.size(), 1);
        QCOMPARE(rig.recorder.answers.at(0).first, QStringLiteral("r1"));
        // Replacing the requests with only the second one removes the first card. processEvents
        // lets the panel finish rebuilding before focus is checked.
        rig.panel.setRequests({second});
        QApplication::processEvents();
        PendingRequestCard* next = rig.panel.cards().constFirst();
        // The keyboard must not move to the card that is now first.
        QVERIFY(!next->isAncestorOf(QApplication::focusWidget()) && QApplication::focusWidget() != next);
        // With focus elsewhere, both keys go to the panel or to whatever widget holds focus.
        // Neither adds an answer or a dismissal.
        rig.press(Qt::Key_Return, {}, &rig.panel);
        rig.press(Qt::Key_Escape, {}, &rig.panel);
        QCOMPARE(rig.recorder.answers.size(), 1);
        QVERIFY(rig.recorder.cancelled.isEmpty());
    }
};

// QTEST_MAIN creates the application and runs the class. The moc include is needed because this
// Q_OBJECT class is declared in the .cpp file.
QTEST_MAIN(TestApprovalCard)
#include "test_approval_card.moc"
