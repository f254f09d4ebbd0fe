// SPDX-License-Identifier: MIT
#include "mascot/status_pill.h"

#include "look/theme.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace quorrel {
namespace {

// Padding, gaps and the dot size are used by both sizeHint() and paintEvent(), so the measured
// width and the drawn content stay in step.
constexpr int padX = 11;
constexpr int padY = 6;
constexpr int spacing = 7;
constexpr int dotSize = 7;

QFont statusFont() {
    return Theme::font(Theme::TextStyle::callout, QFont::DemiBold);
}
QFont countFont() {
    return Theme::font(Theme::TextStyle::callout);
}

} // namespace

StatusPill::StatusPill(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// An equal status does nothing. Otherwise the widget resizes itself to its new hint, so it has the
// right size even before its owner next lays it out.
void StatusPill::setStatus(const MascotStatus& status) {
    if (status == m_status)
        return;
    m_status = status;
    updateGeometry();
    resize(sizeHint());
    update();
}

QString StatusPill::countText() const {
    // A zero or negative count gives empty text, which drops both the count and its leading gap
    // from the width.
    if (m_status.sessionCount <= 0)
        return {};
    return QStringLiteral("\u00b7 ") + QString::number(m_status.sessionCount);
}

QSize StatusPill::sizeHint() const {
    const QFontMetrics status(statusFont());
    // For example, padding 11 + dot 7 + gap 7 + status text 60 + padding 11 = 96; a count adds 7
    // more plus its own advance.
    int width = padX + dotSize + spacing + status.horizontalAdvance(m_status.text) + padX;
    const QString count = countText();
    if (!count.isEmpty())
        width += spacing + QFontMetrics(countFont()).horizontalAdvance(count);
    return {width, status.height() + 2 * padY};
}

void StatusPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The rectangle is inset by half a pixel so that the 1-pixel outline is drawn on whole pixels
    // and is not cut off at the widget's edges.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    // A corner radius of half the height gives fully round ends whatever the text width.
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(capsule, QColor(250, 251, 253, 224));
    painter.setPen(QPen(QColor(0, 0, 0, 26), 1));
    painter.drawPath(capsule);

    qreal x = padX;
    const qreal mid = r.center().y();
    painter.setPen(Qt::NoPen);
    painter.setBrush(MascotStatus::colour(m_status.dot));
    painter.drawEllipse(QRectF(x, mid - dotSize / 2.0, dotSize, dotSize));
    x += dotSize + spacing;

    const QFontMetrics statusMetrics(statusFont());
    painter.setFont(statusFont());
    painter.setPen(Theme::primaryText());
    // The text box is one pixel wider than the measured advance, which leaves the text a pixel of
    // slack. The x advance below uses the exact advance plus the gap.
    painter.drawText(QRectF(x, 0, statusMetrics.horizontalAdvance(m_status.text) + 1, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, m_status.text);
    x += statusMetrics.horizontalAdvance(m_status.text) + spacing;
    const QString count = countText();
    if (!count.isEmpty()) {
        painter.setFont(countFont());
        painter.setPen(Theme::secondaryText());
        // The count takes the rest of the width, in the regular weight and the secondary text
        // colour.
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, count);
    }
}

} // namespace quorrel
