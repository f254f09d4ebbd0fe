// SPDX-License-Identifier: MIT
// What a long approval costs the GUI thread. For each kind of long content a Claude Code permission prompt
// can carry, as large as the bridge accepts (a body of 256 KiB) or as the probe's plans were, the request is
// decoded as the services thread does (not counted), then put in the model, and the GUI thread's CPU time
// (CLOCK_THREAD_CPUTIME_ID) and the wall time are taken until its card has been painted in its place in the
// mascot window (the turn of the event loop after the card's first paint, when the whole frame is drawn).
// What the GUI thread spends in the second after that (work left for later, such as the rest of a lazy
// layout) is shown too. Then, with that card still shown, a small Bash prompt arrives and the same is taken
// for its card: the long one must not be laid out again for it.
//
// The real desktop shell with its mascot window and questions panel, on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.
//
//   bench_card_layout [--runs=N]     (3 by default; min / median / max of the runs)
// Google Benchmark options (scripts/bench passes some) are ignored.

#include "app/app_model.h"
#include "bench_support.h"
#include "claude/claude_permission_request.h"
#include "look/gui_resources.h"
#include "mascot/mascot_window_controller.h"
#include "mascot/video_mascot_widget.h"
#include "ui/desktop_shell.h"
#include "ui/pending_request_card.h"
#include "ui/questions_panel.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QLayout>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace quorrel;
using quorrel::bench::monotonicNs;
using json = nlohmann::ordered_json;

namespace {

constexpr qsizetype maxBody = 256 * 1024; // the bridge's body limit

qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

json payload(const std::string& tool, json input) {
    return json{{"session_id", "3f1c1f0e-5a55-4a55-9d6e-0c4e5a3e2b10"},
                {"transcript_path", "/home/ada/.claude/projects/-home-ada-proj/3f1c.jsonl"},
                {"cwd", "/home/ada/proj"},
                {"permission_mode", "default"},
                {"hook_event_name", "PermissionRequest"},
                {"tool_name", tool},
                {"tool_input", std::move(input)}};
}

// `make(n)` builds a payload from n units of filler; the largest n whose body still fits the limit is taken.
std::string largest(const std::function<json(int)>& make) {
    int low = 1;
    int high = int(maxBody);
    while (low < high) {
        const int middle = (low + high + 1) / 2;
        if (qsizetype(make(middle).dump().size()) <= maxBody)
            low = middle;
        else
            high = middle - 1;
    }
    return make(low).dump();
}

std::string lines(int count, const std::string& (*line)(int), int from = 0) {
    std::string text;
    for (int i = from; i < from + count; ++i)
        text += line(i) + '\n';
    return text;
}

const std::string& codeLine(int i) {
    static std::string line;
    line = "    result_" + std::to_string(i) + " = compute(inputs[" + std::to_string(i) +
           "], options, cache)  # keep the order";
    return line;
}

const std::string& planLine(int i) {
    static std::string line;
    switch (i % 6) {
    case 0:
        line = "## Step " + std::to_string(i / 6 + 1);
        break;
    case 1:
    case 5:
        line.clear();
        break;
    case 2:
        line = "1. Change `Parser::indented()` in **src/parser.cpp** so that tabs advance to the next stop.";
        break;
    case 3:
        line = "2. Add a test with a _table of cases_ beside the others, see [the notes](docs/notes.md).";
        break;
    default:
        line = "- Then run `make test` and read what fails before going on.";
    }
    return line;
}

const std::string& tableRow(int i) {
    static std::string line;
    line = "| " + std::to_string(i) + " | src/module_" + std::to_string(i % 97) +
           ".cpp | rename `oldName` to `newName` | low | done |";
    return line;
}

struct Case {
    const char* name;
    std::string body;
};

std::vector<Case> cases() {
    std::vector<Case> all;
    all.push_back({"Bash, one line (256 KiB body)", largest([](int n) {
                       return payload("Bash", {{"command", "echo " + std::string(size_t(n), 'x')},
                                               {"description", "Print a long line"}});
                   })});
    all.push_back({"Bash, many lines (256 KiB body)", largest([](int n) {
                       return payload("Bash", {{"command", lines(n / 80 + 1, codeLine)},
                                               {"description", "Run the generated script"}});
                   })});
    all.push_back({"Write (256 KiB body)", largest([](int n) {
                       return payload("Write", {{"file_path", "/home/ada/proj/src/generated.py"},
                                                {"content", lines(n / 80 + 1, codeLine)}});
                   })});
    all.push_back({"Edit (256 KiB body)", largest([](int n) {
                       return payload("Edit", {{"file_path", "/home/ada/proj/src/generated.py"},
                                               {"old_string", lines(n / 160 + 1, codeLine)},
                                               {"new_string", lines(n / 160 + 1, codeLine, 7)}});
                   })});
    all.push_back(
        {"Plan, 600 lines", payload("ExitPlanMode", {{"plan", "# Plan\n\n" + lines(600, planLine)}}).dump()});
    all.push_back({"Plan, 1,990 lines",
                   payload("ExitPlanMode", {{"plan", "# Plan\n\n" + lines(1990, planLine)}}).dump()});
    all.push_back(
        {"Plan, a table (256 KiB body)", largest([](int n) {
             return payload(
                 "ExitPlanMode",
                 {{"plan", "# Files\n\n| # | file | change | risk | state |\n|---|---|---|---|---|\n" +
                               lines(n / 70 + 1, tableRow)}});
         })});
    all.push_back({"AskUserQuestion, a long question (256 KiB body)", largest([](int n) {
                       const json option = {{"label", "Yes"}, {"description", "Go on"}};
                       return payload(
                           "AskUserQuestion",
                           {{"questions",
                             {{{"question", "Which? " + lines(n / 80 + 1, planLine)},
                               {"header", "Choice"},
                               {"multiSelect", false},
                               {"options", {option, {{"label", "No"}, {"description", "Stop"}}}}}}}});
                   })});
    all.push_back({"MCP tool, JSON input (256 KiB body)", largest([](int n) {
                       json items = json::array();
                       for (int i = 0; i < n / 40 + 1; ++i)
                           items.push_back({{"id", i}, {"title", "item " + std::to_string(i)}});
                       return payload("mcp__tracker__create_issues", {{"items", items}});
                   })});
    return all;
}

ClaudePermissionRequest decoded(const std::string& body, const QString& id) {
    auto parsed = ClaudePermissionRequest::decode(QByteArray::fromStdString(body));
    auto* request = std::get_if<ClaudePermissionRequest>(&parsed);
    if (!request)
        qFatal("a benchmark payload does not decode");
    request->requestID = id;
    return *request;
}

// Waits until `id`'s card has been painted in its place and the frame finished.
bool waitForCard(QuestionsPanel* panel, const QString& id) {
    QEventLoop loop;
    bool painted = false;
    struct Watcher : QObject {
        std::function<void()> done;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                auto* card = static_cast<PendingRequestCard*>(watched);
                QWidget* column = card->parentWidget();
                const QMargins margins =
                    column && column->layout() ? column->layout()->contentsMargins() : QMargins();
                if (column && card->height() > 0 &&
                    card->width() == column->width() - margins.left() - margins.right() &&
                    !card->visibleRegion().isEmpty()) {
                    card->removeEventFilter(this);
                    QTimer::singleShot(0, this, done);
                }
            }
            return QObject::eventFilter(watched, event);
        }
    } watcher;
    watcher.done = [&] {
        painted = true;
        loop.quit();
    };
    for (PendingRequestCard* card : panel->cards()) {
        if (card->request().id == id)
            card->installEventFilter(&watcher);
    }
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    loop.exec();
    return painted;
}

