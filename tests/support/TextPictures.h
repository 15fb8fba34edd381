#pragma once

#include "text/GreyPicture.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

// Text drawn with QPainter where the test knows it: each piece's ink box as QFontMetrics gives it
// (tightBoundingRect).
// Needs a QGuiApplication (the offscreen platform will do) and the fonts of the packages:
// "DejaVu Sans" and "Noto Sans CJK SC".
class TextPictures {
public:
    struct Drawn {
        QString text;
        QRect box;
    };

    TextPictures(int width, int height, bool dark);

    // Draws text with the left of its first letter at x and the top of its line at y; returns the
    // pen position after it.
    int draw(const QString& text, int x, int y, const QString& family, int pixelSize);
    const QList<Drawn>& drawn() const;
    const QImage& image() const; // 8-bit grey
    QImage& canvas(); // to draw on with a painter of one's own (what is drawn so is not listed)
    GreyPicture grey(const QRect& crop = {}) const;
    static GreyPicture toGrey(const QImage& image);

private:
    QImage m_image;
    bool m_dark = false;
    QList<Drawn> m_drawn;
};
