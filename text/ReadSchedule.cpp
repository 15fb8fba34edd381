/*
 * Keeps a grid of tiles over the screen, each holding the union of what changed in it since its
 * last read, the newest frame and capture time of those changes, how often it changed, and when it
 * may next be read. reset() sizes the grid, and until it is called changed() does nothing.
 * changed() and copied() fill tiles in as the mirror reports them, and plan() tells the mirror,
 * tile by tile, what to copy of the next picture. takeDue() joins touching changed tiles into
 * groups, hands out the groups whose every tile is due, and clears those tiles while setting their
 * next pacing.
 */
#include "text/ReadSchedule.h"

#include <algorithm>

ReadSchedule::ReadSchedule(std::chrono::milliseconds every, std::chrono::milliseconds busyEvery,
    std::chrono::milliseconds settle)
    : m_every(every)
    , m_busyEvery(busyEvery)
    , m_settle(settle)
{
}

ReadSchedule::Clock::time_point ReadSchedule::dueAt(const Tile& tile) const
{
    // A busy tile (a video) never settles: it is read when its pause is over, and left out of the
    // mirror until then.
    if (tile.busyReads >= 2)
        return tile.readAfter;
    // Not busy: due at the later of readAfter and the earlier of settling and busyEvery after the
    // first change; with settle 500 ms and busyEvery 5 s, changes at 0 and 300 ms give min(800,
    // 5000) = 800 ms, and a readAfter of 1000 ms makes it 1000 ms.
    return std::max(
        tile.readAfter, std::min(tile.changedAt + m_settle, tile.firstChangedAt + m_busyEvery));
}

void ReadSchedule::reset(QSize size)
{
    // Rounded up so a partial tile at the right or bottom edge still counts: with tiles 256 wide,
    // 1000 px gives (1000 + 255) / 256 = 4 columns.
    m_columns = (size.width() + ScreenMirror::kTileWidth - 1) / ScreenMirror::kTileWidth;
    m_rows = (size.height() + ScreenMirror::kTileHeight - 1) / ScreenMirror::kTileHeight;
    // Every tile goes back to its defaults, unchanged and with no pacing; a negative size gives no
    // tiles.
    m_tiles.assign(std::size_t(std::max(0, m_columns * m_rows)), Tile {});
}

void ReadSchedule::changed(const QRect& box, qint32 frame, qint64 capturedMs)
{
    if (box.isEmpty() || m_tiles.empty())
        return;
    const int firstColumn = std::max(0, box.left() / ScreenMirror::kTileWidth);
    // QRect's right() and bottom() are inclusive, so a box ending exactly at a tile edge does not
    // reach into the next tile; the clamps keep a box running off the screen within the grid.
    const int lastColumn = std::min(m_columns - 1, box.right() / ScreenMirror::kTileWidth);
    const int firstRow = std::max(0, box.top() / ScreenMirror::kTileHeight);
    const int lastRow = std::min(m_rows - 1, box.bottom() / ScreenMirror::kTileHeight);
    const Clock::time_point now = Clock::now();
    for (int row = firstRow; row <= lastRow; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column) {
            Tile& tile = m_tiles[std::size_t(row) * std::size_t(m_columns) + std::size_t(column)];
            const QRect tileArea(column * ScreenMirror::kTileWidth, row * ScreenMirror::kTileHeight,
                ScreenMirror::kTileWidth, ScreenMirror::kTileHeight);
            // Only the first change since the last read starts the busyEvery limit in dueAt.
            if (tile.changed.isNull())
                tile.firstChangedAt = now;
            tile.changedAt = now;
            // Only the part of box inside this tile is kept, so a group's union in takeDue is the
            // changed area and no more.
            tile.changed |= box & tileArea;
            // The newest frame wins, with its own capture time, however the calls arrive.
            tile.frame = std::max(tile.frame, frame);
            tile.capturedMs = std::max(tile.capturedMs, capturedMs);
            ++tile.changes;
        }
}

void ReadSchedule::plan(Clock::time_point now, std::vector<ScreenMirror::TileCopy>& plan) const
{
    // One entry per tile, in the same row-major order as m_tiles.
    plan.resize(m_tiles.size());
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        const Tile& tile = m_tiles[i];
        // A busy tile that is due again, and was left out, gets Whole, since the left-out test
        // comes second.
        if (tile.busyReads >= 2 && now < tile.readAfter)
            plan[i] = ScreenMirror::TileCopy::Nothing;
        else if (tile.leftOut)
            plan[i] = ScreenMirror::TileCopy::Whole;
        else
            plan[i] = ScreenMirror::TileCopy::WhereReported;
    }
}

