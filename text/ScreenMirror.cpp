#include "text/ScreenMirror.h"

#include <algorithm>
#include <cstring>

namespace {

// ITU-R BT.601 luma in eighths of a percent: grey as text looks on the screen.
inline std::uint8_t greyOf(const std::uint8_t* bgrx)
{
    return std::uint8_t((29u * bgrx[0] + 150u * bgrx[1] + 77u * bgrx[2]) >> 8);
}

} // namespace

QRect ScreenMirror::update(const ScreenPixels& screen)
{
    if (screen.isNull())
        return {};
    QRect area = screen.changed;
    if (screen.width != m_width || screen.height != m_height) {
        m_width = screen.width;
        m_height = screen.height;
        m_grey.assign(std::size_t(m_width) * std::size_t(m_height), 0);
        area = QRect(0, 0, m_width, m_height);
        // Everything is new, black included.
        for (int y = 0; y < m_height; ++y) {
            const std::uint8_t* in = screen.pixels + screen.stride * y;
            std::uint8_t* out = m_grey.data() + std::size_t(m_width) * std::size_t(y);
            for (int x = 0; x < m_width; ++x)
                out[x] = greyOf(in + 4 * x);
        }
        return area;
    }
    area = area.intersected(QRect(0, 0, m_width, m_height));
    int left = m_width;
    int right = -1;
    int top = m_height;
    int bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const std::uint8_t* in = screen.pixels + screen.stride * y + 4 * area.left();
        std::uint8_t* out = m_grey.data() + std::size_t(m_width) * std::size_t(y) + area.left();
        int first = -1;
        int last = -1;
        for (int x = 0; x < area.width(); ++x) {
            const std::uint8_t grey = greyOf(in + 4 * x);
            if (grey != out[x]) {
                if (first < 0)
                    first = x;
                last = x;
                out[x] = grey;
            }
        }
        if (first >= 0) {
            left = std::min(left, area.left() + first);
            right = std::max(right, area.left() + last);
            top = std::min(top, y);
            bottom = y;
        }
    }
    if (right < 0)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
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