struct Figures {
    std::vector<double> cpu;
    std::vector<double> wall;
    QString print() const {
        auto sorted = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v;
        };
        const auto c = sorted(cpu);
        const auto w = sorted(wall);
        return QString::asprintf("CPU %8.1f %8.1f %8.1f   wall %8.1f", c.front(), c[c.size() / 2], c.back(),
                                 w[w.size() / 2]);
    }
};

// Lets everything the last change started settle (lazy layout steps, timers of the panel and the window).
void settle(int ms = 1000) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, QFile::encodeName(dir.filePath(QString::fromLatin1(name))));
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    initGuiResources();
    int runs = 3;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        if (argument.startsWith(u"--runs="))
            runs = std::max(1, argument.mid(7).toInt());
    }

    AppModel model(MascotAssetStore(dir.filePath(QStringLiteral("Mascots"))));
    DesktopShell shell(&model, [](std::function<void()> done) { done(); });
    auto* panel = qobject_cast<QuestionsPanel*>(shell.mascotWindow()->widget()->sidePanel());
    if (!panel)
        return 1;
    shell.show();
    settle();

    const ClaudePermissionRequest small =
        decoded(payload("Bash", {{"command", "npm test"}, {"description", "Run the tests"}}).dump(),
                QStringLiteral("small"));
    std::printf("GUI thread time until the card is on screen (%s platform), ms: min median max of %d runs\n",
                qPrintable(QGuiApplication::platformName()), runs);
    for (const Case& test : cases()) {
        Figures big;
        Figures later;
        Figures after;
        for (int run = 0; run < runs; ++run) {
            const QString id = QStringLiteral("long-%1").arg(run);
            const ClaudePermissionRequest request = decoded(test.body, id);
            qint64 cpu = threadCpuNs();
            qint64 wall = monotonicNs();
            model.setPendingRequests({request.shown()});
            if (!waitForCard(panel, id)) {
                std::fprintf(stderr, "bench_card_layout: the card of \"%s\" never came\n", test.name);
                return 1;
            }
            big.cpu.push_back(double(threadCpuNs() - cpu) / 1e6);
            big.wall.push_back(double(monotonicNs() - wall) / 1e6);
            cpu = threadCpuNs();
            wall = monotonicNs();
            settle();
            later.cpu.push_back(double(threadCpuNs() - cpu) / 1e6);
            later.wall.push_back(double(monotonicNs() - wall) / 1e6);

            cpu = threadCpuNs();
            wall = monotonicNs();
            model.setPendingRequests({request.shown(), small.shown()});
            if (!waitForCard(panel, small.requestID)) // below a card taller than the window
                std::fprintf(stderr, "bench_card_layout: the small card after \"%s\" was not on screen\n",
                             test.name);
            after.cpu.push_back(double(threadCpuNs() - cpu) / 1e6);
            after.wall.push_back(double(monotonicNs() - wall) / 1e6);
            model.setPendingRequests({});
            settle();
        }
        std::printf("  %-38s body %6.1f KiB   %s\n", test.name, double(test.body.size()) / 1024,
                    qPrintable(big.print()));
        std::printf("  %-38s %18s   %s\n", "  the second after", "", qPrintable(later.print()));
        std::printf("  %-38s %18s   %s\n", "  then a small card", "", qPrintable(after.print()));
        std::fflush(stdout);
    }
    return 0;
}
