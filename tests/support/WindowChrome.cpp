#include "WindowChrome.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>

TextPictures windowChrome(
    bool dark, const QStringList& latinLabels, const QStringList& chineseLabels)
{
    TextPictures screen(1920, 1080, dark);
    QImage& image = screen.canvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = dark ? QColor(0xc8, 0xc8, 0xc8) : QColor(0x40, 0x40, 0x40);
    painter.setPen(QPen(ink, 1.5));
    for (int i = 0; i < 24; ++i) {
        const int x = 40 + i * 44;
        painter.drawEllipse(x, 20, 18, 18); // toolbar icons
        painter.drawLine(x + 4, 29, x + 14, 29);
        if (i % 3 == 0)
            painter.drawLine(x + 9, 24, x + 9, 34);
        painter.drawRect(x, 60, 14, 14); // check boxes
        if (i % 2 == 0)
            painter.drawPolyline(
                QPolygon({ QPoint(x + 3, 67), QPoint(x + 6, 71), QPoint(x + 12, 62) }));
    }
    for (int y = 100; y < 1000; y += 60)
        painter.drawLine(30, y, 1890, y); // separators
    painter.drawRoundedRect(1890, 100, 12, 900, 6, 6); // scroll bar
    painter.fillRect(1880, 400, 8, 120, ink);
    QLinearGradient gradient(1200, 300, 1700, 800);
    gradient.setColorAt(0, Qt::black);
    gradient.setColorAt(0.5, Qt::white);
    gradient.setColorAt(1, Qt::gray);
    painter.fillRect(1200, 300, 500, 500, gradient);
    for (int i = 0; i < 40; ++i) // a photo's speckles
        painter.drawPoint(1250 + (i * 37) % 400, 350 + (i * 53) % 400);
    painter.end();
    const qsizetype buttons
        = std::min<qsizetype>(8, std::max(latinLabels.size(), chineseLabels.size()));
    for (int i = 0; i < buttons; ++i) {
        painter.begin(&image);
        painter.setPen(QPen(ink, 1));
        painter.drawRoundedRect(60 + i * 130, 130, 110, 30, 4, 4);
        painter.end();
        if (i < latinLabels.size())
            screen.draw(latinLabels.at(i), 72 + i * 130, 137, QStringLiteral("DejaVu Sans"), 13);
        if (i < chineseLabels.size())
            screen.draw(
                chineseLabels.at(i), 72 + i * 130, 197, QStringLiteral("Noto Sans CJK SC"), 14);
    }
    return screen;
}
