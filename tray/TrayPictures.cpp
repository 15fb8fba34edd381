/*
 * Draws the three tray pictures in code, each at every size in kSizes, into one QIcon so the panel
 * can choose the size it wants. All shapes are laid out on a 16-unit grid that is scaled to the
 * pixmap's size.
 */
#include "tray/TrayPictures.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace TrayPictures {

namespace {

    // Panels draw their icons at 16 to 24 pixels; a larger one serves a scaled desktop.
    constexpr int kSizes[] = { 16, 22, 24, 32, 48, 64 };

    const QColor kRecordingRed(220, 38, 38);
    const QColor kIdleGrey(128, 128, 128);
    const QColor kOutline(255, 255, 255, 200);

    enum class Kind { Recording, PausedByLock, Idle };

    QPixmap draw(Kind kind, int size)
    {
        QPixmap pixmap(size, size);
        // A transparent fill lets the panel show through outside the shape.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // For example, size 16 gives unit 1 and a disc from 1.5 to 14.5, while size 48 gives unit
        // 3 and a disc from 4.5 to 43.5.
        const qreal unit = size / 16.0;
        const QRectF disc(1.5 * unit, 1.5 * unit, 13 * unit, 13 * unit);
        switch (kind) {
        case Kind::Recording:
            // A filled red dot with a light rim, readable on dark and light panels alike.
            painter.setPen(QPen(kOutline, unit));
            painter.setBrush(kRecordingRed);
            painter.drawEllipse(disc);
            break;
        case Kind::Idle:
            painter.setPen(QPen(kIdleGrey, 2 * unit));
            painter.setBrush(Qt::NoBrush);
            // The pen is centred on the path, so insetting by one unit with a 2-unit pen puts the
            // ring's outer edge on the disc's edge: at size 16, the ellipse spans 2.5 to 13.5 and
            // the stroke spans 1.5 to 14.5.
            painter.drawEllipse(disc.adjusted(unit, unit, -unit, -unit));
            break;
        case Kind::PausedByLock: {
            painter.setPen(Qt::NoPen);
            painter.setBrush(kIdleGrey);
            painter.drawEllipse(disc);
            // A padlock: its shackle, then its body.
            const QColor lock(250, 250, 250);
            painter.setPen(QPen(lock, 1.4 * unit));
            painter.setBrush(Qt::NoBrush);
            // Arc angles are in sixteenths of a degree, so 0 to 180*16 is the top half. It ends at
            // y 6.8, where the two legs run down to 7.5, into the body that starts at 7.3.
            painter.drawArc(QRectF(5.5 * unit, 3.8 * unit, 5 * unit, 6 * unit), 0, 180 * 16);
            painter.drawLine(QPointF(5.5 * unit, 6.8 * unit), QPointF(5.5 * unit, 7.5 * unit));
            painter.drawLine(QPointF(10.5 * unit, 6.8 * unit), QPointF(10.5 * unit, 7.5 * unit));
            painter.setPen(Qt::NoPen);
            painter.setBrush(lock);
            painter.drawRoundedRect(
                QRectF(4.3 * unit, 7.3 * unit, 7.4 * unit, 5.2 * unit), 0.8 * unit, 0.8 * unit);
            break;
        }
        }
        return pixmap;
    }

    QIcon icon(Kind kind)
    {
        QIcon icon;
        // Each size is added as its own pixmap, and QIcon picks the nearest one when asked.
        for (const int size : kSizes)
            icon.addPixmap(draw(kind, size));
        return icon;
    }

} // namespace

QIcon recording() { return icon(Kind::Recording); }
QIcon pausedByLock() { return icon(Kind::PausedByLock); }
QIcon idle() { return icon(Kind::Idle); }

} // namespace TrayPictures
