#include "text/TextFeed.h"

#include "frames/FrameStore.h"
#include "index/TextStore.h"
#include "platform/files/FileSystem.h"
#include "text/TextLog.h"
#include "text/TextPresence.h"

#include <algorithm>
#include <iterator>

TextFeed::TextFeed(TextStore& store, Options options)
    : m_store(store)
    , m_options(std::move(options))
    , m_reader(m_options.readerProgram, m_options.readerArguments, m_options.hangAfter)
    , m_schedule(m_options.readEvery, m_options.busyReadEvery, m_options.settleAfter)
    , m_spool(m_options.memoryBytes, m_options.spoolBytes)
    , m_cutter([this] { cut(); })
    , m_worker([this] { work(); })
{
}

TextFeed::~TextFeed()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_cutWake.notify_all();
    m_readWake.notify_all();
    // A read in progress ends with the reader, and no other starts.
    m_reader.abort();
    m_cutter.join();
    m_worker.join();
    // What still waits is dropped with the spool (saying so): the program is ending.
}

void TextFeed::recordingStarted(const QString& runDirectory)
{
    QString spoolDirectory;
    if (m_options.files
        && m_options.files->makeDirectory(FrameStore::indexDirectoryOf(runDirectory)))
        spoolDirectory = m_options.files->localPath(FrameStore::indexDirectoryOf(runDirectory));
    {
        const std::lock_guard lock(m_spoolMutex);
        m_spool.setDirectory(spoolDirectory);
    }
    {
        const std::lock_guard lock(m_mutex);
        m_recording = true;
        m_engineMissing = false;
        m_retryDelay = {};
        m_retryAt = {};
        if (runDirectory != m_runDirectory) {
            // Another run's index knows none of this screen's text: all of it is read for it.
            m_runDirectory = runDirectory;
            m_mirror.clear();
            m_lastCutFrame = 0;
            m_lastCutMs = 0;
            m_windows.clear();
        }
    }
    m_cutWake.notify_all();
    m_readWake.notify_all();
}

void TextFeed::recordingStopped()
{
    {
        const std::lock_guard lock(m_mutex);
        m_recording = false;
    }
    m_readWake.notify_all();
}

void TextFeed::pictureTaken(qint32 frame, qint64 capturedMs, const ScreenPixels& screen)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_engineMissing || screen.isNull())
            return;
        if (m_windows.empty() || m_windows.rbegin()->second != screen.activeWindow)
            m_windows[frame] = screen.activeWindow;
        const QSize before = m_mirror.size();
        if (before == QSize(screen.width, screen.height))
            m_schedule.plan(std::chrono::steady_clock::now(), m_plan);
        else
            m_plan.clear();
        const std::vector<QRect> changed = m_mirror.update(screen, m_plan);
        if (m_mirror.size() != before)
            m_schedule.reset(m_mirror.size());
        m_schedule.copied(screen.changed, m_plan, changed, frame, capturedMs);
        if (changed.empty())
            return;
    }
    m_cutWake.notify_all();
}

bool TextFeed::waitUntilRead(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(lock, timeout, [this] {
        return m_engineMissing
            || (!m_schedule.pending() && !m_cutting && m_waiting == 0 && !m_current && !m_reading);
    });
}

TextFeed::Counts TextFeed::counts() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

ScreenText TextFeed::screenText(const WaitingRegion& region) const
{
    ScreenText text;
    text.firstFrame = region.frame;
    text.capturedMs = region.capturedMs;
    text.content = m_lines.content();
    if (auto after = m_windows.upper_bound(region.frame); after != m_windows.begin()) {
        const ActiveWindow& window = std::prev(after)->second;
        text.app = window.app;
        text.windowTitle = window.title;
    }
    const QSize screenSize = region.screenSize;
    const QSize frameSize = m_options.frameSize.isEmpty() ? screenSize : m_options.frameSize;
    const double sx = double(frameSize.width()) / screenSize.width();
    const double sy = double(frameSize.height()) / screenSize.height();
    text.words = m_lines.words();
    for (TextWord& word : text.words) {
        const QRect& box = word.box;
        word.box = QRect(QPoint(int(box.left() * sx), int(box.top() * sy)),
            QPoint(int((box.right() + 1) * sx) - 1, int((box.bottom() + 1) * sy) - 1));
    }
    return text;
}

