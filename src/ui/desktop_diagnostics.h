// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QPointer>

namespace quorrel {

class AppModel;
class DesktopShell;

// Test and documentation aids of the desktop app, off unless their environment variable is set:
//   QUORREL_UI_TRACE=1           prints model changes and where the answer buttons are on screen, one line
//   each:
//                                "sessions claudeCode:demo=working", "pending demo:q", "choice Continue 612
//                                140"
//   QUORREL_SCREENSHOT_DIR=DIR   once the demo has settled, writes DIR/<name>-mascot.png and
//   DIR/<name>-menu.png QUORREL_SCREENSHOT_NAME=NAME (the mascot window and the status menu over a plain
//   backdrop), then quits.
class DesktopDiagnostics : public QObject {
    Q_OBJECT
public:
    DesktopDiagnostics(AppModel* model, DesktopShell* shell, QObject* parent = nullptr);

    static bool wanted();

private:
    void traceSessions();
    void tracePending();
    void traceChoices();
    void takeScreenshots();

    QPointer<AppModel> m_model;
    QPointer<DesktopShell> m_shell;
};

} // namespace quorrel
