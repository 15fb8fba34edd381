#include "text/TextFeed.h"

#include "index/TextStore.h"
#include "text/TextLog.h"

#include <csignal>

TextFeed::TextFeed(TextStore& store, Options options)
    : m_store(store)
    , m_options(std::move(options))
    , m_reader(m_options.readerProgram, m_options.readerArguments, m_options.hangAfter)
    , m_worker([this] { work(); })
{
}

TextFeed::~TextFeed()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // A read in progress ends with the reader, and no other starts.
    m_reader.abort();
    m_worker.join();
}

void TextFeed::recordingStarted(const QString& runDirectory)
{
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
            m_lines.clear();
            m_changed = {};
            ++m_generation;
        }
    }
    m_wake.notify_all();
}

void TextFeed::recordingStopped()
{
    {
        const std::lock_guard lock(m_mutex);
        m_recording = false;
    }
    m_wake.notify_all();
}

void TextFeed::pictureTaken(qint32 frame, qint64 capturedMs, const ScreenPixels& screen)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_engineMissing || screen.isNull())
            return;
        const QSize before = m_mirror.size();
        const QRect changed = m_mirror.update(screen);
        if (m_mirror.size() != before) {
            m_lines.clear();
            ++m_generation;
        }
        if (changed.isEmpty())
            return;
        m_changed = m_changed.united(changed);
        m_frame = frame;
        m_capturedMs = capturedMs;
    }
    m_wake.notify_all();
}

bool TextFeed::waitUntilRead(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_idle.wait_for(
        lock, timeout, [this] { return m_engineMissing || (m_changed.isEmpty() && !m_reading); });
}

TextFeed::Counts TextFeed::counts() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

ScreenText TextFeed::screenText(qint32 frame, qint64 capturedMs, QSize screenSize) const
{
    ScreenText text;
    text.firstFrame = frame;
    text.capturedMs = capturedMs;
    text.content = m_lines.content();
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

void TextFeed::work()
{
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        const bool due = !m_changed.isEmpty() && !m_engineMissing && Clock::now() >= m_retryAt;
        if (!due) {
            m_idle.notify_all();
            if (!m_recording && m_reader.pid() != 0) {
                // Nothing to read and no recording: the reader's memory goes back.
                lock.unlock();
                m_reader.stop();
                lock.lock();
                continue;
            }
            if (!m_changed.isEmpty() && !m_engineMissing)
                m_wake.wait_until(lock, m_retryAt);
            else
                m_wake.wait(lock);
            continue;
        }
        const QSize screenSize = m_mirror.size();
        const QRect region = m_lines.regionToRead(m_changed, QRect(QPoint(0, 0), screenSize));
        ReadRequest request;
        request.id = ++m_requests;
        request.origin = region.topLeft();
        request.picture = m_mirror.crop(region);
        const qint32 frame = m_frame;
        const qint64 capturedMs = m_capturedMs;
        const int generation = m_generation;
        const QString runDirectory = m_runDirectory;
        m_changed = {};
        m_reading = true;
        lock.unlock();

        ReadReply reply;
        const ReaderProcess::Outcome outcome = m_reader.read(request, reply);

        lock.lock();
        if (outcome == ReaderProcess::Outcome::Answered) {
            m_retryDelay = {};
            ++m_counts.reads;
            m_counts.pixelsRead += qint64(request.picture.width) * request.picture.height;
            if (generation == m_generation) {
                m_lines.replace(region, reply.words);
                const ScreenText text = screenText(frame, capturedMs, screenSize);
                lock.unlock();
                m_store.recordText(runDirectory, text);
                lock.lock();
            }
        } else {
            ++m_counts.failures;
            // Read again, with whatever changed meanwhile, once the reader is back.
            if (generation == m_generation)
                m_changed = m_changed.united(region);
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
        m_changed = {};
    }
    m_retryDelay = m_retryDelay.count() == 0 ? m_options.firstRetry
                                             : std::min(m_retryDelay * 2, m_options.lastRetry);
    m_retryAt = std::chrono::steady_clock::now() + m_retryDelay;
    qCDebug(lcText) << "reading again in" << m_retryDelay.count() << "ms";
}
