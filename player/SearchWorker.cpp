#include "player/SearchWorker.h"

SearchWorker::SearchWorker(TextSearch& search, QObject* parent)
    : QObject(parent)
    , m_search(search)
    , m_context(new QObject)
{
    m_thread.setObjectName(QStringLiteral("search"));
    m_context->moveToThread(&m_thread);
    m_thread.start(QThread::LowPriority);
}

SearchWorker::~SearchWorker()
{
    m_latest = 0;
    m_thread.quit();
    m_thread.wait();
    delete m_context;
}

void SearchWorker::request(quint64 generation, const QString& query,
    const std::optional<TextHit>& after, int limit, bool count)
{
    m_latest = generation;
    QMetaObject::invokeMethod(
        m_context,
        [this, generation, query, after, limit, count]() {
            if (stale(generation))
                return;
            const TextSearchResult page
                = m_search.searchPage(query, after ? &*after : nullptr, limit);
            // Back on the thread that made the worker, where this object lives.
            QMetaObject::invokeMethod(
                this,
                [this, generation, page, after]() {
                    emit pageFound(generation, page, after.has_value());
                },
                Qt::QueuedConnection);
            if (!count || stale(generation))
                return;
            const qsizetype results = m_search.count(query);
            QMetaObject::invokeMethod(
                this, [this, generation, results]() { emit counted(generation, results); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}
