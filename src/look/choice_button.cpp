// SPDX-License-Identifier: MIT
#include "look/choice_button.h"

#include "look/theme.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace quorrel {
namespace {

// Inner margins of the quick-form tile: the text starts 8 px in from each side and 6 px down, and
// heightForWidth adds 6 px above and below it.
constexpr int tilePadX = 8;
constexpr int tilePadY = 6;
// Check box rows: the 14 px box, then 7 px before the label, so label text starts at x = 21;
// lineGap is the space between label and description.
constexpr int boxSize = 14;
constexpr int boxGap = 7;
constexpr int lineGap = 1;

} // namespace

ChoiceButton::ChoiceButton(QString label, std::optional<QString> description, bool checkBox, QWidget* parent)
    : QAbstractButton(parent), m_label(std::move(label)), m_description(std::move(description)),
      m_checkBox(checkBox) {
    // Only the check box form keeps a checked state; a tile stays uncheckable and acts as a plain
    // press that emits clicked.
    setCheckable(checkBox);
    setText(m_label);
    setAccessibleName(m_label);
    setCursor(Qt::PointingHandCursor);
    // NoFocus: clicking a choice never takes keyboard focus away from the widget that had it.
    setFocusPolicy(Qt::NoFocus);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The height depends on the width because label and description wrap, so the layout asks
    // heightForWidth for the row height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ChoiceButton::setDefault(bool isDefault) {
    // Unchanged: skip the repaint.
    if (m_default == isDefault)
        return;
    m_default = isDefault;
    update();
}

// Only x, y and width are read; the zero height is never used, since heights come from textHeight.
// The width is at least 10, so wrapping never works on a zero or negative width. For width 240, a
// tile gets x 8 and width 224, and a check row gets x 21 and width 219.
QRect ChoiceButton::textRect(int width) const {
    if (m_checkBox)
        return QRect(boxSize + boxGap, 0, std::max(10, width - boxSize - boxGap), 0);
    return QRect(tilePadX, tilePadY, std::max(10, width - 2 * tilePadX), 0);
}

int ChoiceButton::textHeight(int width) const {
    const QRect area = textRect(width);
    // These fonts must match the ones paintEvent uses, or the measured height would differ from
    // what is drawn.
    const QFont labelFont = Theme::font(m_checkBox ? Theme::TextStyle::caption : Theme::TextStyle::callout);
    // The 10000 px tall rectangle stands for unbounded height, so the bounding rect gives the
    // label's full wrapped height at this width.
    int height = QFontMetrics(labelFont)
                     .boundingRect(QRect(0, 0, area.width(), 10000), Qt::TextWordWrap, m_label)
                     .height();
    // An empty description counts as none: it adds neither its height nor the lineGap.
    if (m_description && !m_description->isEmpty()) {
        height +=
            lineGap + QFontMetrics(Theme::font(Theme::TextStyle::caption2))
                          .boundingRect(QRect(0, 0, area.width(), 10000), Qt::TextWordWrap, *m_description)
                          .height();
    }
    return height;
}

int ChoiceButton::heightForWidth(int width) const {
    const int text = textHeight(width);
    // A check row has no padding but is at least 16 px tall, so the box drawn from y 1.5 to 15.5
    // fits. A tile adds 6 px above and below, so a 15 px label gives 27.
    if (m_checkBox)
        return std::max(boxSize + 2, text);
    return text + 2 * tilePadY;
}

QSize ChoiceButton::sizeHint() const {
    return {240, heightForWidth(240)};
}
QSize ChoiceButton::minimumSizeHint() const {
    // The minimum width is 80, but the height is still measured at 240 wide.
    return {80, heightForWidth(240)};
}

void ChoiceButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // Disabled (a card holding its answers for a moment), the whole choice is faded and shows no hover.
    if (!enabled)
        painter.setOpacity(0.45);
    if (!m_checkBox) {
        // The tile background is always drawn; the hover, press and default layers go on top of
        // it.
        Theme::paintMaterial(painter, rect(), 8, Theme::Material::quaternaryFill);
        if (enabled && (m_hovered || isDown())) {
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
            // The overlay is the accent colour at alpha 60 while pressed and 28 while only
            // hovered.
            painter.fillPath(path, isDown() ? QColor(31, 158, 143, 60) : QColor(31, 158, 143, 28));
        }
        // The default answer gets a 1.2 px accent outline, inset by 0.6 so the stroke stays inside
        // the widget.
        if (m_default) {
            painter.setPen(QPen(Theme::accent(), 1.2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), 8, 8);
        }
    } else {
        const QRectF box(0.5, 1.5, boxSize, boxSize);
        // Checked: a filled box (accent, or grey when disabled) with a white tick. Unchecked: a
        // near-white box whose edge turns accent on hover.
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(enabled ? Theme::accent() : Theme::secondaryText());
            painter.drawRoundedRect(box, 3.5, 3.5);
            QPen tick(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter.setPen(tick);
            painter.setBrush(Qt::NoBrush);
            painter.drawPolyline(
                QPolygonF({box.topLeft() + QPointF(3.5, 7.5), box.topLeft() + QPointF(6, 10.2),
                           box.topLeft() + QPointF(10.8, 4.2)}));
        } else {
            painter.setPen(QPen(enabled && m_hovered ? Theme::accent() : QColor(0, 0, 0, 90), 1.2));
            painter.setBrush(QColor(255, 255, 255, 235));
            painter.drawRoundedRect(box, 3.5, 3.5);
        }
    }
    const QRect area = textRect(width());
    const QFont labelFont = Theme::font(m_checkBox ? Theme::TextStyle::caption : Theme::TextStyle::callout);
    painter.setFont(labelFont);
    painter.setPen(enabled ? Theme::primaryText() : Theme::secondaryText());
    QRect labelRect = QFontMetrics(labelFont).boundingRect(QRect(area.x(), area.y(), area.width(), 10000),
                                                           Qt::TextWordWrap, m_label);
    // In a check row, a label shorter than 16 px is centred against the box: a 13 px label moves
    // down by (16 - 13) / 2 = 1. Taller labels start at the top.
    if (m_checkBox && labelRect.height() < boxSize + 2)
        labelRect.moveTop(area.y() + (boxSize + 2 - labelRect.height()) / 2);
    // Drawn across the full text width with the measured height, so the wrapping matches what
    // textHeight counted.
    painter.drawText(QRect(area.x(), labelRect.y(), area.width(), labelRect.height()), Qt::TextWordWrap,
                     m_label);
    if (m_description && !m_description->isEmpty()) {
        painter.setFont(Theme::font(Theme::TextStyle::caption2));
        painter.setPen(Theme::secondaryText());
        // QRect::bottom() is the label's last row, so bottom() + 1 is just below it; lineGap adds
        // the same pixel that textHeight counted.
        painter.drawText(QRect(area.x(), labelRect.bottom() + 1 + lineGap, area.width(), 10000),
                         Qt::TextWordWrap, *m_description);
    }
}

void ChoiceButton::enterEvent(QEnterEvent* event) {
    // Hover only changes the painting, so a repaint is queued; the base handler still runs.
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ChoiceButton::leaveEvent(QEvent* event) {
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace quorrel
