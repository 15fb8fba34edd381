/*
 * Runs text searches on a thread of its own. request and requestPlaces store the newest generation
 * in an atomic and queue a job to m_context, which lives on m_thread. Each job checks that its
 * generation is still the newest before it starts and before any second pass. Results are posted
 * back through queued calls on this object, so the signals are emitted on the thread where the
 * worker lives. m_search is only called from these jobs, so it is only used on m_thread.
 */
#include "player/SearchWorker.h"

SearchWorker::SearchWorker(TextSearch& search, QObject* parent)
    : QObject(parent)
    , m_search(search)
    , m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("search"));
    // m_context is made with no parent because Qt can only move an object to another thread if it
    // has none. Functors queued to it run on m_thread.
    m_context->moveToThread(&m_thread);
    m_thread.start(QThread::LowPriority);
}

SearchWorker::~SearchWorker()
{
    // A job that has not started sees its generation differ from 0 and returns without searching,
    // so wait only waits for the job already under way.
    m_latest = 0;
    m_thread.quit();
    m_thread.wait();
    // Deleted only after the thread has stopped, so no event of it can still be running.
    delete m_context;
}

void SearchWorker::request(quint64 generation, const QString& query,
    const std::optional<TextHit>& after, int limit, bool count, const QString& runDirectory)
{
    m_latest = generation;
    QMetaObject::invokeMethod(
        m_context,
        [this, generation, query, after, limit, count, runDirectory]() {
            // Suppose generations 5 and 6 are queued before 5 starts: job 5 reads m_latest as 6
            // and returns without touching the indexes.
            if (stale(generation))
                return;
            const TextSearchResult page
                = m_search.searchPage(query, after ? &*after : nullptr, limit);
            // Back on the thread that made the worker, where this object lives.
            QMetaObject::invokeMethod(
                this,
                [this, generation, page, after]() {
                    // appended is true when the page continues after an earlier hit instead of
                    // starting from the newest.
                    emit pageFound(generation, page, after.has_value());
                },
                Qt::QueuedConnection);
            // Counting is a second pass over the indexes, so a query overtaken while its page was
            // found skips it.
            if (!count || stale(generation))
                return;
            qsizetype results = 0;
            const QList<TextHit> places = m_search.placesInRun(query, runDirectory, &results);
            QMetaObject::invokeMethod(
                this,
                [this, generation, results, runDirectory, places]() {
                    emit counted(generation, results);
                    emit placesFound(generation, runDirectory, places);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void SearchWorker::requestPlaces(
    quint64 generation, const QString& query, const QString& runDirectory)
{
    m_latest = generation;
    QMetaObject::invokeMethod(
        m_context,
        [this, generation, query, runDirectory]() {
            if (stale(generation))
                return;
            const QList<TextHit> places = m_search.placesInRun(query, runDirectory);
            QMetaObject::invokeMethod(
                this,
                [this, generation, runDirectory, places]() {
                    emit placesFound(generation, runDirectory, places);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
