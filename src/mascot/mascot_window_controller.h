// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

namespace quorrel {

class AppModel;
class DraggableHostingView;
class MascotSidePanel;
class VideoMascotWidget;

// One screen as the window placement sees it.
struct ScreenGeometry {
    QRect geometry;          // the whole screen, in desktop coordinates
    QRect availableGeometry; // without panels and docks
    bool primary = false;

    friend bool operator==(const ScreenGeometry&, const ScreenGeometry&) = default;
};

// Creates and owns the floating mascot window: placed at the top centre of the primary screen, 360 x 220, and
// widened to 680 to the left (keeping its top-right corner) whenever requests are waiting. While they wait it
// also grows downwards as far as the cards need, up to 600 and never past the bottom of the screen's
// available area, so that a card's choices are in view without scrolling.
class MascotWindowController : public QObject {
    Q_OBJECT
public:
    static constexpr int narrowWidth = 360;
    static constexpr int wideWidth = 680;
    static constexpr int panelHeight = 220;
    static constexpr int tallestHeight = 600;
    static constexpr int topGap = 36;

    // `sidePanel` (taken over) is the questions panel the desktop shell makes; see VideoMascotWidget.
    explicit MascotWindowController(AppModel* model, MascotSidePanel* sidePanel = nullptr,
                                    QObject* parent = nullptr);
    ~MascotWindowController() override;

    DraggableHostingView* panel() const { return m_panel; }
    VideoMascotWidget* widget() const { return m_widget; }

    // Where the window's top-left corner goes: horizontally centred on the primary screen's available area
    // and 36 below its top. The primary screen is the one marked primary, else the first whose origin is (0,
    // 0), else the first; with no screens (0, 0).
    static QPoint initialTopLeft(QSize size, const QList<ScreenGeometry>& screens);
    static QPoint initialTopLeft(QSize size);
    static QList<ScreenGeometry> currentScreens();

    // The window's frame after a size change: same top and right edge, `height` tall (220 unless given).
    static QRect resizedFrame(const QRect& frame, int width, int height = panelHeight);
    // The height for a wanted one: at least 220, at most 600 and what fits above `availableBottom` (the
    // last row of the screen's available area) from `top`.
    static int fittedHeight(int wanted, int top, int availableBottom);

    // Places the window at its initial point and shows it without taking the focus.
    void showPanel();
    void closePanel();

Q_SIGNALS:
    void contextMenuRequested(const QPoint& globalPosition);

private:
    void followPendingRequests();
    void startTyping();
    void finishTyping();

    QPointer<AppModel> m_model;
    DraggableHostingView* m_panel = nullptr;
    VideoMascotWidget* m_widget = nullptr;
};

} // namespace quorrel
