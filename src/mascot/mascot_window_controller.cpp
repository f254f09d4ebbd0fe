// SPDX-License-Identifier: MIT
#include "mascot/mascot_window_controller.h"

#include "app/app_model.h"
#include "look/theme.h"
#include "mascot/draggable_hosting_view.h"
#include "mascot/mascot_side_panel.h"
#include "mascot/video_mascot_widget.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace quorrel {

// The window has no parent: the controller owns it and deletes it in the destructor. The mascot
// widget is a child of the window.
MascotWindowController::MascotWindowController(AppModel* model, MascotSidePanel* sidePanel, QObject* parent)
    : QObject(parent), m_model(model) {
    m_panel = new DraggableHostingView;
    m_panel->resize(narrowWidth, panelHeight);
    m_panel->setStyleSheet(Theme::styleSheet());
    m_widget = new VideoMascotWidget(model, sidePanel, m_panel);
    m_panel->setContent(m_widget);
    m_panel->move(initialTopLeft(m_panel->size()));
    connect(m_panel, &DraggableHostingView::contextMenuRequested, this,
            &MascotWindowController::contextMenuRequested);
    connect(m_widget, &VideoMascotWidget::textEditingStarted, this, &MascotWindowController::startTyping);
    connect(m_widget, &VideoMascotWidget::textEditingFinished, this, &MascotWindowController::finishTyping);
    // The resize reads the list after the change is complete, hence the queued call.
    connect(model, &AppModel::pendingRequestsChanged, this, &MascotWindowController::followPendingRequests,
            Qt::QueuedConnection);
    // Also queued, so a burst of layout changes is read once the layout has settled.
    connect(m_widget->sidePanel(), &MascotSidePanel::wantedHeightChanged, this,
            &MascotWindowController::followPendingRequests, Qt::QueuedConnection);
}

MascotWindowController::~MascotWindowController() {
    delete m_panel;
}

// Picks the primary screen, else the screen whose top left is the origin, else the first. The
// window is centred horizontally in that screen's available area, topGap below its top: an area at
// x 0, 1920 wide, and a 400-wide window give x = 760.
QPoint MascotWindowController::initialTopLeft(QSize size, const QList<ScreenGeometry>& screens) {
    if (screens.isEmpty())
        return {0, 0};
    const ScreenGeometry* chosen = nullptr;
    for (const ScreenGeometry& screen : screens) {
        if (screen.primary) {
            chosen = &screen;
            break;
        }
    }
    if (!chosen) {
        for (const ScreenGeometry& screen : screens) {
            if (screen.geometry.topLeft() == QPoint(0, 0)) {
                chosen = &screen;
                break;
            }
        }
    }
    if (!chosen)
        chosen = &screens.constFirst();
    const QRect area = chosen->availableGeometry;
    const int x = area.x() + (area.width() - size.width()) / 2;
    return {x, area.y() + topGap};
}

QList<ScreenGeometry> MascotWindowController::currentScreens() {
    QList<ScreenGeometry> screens;
    const QScreen* primary = QGuiApplication::primaryScreen();
    for (const QScreen* screen : QGuiApplication::screens())
        screens.append(ScreenGeometry{screen->geometry(), screen->availableGeometry(), screen == primary});
    return screens;
}

QPoint MascotWindowController::initialTopLeft(QSize size) {
    return initialTopLeft(size, currentScreens());
}

// Keeps the right edge and the top fixed, so the window widens leftward: x 1000 and width 300
// (right edge 1300), resized to width 700, give x 600.
QRect MascotWindowController::resizedFrame(const QRect& frame, int width, int height) {
    const int right = frame.x() + frame.width();
    return {right - width, frame.y(), width, height};
}

int MascotWindowController::fittedHeight(int wanted, int top, int availableBottom) {
    // bottom() is the last row inside the area, hence + 1: top 25 and bottom 1079 leave 1055 rows.
    // The result is capped at tallestHeight but never under panelHeight, even when less space
    // remains.
    return std::max(panelHeight, std::min({wanted, tallestHeight, availableBottom + 1 - top}));
}

void MascotWindowController::showPanel() {
    // Each show puts the window back at its starting place, wherever it was dragged.
    m_panel->move(initialTopLeft(m_panel->size()));
    m_panel->show();
    m_panel->raise();
}

void MascotWindowController::closePanel() {
    m_panel->close();
}

void MascotWindowController::followPendingRequests() {
    if (!m_model)
        return;
    // The window is wide only while requests wait, so their cards have room beside the mascot.
    const int width = m_model->pendingRequests().isEmpty() ? narrowWidth : wideWidth;
    const QScreen* screen = m_panel->screen() ? m_panel->screen() : QGuiApplication::primaryScreen();
    // Without any screen, the bottom is taken as exactly panelHeight below the window's top.
    const int availableBottom = screen ? screen->availableGeometry().bottom() : panelHeight + m_panel->y();
    const int height = fittedHeight(m_widget->wantedHeight(width), m_panel->y(), availableBottom);
    const QRect frame = resizedFrame(m_panel->geometry(), width, height);
    // Skips setting a geometry equal to the current one.
    if (frame != m_panel->geometry())
        m_panel->setGeometry(frame);
    // A narrow window shows no cards, so it gives up the keyboard focus.
    if (width == narrowWidth)
        finishTyping();
}

// A click into a card's text field: the window may take the keyboard focus for as long as the user types.
void MascotWindowController::startTyping() {
    // The window first stops refusing focus, so the activation below can take effect. It is asked
    // through both the widget and the native window.
    m_panel->setAcceptsFocus(true);
    m_panel->activateWindow();
    if (QWindow* window = m_panel->windowHandle())
        window->requestActivate();
}

// Focus left a text field. Unless it went to another text field of the window, the window goes back to never
// taking the focus. Checked after the focus change has settled.
void MascotWindowController::finishTyping() {
    // A zero-delay timer runs after the pending focus events, so a move from one text field to
    // another in the window is seen complete. Focus is kept only if a line edit of this window
    // holds it while the window is active.
    QTimer::singleShot(0, this, [this] {
        QWidget* focus = QApplication::focusWidget();
        if (focus && qobject_cast<QLineEdit*>(focus) && focus->window() == m_panel &&
            m_panel->isActiveWindow())
            return;
        m_panel->setAcceptsFocus(false);
    });
}

} // namespace quorrel
