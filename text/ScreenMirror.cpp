#include "text/ScreenMirror.h"

#include <algorithm>
#include <cstring>

namespace {

// ITU-R BT.601 luma in 256ths: grey as text looks on the screen. Whole pixels as 32-bit words
// and no branch, so that the compiler converts several at once.
inline void toGrey(const std::uint8_t* bgrx, int count, std::uint8_t* grey)
{
    for (int x = 0; x < count; ++x) {
        std::uint32_t pixel;
        std::memcpy(&pixel, bgrx + 4 * x, 4);
        const std::uint32_t blue = pixel & 0xffu;
        const std::uint32_t green = (pixel >> 8) & 0xffu;
        const std::uint32_t red = (pixel >> 16) & 0xffu;
        grey[x] = std::uint8_t((29u * blue + 150u * green + 77u * red) >> 8);
    }
}

} // namespace

std::vector<QRect> ScreenMirror::update(const ScreenPixels& screen)
{
    std::vector<QRect> changed;
    if (screen.isNull())
        return changed;
    if (screen.width != m_width || screen.height != m_height) {
        m_width = screen.width;
        m_height = screen.height;
        m_grey.assign(std::size_t(m_width) * std::size_t(m_height), 0);
        // Everything is new, black included.
        for (int y = 0; y < m_height; ++y)
            toGrey(screen.pixels + screen.stride * y, m_width,
                m_grey.data() + std::size_t(m_width) * std::size_t(y));
        for (int top = 0; top < m_height; top += kTileHeight)
            for (int left = 0; left < m_width; left += kTileWidth)
                changed.push_back(QRect(left, top, kTileWidth, kTileHeight)
                                      .intersected(QRect(0, 0, m_width, m_height)));
        return changed;
    }
    const QRect area = screen.changed.intersected(QRect(0, 0, m_width, m_height));
    if (area.isEmpty())
        return changed;
    const int firstColumn = area.left() / kTileWidth;
    const int lastColumn = area.right() / kTileWidth;
    // The box of what differs in each tile of the tile row being compared.
    std::vector<QRect> boxes(std::size_t(lastColumn - firstColumn + 1));
    std::uint8_t grey[kTileWidth];
    const auto flush = [&] {
        for (QRect& box : boxes)
            if (!box.isNull()) {
                changed.push_back(box);
                box = {};
            }
    };
    for (int y = area.top(); y <= area.bottom(); ++y) {
        if (y != area.top() && y % kTileHeight == 0)
            flush();
        const std::uint8_t* in = screen.pixels + screen.stride * y;
        std::uint8_t* out = m_grey.data() + std::size_t(m_width) * std::size_t(y);
        for (int column = firstColumn; column <= lastColumn; ++column) {
            const int left = std::max(area.left(), column * kTileWidth);
            const int right = std::min(area.right(), column * kTileWidth + kTileWidth - 1);
            const int count = right - left + 1;
            toGrey(in + 4 * left, count, grey);
            if (std::memcmp(grey, out + left, std::size_t(count)) == 0)
                continue;
            int first = 0;
            while (grey[first] == out[left + first])
                ++first;
            int last = count - 1;
            while (grey[last] == out[left + last])
                --last;
            std::memcpy(out + left + first, grey + first, std::size_t(last - first + 1));
            QRect& box = boxes[std::size_t(column - firstColumn)];
            box |= QRect(left + first, y, last - first + 1, 1);
        }
    }
    flush();
    return changed;
}

GreyPicture ScreenMirror::crop(const QRect& area) const
{
    const QRect inside = area.intersected(QRect(0, 0, m_width, m_height));
    GreyPicture picture;
    if (inside.isEmpty())
        return picture;
    picture.width = inside.width();
    picture.height = inside.height();
    picture.pixels.resize(qsizetype(picture.width) * picture.height);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(picture.pixels.data() + qsizetype(y) * picture.width,
            m_grey.data() + std::size_t(m_width) * std::size_t(inside.top() + y) + inside.left(),
            std::size_t(picture.width));
    return picture;
}

void ScreenMirror::clear()
{
    m_width = m_height = 0;
    std::vector<std::uint8_t>().swap(m_grey);
}