// Cuts what is due out of the mirror, tests and compresses it and queues it, oldest change first;
// the recorder's thread waits for no more than the crop.
void TextFeed::cut()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (m_engineMissing || m_spoolFull || !m_schedule.pending()) {
            m_idle.notify_all();
            m_cutWake.wait(lock);
            continue;
        }
        const Clock::time_point now = Clock::now();
        if (const auto next = m_schedule.nextDue(); next && *next > now) {
            m_cutWake.wait_until(lock, *next);
            continue;
        }
        std::vector<ReadSchedule::Due> due = m_schedule.takeDue(now);
        const QRect screen(QPoint(0, 0), m_mirror.size());
        // Each part widened to the whole lines it touches; parts that then overlap are read as
        // one, so that a line is read once, not once for each part of it that changed.
        for (ReadSchedule::Due& part : due)
            part.area = m_lines.regionToRead(part.area, screen);
        for (std::size_t i = 0; i < due.size(); ++i)
            for (std::size_t j = i + 1; j < due.size(); ++j)
                if (due[i].area.intersects(due[j].area)) {
                    due[i].area = m_lines.regionToRead(due[i].area | due[j].area, screen);
                    if (due[j].frame > due[i].frame) {
                        due[i].frame = due[j].frame;
                        due[i].capturedMs = due[j].capturedMs;
                    }
                    due.erase(due.begin() + std::ptrdiff_t(j));
                    j = i; // what i covers now may touch parts passed before
                }
        std::stable_sort(
            due.begin(), due.end(), [](const ReadSchedule::Due& a, const ReadSchedule::Due& b) {
                return a.frame < b.frame;
            });
        std::vector<std::pair<WaitingRegion, GreyPicture>> cuts;
        for (const ReadSchedule::Due& part : due) {
            WaitingRegion region;
            region.runDirectory = m_runDirectory;
            region.screenSize = screen.size();
            region.area = part.area;
            // Stretches are stored in the order of their frames.
            region.frame = std::max(part.frame, m_lastCutFrame);
            region.capturedMs = std::max(part.capturedMs, m_lastCutMs);
            m_lastCutFrame = region.frame;
            m_lastCutMs = region.capturedMs;
            GreyPicture picture = m_mirror.crop(region.area);
            cuts.emplace_back(std::move(region), std::move(picture));
        }
        m_cutting = true;
        lock.unlock();

        std::size_t queued = 0;
        int withoutText = 0;
        for (auto& [region, picture] : cuts) {
            region.mayHoldText = TextPresence::mayHoldText(picture);
            if (region.mayHoldText)
                region.packed = qCompress(picture.pixels, 1);
            else
                ++withoutText;
            const std::lock_guard spoolLock(m_spoolMutex);
            if (!m_spool.push(region))
                break;
            ++queued;
        }
        qint64 spoolBytes = 0;
        qint64 spoolBound = 0;
        int waiting = 0;
        int merged = 0;
        {
            const std::lock_guard spoolLock(m_spoolMutex);
            spoolBytes = m_spool.peakFileBytes();
            spoolBound = m_spool.fileBound();
            // Fewer than were queued where the spool merged the oldest to make room.
            waiting = m_spool.size();
            merged = m_spool.merged();
        }

        lock.lock();
        m_cutting = false;
        m_waiting = waiting;
        m_counts.cut += int(queued);
        m_counts.merged = merged;
        m_counts.withoutText += withoutText;
        m_counts.mostWaiting = std::max(m_counts.mostWaiting, m_waiting);
        m_counts.mostSpoolBytes = std::max(m_counts.mostSpoolBytes, spoolBytes);
        m_counts.spoolBound = spoolBound;
        if (queued < cuts.size()) {
            // No room, even with the oldest pictures of each place merged: what was not queued
            // waits in the mirror, where newer pictures of the same places take its place, until
            // the reader has made room.
            for (std::size_t i = queued; i < due.size(); ++i)
                m_schedule.changed(due[i].area, due[i].frame, due[i].capturedMs);
            m_spoolFull = true;
            qCWarning(lcText) << "the text reader is" << m_waiting
                              << "regions behind and its spool is full: newer pictures of a place "
                                 "take the place of older ones until it catches up";
        }
        if (queued > 0)
            m_readWake.notify_all();
    }
}