void ReadSchedule::copied(const QRect& reported, const std::vector<ScreenMirror::TileCopy>& plan,
    const std::vector<QRect>& changed, qint32 frame, qint64 capturedMs)
{
    // An empty or mis-sized plan still records the changes, but no tile's left-out state is
    // touched.
    const bool planned = plan.size() == m_tiles.size();
    const auto tileArea = [this](std::size_t i) {
        return QRect(int(i) % m_columns * ScreenMirror::kTileWidth,
            int(i) / m_columns * ScreenMirror::kTileHeight, ScreenMirror::kTileWidth,
            ScreenMirror::kTileHeight);
    };
    // The tile under a box's top-left corner decides which frame the box is stamped with;
    // changed() then spreads it over every tile it touches.
    for (const QRect& box : changed) {
        const std::size_t i
            = std::size_t(box.top() / ScreenMirror::kTileHeight) * std::size_t(m_columns)
            + std::size_t(box.left() / ScreenMirror::kTileWidth);
        // A tile copied whole that this grab did not report changed when it was left out last.
        if (planned && i < m_tiles.size() && plan[i] == ScreenMirror::TileCopy::Whole
            && !reported.intersects(tileArea(i)))
            this->changed(box, m_tiles[i].leftOutFrame, m_tiles[i].leftOutMs);
        else
            this->changed(box, frame, capturedMs);
    }
    if (!planned)
        return;
    for (std::size_t i = 0; i < m_tiles.size(); ++i) {
        Tile& tile = m_tiles[i];
        // Copied whole, the tile's earlier skipped change has now reached the mirror.
        if (plan[i] == ScreenMirror::TileCopy::Whole) {
            tile.leftOut = false;
        } else if (plan[i] == ScreenMirror::TileCopy::Nothing && reported.intersects(tileArea(i))) {
            tile.leftOut = true;
            tile.leftOutFrame = frame;
            tile.leftOutMs = capturedMs;
            // Still changing: busy at its next read.
            ++tile.changes;
        }
    }
}

// Depth-first flood fill over changed tiles with four neighbours; the row and column tests stop
// at-1 and at+1 from wrapping to the other end of a row.
std::vector<std::vector<int>> ReadSchedule::changedGroups() const
{
    std::vector<std::vector<int>> groups;
    std::vector<bool> seen(m_tiles.size(), false);
    std::vector<int> stack;
    for (int start = 0; start < int(m_tiles.size()); ++start) {
        if (seen[std::size_t(start)] || m_tiles[std::size_t(start)].changed.isNull())
            continue;
        std::vector<int> group;
        stack.assign(1, start);
        // Marked when pushed rather than when popped, so no tile enters the stack twice or falls
        // into two groups.
        seen[std::size_t(start)] = true;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            group.push_back(at);
            const int row = at / m_columns;
            const int column = at % m_columns;
            for (const int next : { column > 0 ? at - 1 : -1, column + 1 < m_columns ? at + 1 : -1,
                     row > 0 ? at - m_columns : -1, row + 1 < m_rows ? at + m_columns : -1 }) {
                if (next < 0 || seen[std::size_t(next)]
                    || m_tiles[std::size_t(next)].changed.isNull())
                    continue;
                seen[std::size_t(next)] = true;
                stack.push_back(next);
            }
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

ReadSchedule::Clock::time_point ReadSchedule::dueAt(const std::vector<int>& group) const
{
    // A group is due only when its last tile is; groups are never empty, so the default start
    // never survives.
    Clock::time_point due {};
    for (const int at : group)
        due = std::max(due, dueAt(m_tiles[std::size_t(at)]));
    return due;
}

std::vector<ReadSchedule::Due> ReadSchedule::takeDue(Clock::time_point now)
{
    std::vector<Due> due;
    for (const std::vector<int>& group : changedGroups()) {
        if (dueAt(group) > now)
            continue;
        Due area;
        for (const int at : group) {
            Tile& tile = m_tiles[std::size_t(at)];
            area.area |= tile.changed;
            // On equal frames the later tile's capture time is taken.
            if (tile.frame >= area.frame) {
                area.frame = tile.frame;
                area.capturedMs = tile.capturedMs;
            }
            // Two or more changes since the last read count as a busy read; two busy reads in a
            // row pace the tile by busyEvery, and any calm read sets the count back to 0.
            tile.busyReads = tile.changes >= kBusyChanges ? tile.busyReads + 1 : 0;
            tile.readAfter = now + (tile.busyReads >= 2 ? m_busyEvery : m_every);
            tile.changed = {};
            tile.changes = 0;
        }
        due.push_back(area);
    }
    return due;
}

std::optional<ReadSchedule::Clock::time_point> ReadSchedule::nextDue() const
{
    std::optional<Clock::time_point> next;
    for (const std::vector<int>& group : changedGroups())
        if (const Clock::time_point due = dueAt(group); !next || due < *next)
            next = due;
    return next;
}

bool ReadSchedule::pending() const
{
    return std::any_of(
        m_tiles.begin(), m_tiles.end(), [](const Tile& tile) { return !tile.changed.isNull(); });
}
