#include "player/HitOutlines.h"

#include "frames/FrameStore.h"
#include "player/PlayerWindow.h"

#include <QEvent>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <limits>

namespace {

// A marker's colour, strong on light and dark screens alike.
const QColor kOutlineColor(255, 140, 0);
constexpr int kPenWidth = 2;

} // namespace

HitOutlines::HitOutlines(PlayerWindow& player)
    : QWidget(&player)
    , m_player(player)
{
    setObjectName(QStringLiteral("hitOutlines"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(player.rect());
    // Above the picture, which the window paints itself, and below every control.
    lower();
    player.installEventFilter(this);
}

void HitOutlines::setHits(const QList<TextHit>& hits)
{
    m_hits = hits;
    findBoxes();
}

void HitOutlines::setFrame(qint32 frameNumber)
{
    m_frame = frameNumber;
    findBoxes();
}

void HitOutlines::findBoxes()
{
    QList<QRect> boxes;
    if (m_frame > 0)
        for (const TextHit& hit : m_hits) {
            // A stretch still being recorded has no last frame yet: it reaches to the end.
            const qint32 last = hit.lastFrame >= hit.firstFrame
                ? hit.lastFrame
                : std::numeric_limits<qint32>::max();
            if (m_frame >= hit.firstFrame && m_frame <= last)
                boxes += hit.boxes;
        }
    // The window repaints the picture, and so this widget, at every frame; only a change of the
    // boxes asks for a paint of its own.
    if (boxes == m_boxes)
        return;
    m_boxes = boxes;
    update();
}

QList<QRect> HitOutlines::outlines() const
{
    const QRect picture = m_player.pictureRect();
    QList<QRect> shown;
    if (picture.isNull())
        return shown;
    for (const QRect& box : m_boxes)
        shown += mapToPicture(box, picture);
    return shown;
}

QRect HitOutlines::mapToPicture(const QRect& frameBox, const QRect& picture)
{
    const double scaleX = double(picture.width()) / FrameStore::kFrameSize.width();
    const double scaleY = double(picture.height()) / FrameStore::kFrameSize.height();
    const auto x = [&](int frameX) { return picture.x() + int(std::lround(frameX * scaleX)); };
    const auto y = [&](int frameY) { return picture.y() + int(std::lround(frameY * scaleY)); };
    // Edges mapped, not the size, so that boxes that meet in the frame meet on the picture.
    return QRect(QPoint(x(frameBox.left()), y(frameBox.top())),
        QPoint(
            x(frameBox.left() + frameBox.width()) - 1, y(frameBox.top() + frameBox.height()) - 1));
}

bool HitOutlines::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_player && event->type() == QEvent::Resize)
        setGeometry(m_player.rect());
    return QWidget::eventFilter(watched, event);
}

void HitOutlines::paintEvent(QPaintEvent* /*event*/)
{
    const QList<QRect> shown = outlines();
    if (shown.isEmpty())
        return;
    QPainter painter(this);
    painter.setPen(QPen(kOutlineColor, kPenWidth));
    painter.setBrush(Qt::NoBrush);
    // Drawn around the words, not over them.
    for (const QRect& box : shown)
        painter.drawRect(box.adjusted(-kPenWidth, -kPenWidth, kPenWidth, kPenWidth));
}
