/*
 * Wraps a horizontal QSlider so that positions map to widget x through a Track built from the
 * style's groove and handle rectangles. positionAt turns points from clicks and tooltip events
 * into values, and pointOf turns marked values into x for painting. A press beside the handle
 * first sets the value there and then lets QSlider take the press. Tooltip text comes from a
 * callback asked on each ToolTip event, and mark ticks are drawn over the slider QSlider painted.
 */
#include "player/SeekBar.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

#include <algorithm>
#include <utility>

namespace {

const QColor kMarkColor(255, 140, 0);

} // namespace

SeekBar::SeekBar(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
}

int SeekBar::positionAt(const QPoint& point) const
{
    const Track along = track();
    // Points left of the track give minimum() and points right of it give maximum(). Example:
    // start 20, span 180 and x 110 give offset 90, which is 50 in a range of 0 to 100.
    return QStyle::sliderValueFromPosition(minimum(), maximum(),
        std::clamp(point.x() - along.start, 0, along.span), along.span, along.upsideDown);
}

void SeekBar::setPositionToolTip(std::function<QString(int position)> text)
{
    m_positionToolTip = std::move(text);
}

SeekBar::Track SeekBar::track() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove
        = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle
        = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // Handle centres can only travel between the groove's ends less half a handle on each side.
    // Example: groove x 10 and width 200 with a handle 20 wide give start 20 and span 180. max
    // keeps span at 0 when the handle is wider than the groove.
    return { groove.x() + handle.width() / 2, std::max(groove.width() - handle.width(), 0),
        option.upsideDown };
}

int SeekBar::pointOf(int position) const { return pointOf(position, track()); }

int SeekBar::pointOf(int position, const Track& track) const
{
    return track.start
        + QStyle::sliderPositionFromValue(
            minimum(), maximum(), position, track.span, track.upsideDown);
}

void SeekBar::setMarks(const QList<int>& positions)
{
    // An unchanged list causes no repaint.
    if (positions == m_marks)
        return;
    m_marks = positions;
    update();
}

bool SeekBar::event(QEvent* event)
{
    if (event->type() != QEvent::ToolTip || !m_positionToolTip)
        return QSlider::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString text = m_positionToolTip(positionAt(help->pos()));
    if (text.isEmpty()) {
        QToolTip::hideText();
        // The text is empty, so any tooltip still shown is hidden.
        event->ignore();
    } else {
        QToolTip::showText(help->globalPos(), text, this);
    }
    // Both branches return true so that QSlider does not handle the ToolTip event as well.
    return true;
}

void SeekBar::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect handle
            = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
        // A click beside the handle moves it there; the press then goes on as a drag of it.
        if (!handle.contains(event->position().toPoint()))
            setValue(positionAt(event->position().toPoint()));
    }
    QSlider::mousePressEvent(event);
}

void SeekBar::paintEvent(QPaintEvent* event)
{
    QSlider::paintEvent(event);
    if (m_marks.isEmpty())
        return;
    // Ticks along the lower edge, under the groove and clear of the handle's middle, in the amber
    // of the outlines on the picture.
    QPainter painter(this);
    const Track along = track();
    // The tick is a quarter of the height but at least 3 px, so a 20 px bar gets 5 px ticks.
    const int tickHeight = std::max(3, height() / 4);
    // One Track is used for every mark. Each tick is 2 px wide and starts 1 px left of the handle
    // centre for its position.
    for (const int position : m_marks)
        if (position >= minimum() && position <= maximum())
            painter.fillRect(
                QRect(pointOf(position, along) - 1, height() - tickHeight, 2, tickHeight),
                kMarkColor);
}