void TextFeed::work()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        if (!m_current && m_waiting > 0 && !m_engineMissing) {
            lock.unlock();
            std::optional<WaitingRegion> next;
            int left = 0;
            {
                const std::lock_guard spoolLock(m_spoolMutex);
                next = m_spool.pop();
                left = m_spool.size();
            }
            lock.lock();
            m_waiting = left;
            if (m_spoolFull) {
                m_spoolFull = false;
                m_cutWake.notify_all();
            }
            m_current = std::move(next);
            continue;
        }
        if (!m_current || m_engineMissing) {
            m_idle.notify_all();
            if (!m_recording && m_reader.pid() != 0) {
                // Nothing to read and no recording: the reader's memory goes back.
                lock.unlock();
                m_reader.stop();
                lock.lock();
                continue;
            }
            m_readWake.wait(lock);
            continue;
        }
        if (Clock::now() < m_retryAt) {
            m_readWake.wait_until(lock, m_retryAt);
            continue;
        }
        const WaitingRegion region = *m_current;
        m_reading = true;
        const quint32 id = ++m_requests;
        lock.unlock();

        ReadReply reply;
        ReaderProcess::Outcome outcome = ReaderProcess::Outcome::Answered;
        qint64 pixels = 0;
        std::optional<QList<TextWord>> known;
        if (region.mayHoldText)
            known = m_recent.find(region.area.size(), region.packed, region.area.topLeft());
        if (known) {
            reply.words = std::move(*known);
        } else if (region.mayHoldText) {
            ReadRequest request;
            request.id = id;
            request.origin = region.area.topLeft();
            request.picture.width = region.area.width();
            request.picture.height = region.area.height();
            request.picture.pixels = qUncompress(region.packed);
            pixels = qint64(request.picture.width) * request.picture.height;
            if (request.picture.pixels.size() == pixels)
                outcome = m_reader.read(request, reply);
            else
                qCDebug(lcText) << "a region waiting for the reader did not unpack: read as empty";
            if (outcome == ReaderProcess::Outcome::Answered)
                m_recent.remember(
                    region.area.size(), region.packed, region.area.topLeft(), reply.words);
        }

        lock.lock();
        if (outcome == ReaderProcess::Outcome::Answered) {
            m_retryDelay = {};
            if (known) {
                ++m_counts.readBefore;
            } else if (region.mayHoldText) {
                ++m_counts.reads;
                m_counts.pixelsRead += pixels;
            }
            if (region.runDirectory != m_linesRun || region.screenSize != m_linesSize) {
                m_lines.clear();
                m_linesRun = region.runDirectory;
                m_linesSize = region.screenSize;
            }
            m_lines.replace(region.area, reply.words);
            const ScreenText text = screenText(region);
            // Stretches are stored in the order of their frames: what the windows were before
            // this one's is wanted no more.
            if (auto after = m_windows.upper_bound(region.frame); after != m_windows.begin())
                m_windows.erase(m_windows.begin(), std::prev(after));
            m_current.reset();
            lock.unlock();
            m_store.recordText(region.runDirectory, text);
            lock.lock();
        } else {
            ++m_counts.failures;
            // The same region again, once the reader is back.
            retryLater(outcome);
        }
        m_reading = false;
    }
    m_idle.notify_all();
}

void TextFeed::retryLater(ReaderProcess::Outcome outcome)
{
    if (outcome == ReaderProcess::Outcome::EngineMissing) {
        m_engineMissing = true;
        m_current.reset();
        m_waiting = 0;
        m_schedule.reset(m_mirror.size());
        {
            const std::lock_guard spoolLock(m_spoolMutex);
            m_spool.clear();
        }
        m_spoolFull = false;
    }
    m_retryDelay = m_retryDelay.count() == 0 ? m_options.firstRetry
                                             : std::min(m_retryDelay * 2, m_options.lastRetry);
    m_retryAt = std::chrono::steady_clock::now() + m_retryDelay;
    qCDebug(lcText) << "reading again in" << m_retryDelay.count() << "ms";
}
