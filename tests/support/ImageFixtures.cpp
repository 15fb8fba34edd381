#include "ImageFixtures.h"

#include "platform/image/AreaScaler.h"
#include "platform/image/BmpImage.h"

#include <QPainter>
#include <QRandomGenerator>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

QByteArray bmpFileOf(const QImage& picture)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    QByteArray file(qsizetype(BmpImage::fileSize32(image.width(), image.height())), '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(file.data());
    BmpImage::writeHeader32(bytes, image.width(), image.height());
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    for (int y = 0; y < image.height(); ++y)
        std::copy_n(image.constScanLine(y), rowBytes,
            bytes + BmpImage::kHeaderBytes + (image.height() - 1 - y) * rowBytes);
    return file;
}

QByteArray solidBmpFile(QSize size, QRgb color) { return bmpFileOf(solidImage(size, color)); }

QImage solidImage(QSize size, QRgb color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

QImage busyPicture(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient ramp(0, 0, size.width(), size.height());
    ramp.setColorAt(0, QColor(20, 40, 200));
    ramp.setColorAt(0.5, QColor(240, 200, 30));
    ramp.setColorAt(1, QColor(10, 160, 60));
    painter.fillRect(image.rect(), ramp);
    QRandomGenerator random(1234);
    for (int i = 0; i < 400; ++i) {
        painter.setPen(QColor::fromRgb(random.generate() | 0xff000000u));
        const int x = random.bounded(size.width());
        const int y = random.bounded(size.height());
        painter.drawLine(x, y, x + random.bounded(-200, 200), y + random.bounded(-200, 200));
    }
    // One-pixel strokes in a regular grid, the worst case for a scaler that skips pixels.
    painter.setPen(Qt::black);
    for (int x = 0; x < size.width() / 3; x += 3)
        painter.drawLine(x, 0, x, size.height() / 3);
    painter.end();
    return image;
}

QImage referenceAreaAverage(const QImage& picture, QSize target)
{
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    const double sx = double(source.width()) / target.width();
    const double sy = double(source.height()) / target.height();
    QImage result(target, QImage::Format_RGB32);
    for (int y = 0; y < target.height(); ++y) {
        const double top = y * sy;
        const double bottom = top + sy;
        for (int x = 0; x < target.width(); ++x) {
            const double left = x * sx;
            const double right = left + sx;
            double sum[3] = { 0, 0, 0 };
            for (int j = int(top); j < std::min(int(std::ceil(bottom)), source.height()); ++j) {
                const double wy = std::min(bottom, j + 1.0) - std::max(top, double(j));
                const auto* row = reinterpret_cast<const QRgb*>(source.constScanLine(j));
                for (int i = int(left); i < std::min(int(std::ceil(right)), source.width()); ++i) {
                    const double w = wy * (std::min(right, i + 1.0) - std::max(left, double(i)));
                    sum[0] += w * qRed(row[i]);
                    sum[1] += w * qGreen(row[i]);
                    sum[2] += w * qBlue(row[i]);
                }
            }
            const double area = sx * sy;
            result.setPixel(x, y,
                qRgb(int(std::lround(sum[0] / area)), int(std::lround(sum[1] / area)),
                    int(std::lround(sum[2] / area))));
        }
    }
    return result;
}

QImage areaScaled(const QImage& picture, QSize target)
{
    const QImage source = picture.convertToFormat(QImage::Format_RGB32);
    QImage result(target, QImage::Format_RGB32);
    AreaScaler scaler;
    scaler.scale(source.constBits(), source.width(), source.height(), source.bytesPerLine(),
        result.bits(), target.width(), target.height(), result.bytesPerLine());
    return result;
}

int maxChannelDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 255;
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({ worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)) });
        }
    return worst;
}

double psnr(const QImage& a, const QImage& b)
{
    double squares = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int d[3] = { qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q) };
            squares += d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
        }
    const double meanSquare = squares / (3.0 * a.width() * a.height());
    return meanSquare == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / meanSquare);
}

double meanChannelDifference(const QImage& a, const QImage& b, const QRect& area)
{
    double total = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                + std::abs(qBlue(p) - qBlue(q));
        }
    return total / (3.0 * area.width() * area.height());
}

bool colorsNear(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QRgb averageColor(const QImage& image, const QRect& area)
{
    double sum[3] = { 0, 0, 0 };
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            sum[0] += qRed(p);
            sum[1] += qGreen(p);
            sum[2] += qBlue(p);
        }
    const double n = double(area.width()) * area.height();
    return qRgb(
        int(std::lround(sum[0] / n)), int(std::lround(sum[1] / n)), int(std::lround(sum[2] / n)));
}

QImage imageOfBmpFile(const QByteArray& file)
{
    const auto pixels = BmpImage::parse(
        reinterpret_cast<const std::uint8_t*>(file.constData()), std::size_t(file.size()));
    if (!pixels)
        return {};
    QImage image(pixels->width, pixels->height, QImage::Format_RGB32);
    for (int y = 0; y < pixels->height; ++y) {
        const int row = pixels->bottomUp ? pixels->height - 1 - y : y;
        const std::uint8_t* in = pixels->firstRow + std::size_t(row) * pixels->stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < pixels->width; ++x, in += pixels->bytesPerPixel)
            out[x] = qRgb(in[2], in[1], in[0]);
    }
    return image;
}
