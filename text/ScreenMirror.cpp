#include "text/ScreenMirror.h"

#include <algorithm>
#include <cstring>

namespace {

// ITU-R BT.601 luma in 256ths: grey as text looks on the screen. In 16 bits (the sum is at most
// 65,280) and without a branch, so that the compiler converts several pixels at once.
inline void toGrey(const std::uint8_t* bgrx, int count, std::uint8_t* grey)
{
    for (int x = 0; x < count; ++x) {
        const std::uint16_t blue = bgrx[4 * x];
        const std::uint16_t green = bgrx[4 * x + 1];
        const std::uint16_t red = bgrx[4 * x + 2];
        grey[x] = std::uint8_t(std::uint16_t(std::uint16_t(29 * blue) + std::uint16_t(150 * green)
                                   + std::uint16_t(77 * red))
            >> 8);
    }
}

} // namespace

std::vector<QRect> ScreenMirror::update(
    const ScreenPixels& screen, const std::vector<TileCopy>& plan)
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
    const QRect screenArea(0, 0, m_width, m_height);
    const int columns = (m_width + kTileWidth - 1) / kTileWidth;
    const int rows = (m_height + kTileHeight - 1) / kTileHeight;
    const bool planned = plan.size() == std::size_t(columns) * std::size_t(rows);
    const auto copy = [&](int row, int column) {
        return planned ? plan[std::size_t(row) * std::size_t(columns) + std::size_t(column)]
                       : TileCopy::WhereReported;
    };
    std::uint8_t grey[kTileWidth];
    std::vector<QRect> boxes; // what differs in each tile of the tile row being compared
    // Compares area, in the tiles whose copy is as wanted, and copies what differs.
    const auto compare = [&](const QRect& area, TileCopy wanted) {
        if (area.isEmpty())
            return;
        const int firstColumn = area.left() / kTileWidth;
        const int lastColumn = area.right() / kTileWidth;
        const int tiles = lastColumn - firstColumn + 1;
        boxes.assign(std::size_t(tiles), QRect());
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
                if (copy(y / kTileHeight, column) != wanted)
                    continue;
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
                const int differing = last - first + 1;
                std::memcpy(out + left + first, grey + first, std::size_t(differing));
                const int tile = column - firstColumn;
                boxes[std::size_t(tile)] |= QRect(left + first, y, last - first + 1, 1);
            }
        }
        flush();
    };
    if (screen.changedPartCount > 0)
        for (int i = 0; i < std::min(screen.changedPartCount, ScreenPixels::kMaxChangedParts); ++i)
            compare(screen.changedParts[std::size_t(i)]
                        .intersected(screen.changed)
                        .intersected(screenArea),
                TileCopy::WhereReported);
    else if (const QRect area = screen.changed.intersected(screenArea); !area.isEmpty())
        compare(area, TileCopy::WhereReported);
    if (planned)
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
                if (copy(row, column) == TileCopy::Whole)
                    compare(QRect(column * kTileWidth, row * kTileHeight, kTileWidth, kTileHeight)
                                .intersected(screenArea),
                        TileCopy::Whole);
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
