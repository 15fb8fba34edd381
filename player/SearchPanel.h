#pragma once

#include "index/TextSearch.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <utility>

class HitOutlines;
class PlayerWindow;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QTimer;
class SearchWorker;
class SeekBar;
struct AppState;

// Finds moments of the recordings by the text they showed: a field laid over the top of the
// picture, below the control row, opened with "搜索文字…" (Ctrl+F) from the picture's context menu;
// the hits listed newest first, each gone to with Enter or a click. "下一处" (F3) and "上一处"
// (Shift+F3) step through them while the field is closed too. The hits of the run shown are
// marked on the position bar and their words outlined on the picture.
//
// The search runs on a thread of its own (SearchWorker): the first page of hits shows first, then
// how many there are in all, with the places of every hit of the run shown, which F3 and the marks
// cover whatever pages are listed; more pages are asked for when the list is scrolled to its end.
// An answer to a query that a newer one has replaced, or of a run no longer shown, is dropped.
class SearchPanel : public QWidget {
    Q_OBJECT

public:
    SearchPanel(PlayerWindow& player, AppState& state, SeekBar& bar, TextSearch& search);

    // The panel's top: below the control row (按钮1 reaches 32 px down), with a margin.
    static constexpr int kTop = 36;
    static constexpr int kMargin = 8;
    // How long typing rests before the search runs.
    static constexpr int kDebounceMs = 150;
    // Hits asked for at a time: more than the list shows.
    static constexpr int kPageSize = 100;

    QAction* searchAction() const { return m_searchAction; }
    QAction* nextAction() const { return m_nextAction; }
    QAction* previousAction() const { return m_previousAction; }
    HitOutlines* outlines() const { return m_outlines; }

    // Handlers, bound in the constructor; public so that tests can drive them.
    void openSearch();
    void closeSearch();
    // The text of the field searched, at the end of typing.
    void searchNow();
    // The hit at index of hits(): its run shown, paused at its first frame.
    void goToHit(int index);
    void goToListed();
    void nextHit();
    void previousHit();

    // The query searched last, and what it found, newest first.
    const QString& query() const { return m_query; }
    const QList<TextHit>& hits() const { return m_hits; }
    // The listed hit gone to last, or -1.
    int currentHit() const { return m_current; }
    // Where F3 and Shift+F3 stop, in their order: each a run's folder and first frame.
    QList<std::pair<QString, qint32>> stops() const;
    // Whether an answer to the query is still to come (a page, or the count of all).
    bool searching() const { return m_pageAsked || m_total < 0; }
    // Asks for the page after the hits listed, where there is one and none is asked for yet.
    void findMore();

    // What the list says of a hit: when, which run, which frames, and the line of text around
    // the words found.
    static QString hitText(const TextHit& hit, const QString& query);
    // What the status line says: listed hits found so far, total those in all (-1: not counted
    // yet), rebuilding as TextSearchResult has it.
    static QString statusText(qsizetype listed, qsizetype total, bool rebuilding);
    // At most kExcerptLength characters of line, around the first word of query in it.
    static QString excerpt(const QString& line, const QString& query);
    static constexpr int kExcerptLength = 60;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void followRunShown();
    void followFrameShown(qint32 frameNumber);
    void showPage(quint64 generation, const TextSearchResult& result, bool appended);
    void showCount(quint64 generation, qsizetype total);
    void showPlaces(quint64 generation, const QString& runDirectory, const QList<TextHit>& places);
    void orderStops();
    void goTo(const QString& runDirectory, qint32 frame);
    void showStatus();
    void markShownRun();
    void placeOverPicture();
    int stepFrom(int direction) const;
    void step(int direction);

    // A place F3 stops at: a result's run (folder) and frames, and its row in the list or -1.
    struct Stop {
        QString runDirectory;
        qint32 firstFrame = 0;
        qint32 lastFrame = 0;
        int listed = -1;
    };
    bool showing(const Stop& stop) const;

    PlayerWindow& m_player;
    AppState& m_state;
    SeekBar& m_bar;
    SearchWorker* m_worker;
    QLineEdit* m_field;
    QLabel* m_status;
    QListWidget* m_list;
    QTimer* m_debounce;
    HitOutlines* m_outlines;
    QAction* m_searchAction;
    QAction* m_nextAction;
    QAction* m_previousAction;
    QString m_query;
    QList<TextHit> m_hits;
    // Every hit of one run (m_placesRun, a path text; empty: none yet), by its frames alone.
    QList<TextHit> m_places;
    QString m_placesRun;
    // Where F3 steps: every hit of the run shown where its places are known, the listed ones of
    // the others; run by run as listed, each run's by frame.
    QList<Stop> m_stops;
    // The runs of the hits (path texts), as listed, then that of the places where not listed.
    QStringList m_runs;
    int m_current = -1;
    // The stop gone to last: its run (empty: none) and first frame.
    QString m_atRun;
    qint32 m_atFrame = 0;
    // Of the query searched last: answers of others are dropped.
    quint64 m_generation = 0;
    bool m_pageAsked = false;
    bool m_more = false;
    bool m_rebuilding = false;
    qsizetype m_total = 0;
    // Enter came before the first page: it goes to the first hit when the page comes.
    bool m_goWhenFound = false;
    // The frame of the run shown that was shown last (0: none yet).
    qint32 m_shownFrame = 0;
    QPointer<QWidget> m_focusBefore;
};
