#include "TextPictures.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

TextPictures::TextPictures(int width, int height, bool dark)
    : m_image(width, height, QImage::Format_Grayscale8)
    , m_dark(dark)
{
    // A dark theme's grey and a light one's near white, as desktops draw them.
    m_image.fill(dark ? QColor(0x2b, 0x2b, 0x2b) : QColor(0xfa, 0xfa, 0xfa));
}

int TextPictures::draw(const QString& text, int x, int y, const QString& family, int pixelSize)
{
    QFont font(family);
    font.setPixelSize(pixelSize);
    const QFontMetrics metrics(font);
    const QPoint baseline(x, y + metrics.ascent());
    QPainter painter(&m_image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setFont(font);
    painter.setPen(m_dark ? QColor(0xdc, 0xdc, 0xdc) : QColor(0x20, 0x20, 0x20));
    painter.drawText(baseline, text);
    m_drawn.append({ text, metrics.tightBoundingRect(text).translated(baseline) });
    return x + metrics.horizontalAdvance(text);
}

const QList<TextPictures::Drawn>& TextPictures::drawn() const { return m_drawn; }

const QImage& TextPictures::image() const { return m_image; }

QImage& TextPictures::canvas() { return m_image; }

GreyPicture TextPictures::grey(const QRect& crop) const
{
    return toGrey(crop.isNull() ? m_image : m_image.copy(crop));
}

GreyPicture TextPictures::toGrey(const QImage& image)
{
    const QImage part = image.convertToFormat(QImage::Format_Grayscale8);
    GreyPicture picture;
    picture.width = part.width();
    picture.height = part.height();
    picture.pixels.reserve(qsizetype(part.width()) * part.height());
    for (int y = 0; y < part.height(); ++y)
        picture.pixels.append(reinterpret_cast<const char*>(part.constScanLine(y)), part.width());
    return picture;
}
