#pragma once

#include "index/TextSearch.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

// Runs the player's searches on a thread of its own, so that the window answers while one reads
// the indexes: a page of results, then, where asked, the count of them all and the places of every
// result of the run shown, in one pass over the runs' indexes. Each answer comes
// back on the thread that made the worker, with the generation of the query it answers; a query
// overtaken by a newer generation before it starts is dropped, and the panel drops an answer that
// comes after a newer query.
class SearchWorker : public QObject {
    Q_OBJECT

public:
    // search is used on the worker's thread alone from then on.
    explicit SearchWorker(TextSearch& search, QObject* parent = nullptr);
    // Waits for a search under way.
    ~SearchWorker() override;
    SearchWorker(const SearchWorker&) = delete;
    SearchWorker& operator=(const SearchWorker&) = delete;

    // A page of limit results of query, after `after` (none: from the newest), then with count
    // the number of them all and the places of those of the run in runDirectory; anything asked
    // before of an older generation is not started.
    void request(quint64 generation, const QString& query, const std::optional<TextHit>& after,
        int limit, bool count, const QString& runDirectory = {});
    // The places of every result of query in the run in runDirectory (another run shown).
    void requestPlaces(quint64 generation, const QString& query, const QString& runDirectory);

signals:
    void pageFound(quint64 generation, const TextSearchResult& result, bool appended);
    void counted(quint64 generation, qsizetype results);
    void placesFound(quint64 generation, const QString& runDirectory, const QList<TextHit>& places);

private:
    bool stale(quint64 generation) const { return generation != m_latest.load(); }

    TextSearch& m_search;
    QThread m_thread;
    // Lives on m_thread: what is queued to it runs there.
    QObject* m_context;
    std::atomic<quint64> m_latest { 0 };
};
