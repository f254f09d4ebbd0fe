// SPDX-License-Identifier: MIT
#pragma once

#include "mascot/mascot_status.h"

#include <QPointer>
#include <QWidget>

namespace quorrel {

class AnimatedMascotView;
class AppModel;
class MascotSidePanel;
class NeedsYouCue;
class StatusPill;

// Everything inside the floating mascot window: the mascot with its status pill on the right (and a question
// bubble over it while anything waits for the user) and, while requests wait, the questions panel on the
// left. Follows the model's sessions, pending requests and mascot files.
class VideoMascotWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int mascotWidth = 360;
    static constexpr int mascotHeight = 203;
    static constexpr int rowHeight = 220;
    static constexpr int panelGap = 8;
    static constexpr int pillBottomGap = 8;
    // Where the "needs you" bubble sits over the mascot's area.
    static constexpr int cueLeft = 228;
    static constexpr int cueTop = 6;

    // `sidePanel` (taken over) is shown beside the mascot while requests wait; without one the side stays
    // empty.
    explicit VideoMascotWidget(AppModel* model, MascotSidePanel* sidePanel = nullptr,
                               QWidget* parent = nullptr);

    MascotStatus status() const { return m_status; }
    MascotSidePanel* sidePanel() const { return m_questions; }
    // The height the widget needs at `width`: the mascot's row, or the questions panel's content when that
    // is taller and shown.
    int wantedHeight(int width) const;
    AnimatedMascotView* mascotView() const { return m_mascot; }
    StatusPill* pill() const { return m_pill; }
    // Shown while a request waits or a session needs input.
    NeedsYouCue* needsYouCue() const { return m_cue; }

Q_SIGNALS:
    void textEditingStarted();
    void textEditingFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshSessions();
    void refreshRequests();
    void refreshMascot();
    void refreshCue();
    void layoutChildren();

    QPointer<AppModel> m_model;
    MascotSidePanel* m_questions = nullptr;
    AnimatedMascotView* m_mascot = nullptr;
    StatusPill* m_pill = nullptr;
    NeedsYouCue* m_cue = nullptr;
    MascotStatus m_status;
};

} // namespace quorrel
