/*
 * Lays a search overlay over the player window. Typing restarts a debounce timer; searchNow then
 * bumps m_generation and asks SearchWorker for a first page. The worker's pageFound, counted and
 * placesFound answers flow into showPage, showCount and showPlaces, and each is dropped unless its
 * generation is still current. The listed hits and the places of the shown run feed orderStops,
 * which builds the F3 stops, and markShownRun, which pushes marks to the SeekBar and outlines to
 * HitOutlines. goToHit, step and goTo move the player by showing a run, pausing, setting the bar
 * quietly and calling seekToBar.
 */
#include "player/SearchPanel.h"

#include "app/AppState.h"
#include "player/HitOutlines.h"
#include "player/PlayerWindow.h"
#include "player/SearchWorker.h"
#include "player/SeekBar.h"

#include <QAction>
#include <QDateTime>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>
#include <utility>

namespace {

qint32 lastFrameOf(qint32 firstFrame, qint32 lastFrame)
{
    // A stretch still being recorded has no last frame yet: it reaches to the end.
    return lastFrame >= firstFrame ? lastFrame : std::numeric_limits<qint32>::max();
}

} // namespace

SearchPanel::SearchPanel(PlayerWindow& player, AppState& state, SeekBar& bar, TextSearch& search)
    : QWidget(&player)
    , m_player(player)
    , m_state(state)
    , m_bar(bar)
    , m_worker(new SearchWorker(search, this))
    , m_field(new QLineEdit(this))
    , m_status(new QLabel(this))
    , m_list(new QListWidget(this))
    , m_debounce(new QTimer(this))
    , m_outlines(new HitOutlines(player))
    , m_searchAction(new QAction(QStringLiteral("搜索文字…"), &player))
    , m_nextAction(new QAction(QStringLiteral("下一处"), &player))
    , m_previousAction(new QAction(QStringLiteral("上一处"), &player))
{
    setObjectName(QStringLiteral("searchPanel"));
    // Opaque over the picture, so that the list stays readable.
    setAutoFillBackground(true);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(QStringLiteral("搜索录下的文字"));
    m_field->setClearButtonEnabled(true);
    m_status->setObjectName(QStringLiteral("searchStatus"));
    m_status->setWordWrap(true);
    m_status->hide();
    m_list->setObjectName(QStringLiteral("searchResults"));
    m_list->setTextElideMode(Qt::ElideRight);
    m_list->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(4);
    layout->addWidget(m_field);
    layout->addWidget(m_status);
    layout->addWidget(m_list);
    // The panel starts hidden, and raise puts it above the picture's other children.
    // placeOverPicture sizes it now, before any Resize of the player reaches the filter.
    setVisible(false);
    raise();
    placeOverPicture();

    // The timer is single-shot, and each textChanged restarts it, so searchNow runs once,
    // kDebounceMs after the last keystroke.
    m_debounce->setSingleShot(true);
    m_debounce->setInterval(kDebounceMs);

    auto* separator = new QAction(&player);
    separator->setSeparator(true);
    m_searchAction->setObjectName(QStringLiteral("searchText"));
    m_searchAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    m_nextAction->setObjectName(QStringLiteral("nextHit"));
    m_nextAction->setShortcut(QKeySequence(Qt::Key_F3));
    // Next and previous stay disabled until orderStops finds at least one stop.
    m_nextAction->setEnabled(false);
    m_previousAction->setObjectName(QStringLiteral("previousHit"));
    m_previousAction->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3));
    m_previousAction->setEnabled(false);
    player.addActions({ separator, m_searchAction, m_nextAction, m_previousAction });
    // A right click on the picture shows the window's actions.
    player.setContextMenuPolicy(Qt::ActionsContextMenu);

    connect(m_searchAction, &QAction::triggered, this, &SearchPanel::openSearch);
    connect(m_nextAction, &QAction::triggered, this, &SearchPanel::nextHit);
    connect(m_previousAction, &QAction::triggered, this, &SearchPanel::previousHit);
    connect(m_field, &QLineEdit::textChanged, m_debounce, qOverload<>(&QTimer::start));
    connect(m_debounce, &QTimer::timeout, this, &SearchPanel::searchNow);
    connect(m_list, &QListWidget::itemClicked, this,
        [this](QListWidgetItem* item) { goToHit(m_list->row(item)); });
    connect(&player, &PlayerWindow::runShown, this, &SearchPanel::followRunShown);
    connect(&player, &PlayerWindow::frameShown, this, &SearchPanel::followFrameShown);
    connect(m_worker, &SearchWorker::pageFound, this, &SearchPanel::showPage);
    connect(m_worker, &SearchWorker::counted, this, &SearchPanel::showCount);
    connect(m_worker, &SearchWorker::placesFound, this, &SearchPanel::showPlaces);
    // The list's end scrolled to: the next page.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value == m_list->verticalScrollBar()->maximum())
            findMore();
    });
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row == m_list->count() - 1)
            findMore();
    });
    // The window's size, for the panel's width; the window's shortcuts, from the field.
    player.installEventFilter(this);
    m_field->installEventFilter(this);
}

void SearchPanel::openSearch()
{
    QWidget* focused = m_player.focusWidget();
    // Focus is remembered only when the panel opens from hidden and the focus is outside it, so
    // reopening from the field does not send closeSearch's focus back into the panel. A remembered
    // widget that is deleted meanwhile reads as null, and closeSearch then focuses the player.
    if (!isVisible() && focused && !isAncestorOf(focused))
        m_focusBefore = focused;
    placeOverPicture();
    show();
    raise();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void SearchPanel::closeSearch()
{
    // The query stays: F3 goes on stepping through its hits, and its marks stay on the bar.
    hide();
    if (m_focusBefore)
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    else
        m_player.setFocus(Qt::OtherFocusReason);
}

void SearchPanel::searchNow()
{
    // Enter may call this while the timer still runs; stopping it keeps the same text from being
    // searched twice.
    m_debounce->stop();
    m_query = m_field->text().trimmed();
    // The new generation makes every answer still on its way for the old query arrive stale, so it
    // is dropped.
    ++m_generation;
    m_goWhenFound = false;
    // What the query before found goes at once; the new query's hits come from the worker.
    m_places.clear();
    m_placesRun.clear();
    m_atRun.clear();
    // Calling showPage with the new generation and an empty result clears the hits, list and
    // current row along the same path as a real first page. m_pageAsked is set after this call
    // because showPage resets it.
    showPage(m_generation, {}, false);
    m_more = false;
    m_pageAsked = !m_query.isEmpty();
    // -1 means not counted yet, so searching() stays true until showCount or a last page sets a
    // real total; an empty query counts as finished with 0.
    m_total = m_query.isEmpty() ? 0 : -1;
    showStatus();
    if (!m_query.isEmpty())
        m_worker->request(
            m_generation, m_query, std::nullopt, kPageSize, true, m_player.runDirectory());
}

void SearchPanel::findMore()
{
    // Nothing is asked when the last page had no more after it, when a page is already on its way,
    // or when there is no hit to continue after.
    if (!m_more || m_pageAsked || m_hits.isEmpty())
        return;
    m_pageAsked = true;
    m_worker->request(m_generation, m_query, m_hits.last(), kPageSize, false);
}

void SearchPanel::showPage(quint64 generation, const TextSearchResult& result, bool appended)
{
    if (generation != m_generation)
        return;
    m_pageAsked = false;
    m_more = result.more;
    // An appended page keeps an earlier rebuilding flag, so the warning stays for the query once
    // seen; a first page replaces the flag.
    m_rebuilding = appended ? m_rebuilding || result.rebuilding : result.rebuilding;
    if (!appended) {
        m_hits.clear();
        m_current = -1;
        m_list->clear();
    }
    m_hits += result.hits;
    // With the last page, they are all counted.
    if (!m_more)
        m_total = m_hits.size();
    orderStops();

    {
        // Rows added at the end move no selection, nor ask for more by themselves.
        const QSignalBlocker quiet(m_list);
        for (const TextHit& hit : result.hits) {
            auto* item = new QListWidgetItem(hitText(hit, m_query), m_list);
            item->setToolTip(hit.line);
        }
    }
    // Only a first page selects row 0. This runs outside the blocker, so when the page has a
    // single row, currentRowChanged reaches findMore.
    if (!appended && !m_hits.isEmpty())
        m_list->setCurrentRow(0);
    m_list->setVisible(!m_hits.isEmpty());
    showStatus();
    markShownRun();
    placeOverPicture();
    // A pending Enter from goToListed is honoured only by a first page, and it is cleared even
    // when nothing was found.
    if (m_goWhenFound && !appended) {
        m_goWhenFound = false;
        if (!m_hits.isEmpty())
            goToHit(0);
    }
}

void SearchPanel::showCount(quint64 generation, qsizetype total)
{
    if (generation != m_generation)
        return;
    m_total = total;
    showStatus();
}

void SearchPanel::showPlaces(
    quint64 generation, const QString& runDirectory, const QList<TextHit>& places)
{
    // Places for a run no longer shown are dropped, like stale generations; followRunShown asks
    // anew for whichever run is shown.
    if (generation != m_generation || runDirectory != m_player.runDirectory())
        return;
    m_places = places;
    m_placesRun = runDirectory;
    orderStops();
    markShownRun();
}

void SearchPanel::orderStops()
{
    // m_runs orders runs by their first listed hit, with the places' run appended when none of its
    // hits is listed; that order is the first part of the sort key.
    m_runs.clear();
    for (const TextHit& hit : std::as_const(m_hits))
        if (!m_runs.contains(hit.runDirectory))
            m_runs += hit.runDirectory;
    if (!m_placesRun.isEmpty() && !m_runs.contains(m_placesRun))
        m_runs += m_placesRun;
    m_stops.clear();
    // Listed hits of the places' run are replaced by the places, which cover every hit of that
    // run. Each place links back to a listed row by matching first frame, or gets -1 when its page
    // is not listed yet. Two listed hits with the same first frame keep the later index.
    QHash<qint32, int> listedInPlacesRun;
    for (int i = 0; i < m_hits.size(); ++i) {
        const TextHit& hit = m_hits[i];
        if (hit.runDirectory == m_placesRun)
            listedInPlacesRun.insert(hit.firstFrame, i);
        else
            m_stops += Stop { hit.runDirectory, hit.firstFrame, hit.lastFrame, i };
    }
    for (const TextHit& place : std::as_const(m_places))
        m_stops += Stop { place.runDirectory, place.firstFrame, place.lastFrame,
            listedInPlacesRun.value(place.firstFrame, -1) };
    // A stable sort keeps stops with the same run and first frame in the order they were added, so
    // stepping passes through each in turn.
    std::stable_sort(m_stops.begin(), m_stops.end(), [this](const Stop& a, const Stop& b) {
        return std::pair(m_runs.indexOf(a.runDirectory), a.firstFrame)
            < std::pair(m_runs.indexOf(b.runDirectory), b.firstFrame);
    });
    m_nextAction->setEnabled(!m_stops.isEmpty());
    m_previousAction->setEnabled(!m_stops.isEmpty());
}

QList<std::pair<QString, qint32>> SearchPanel::stops() const
{
    QList<std::pair<QString, qint32>> stops;
    for (const Stop& stop : m_stops)
        stops.append({ stop.runDirectory, stop.firstFrame });
    return stops;
}

void SearchPanel::showStatus()
{
    // While the first page is awaited the status reads 正在搜索…; once hits or the final page arrive,
    // statusText takes over.
    m_status->setText(m_query.isEmpty()       ? QString()
            : m_pageAsked && m_hits.isEmpty() ? QStringLiteral("正在搜索…")
                                              : statusText(m_hits.size(), m_total, m_rebuilding));
    m_status->setVisible(!m_query.isEmpty());
}

void SearchPanel::markShownRun()
{
    QList<TextHit> shownRun;
    QList<int> marks;
    // Outlines always come from the listed hits of the shown run alone, even when the marks are
    // replaced by its places below.
    for (const TextHit& hit : std::as_const(m_hits))
        if (hit.runDirectory == m_player.runDirectory()) {
            shownRun += hit;
            marks += hit.firstFrame;
        }
    // Every hit of the run, where its places are known.
    if (m_placesRun == m_player.runDirectory()) {
        marks.clear();
        for (const TextHit& place : std::as_const(m_places))
            marks += place.firstFrame;
    }
    m_bar.setMarks(marks);
    m_outlines->setHits(shownRun);
    // The outlines are set again for the frame last shown, so they match as soon as the set of
    // hits changes.
    m_outlines->setFrame(m_shownFrame);
}

void SearchPanel::followRunShown()
{
    // A newly shown run starts at frame 0 until frameShown reports one, and showing and stepFrom
    // read this as the frame in view.
    m_shownFrame = 0;
    // The places of another run's hits are asked for; until they come, its listed hits count.
    if (!m_query.isEmpty() && m_placesRun != m_player.runDirectory()) {
        m_places.clear();
        m_placesRun.clear();
        orderStops();
        // Old places are cleared and the stops reordered first, so F3 meanwhile steps through the
        // run's listed hits alone.
        m_worker->requestPlaces(m_generation, m_query, m_player.runDirectory());
    }
    markShownRun();
}

void SearchPanel::followFrameShown(qint32 frameNumber)
{
    m_shownFrame = frameNumber;
    m_outlines->setFrame(frameNumber);
}

void SearchPanel::goToHit(int index)
{
    if (index < 0 || index >= m_hits.size())
        return;
    const TextHit hit = m_hits[index];
    m_current = index;
    goTo(hit.runDirectory, hit.firstFrame);
    // Blocking the list keeps setCurrentRow from calling findMore when the hit sits in the last
    // row.
    const QSignalBlocker quiet(m_list);
    m_list->setCurrentRow(index);
}

void SearchPanel::goTo(const QString& runDirectory, qint32 frame)
{
    // The target is recorded before the run is shown, so stepFrom can find this stop once the
    // player is there.
    m_atRun = runDirectory;
    m_atFrame = frame;
    if (m_player.runDirectory() != runDirectory)
        m_player.showRun(runDirectory);
    // Paused there, so that the moment found stays in view.
    if (m_state.playing == 1)
        m_player.togglePlayback();
    {
        // The bar's own signals stay quiet while its value is set; the seek is then asked for
        // through seekToBar alone.
        const QSignalBlocker programmatic(&m_bar);
        m_bar.setValue(frame);
    }
    m_player.seekToBar();
}

void SearchPanel::goToListed()
{
    // Enter straight after typing searches first, and goes when the hits come.
    if (m_debounce->isActive())
        searchNow();
    // With a first page still on its way, Enter is remembered in m_goWhenFound, and showPage acts
    // on it.
    if (m_pageAsked && m_hits.isEmpty()) {
        m_goWhenFound = true;
        return;
    }
    // With no current row, -1 becomes 0; an empty list makes goToHit return without moving.
    goToHit(std::max(m_list->currentRow(), 0));
}

void SearchPanel::nextHit() { step(1); }

void SearchPanel::previousHit() { step(-1); }

void SearchPanel::step(int direction)
{
    const int at = stepFrom(direction);
    if (at < 0)
        return;
    // A copy: going there may show another run, which orders the stops anew.
    const Stop stop = m_stops[at];
    if (stop.listed >= 0) {
        goToHit(stop.listed);
        return;
    }
    // A hit of a page not listed yet.
    m_current = -1;
    goTo(stop.runDirectory, stop.firstFrame);
}

bool SearchPanel::showing(const Stop& stop) const
{
    // For example, a stop covering frames 40–55 is showing at frame 50 of the same run, but not at
    // 56.
    return stop.runDirectory == m_player.runDirectory() && m_shownFrame >= stop.firstFrame
        && m_shownFrame <= lastFrameOf(stop.firstFrame, stop.lastFrame);
}

int SearchPanel::stepFrom(int direction) const
{
    const int count = int(m_stops.size());
    if (count == 0)
        return -1;
    // From the stop gone to last while it shows, to the one beside it: also where hits share a
    // frame.
    int at = -1;
    // This search is skipped when nothing has been gone to yet, that is, when m_atRun is empty.
    for (int k = 0; k < count && !m_atRun.isEmpty(); ++k)
        if (m_stops[k].runDirectory == m_atRun && m_stops[k].firstFrame == m_atFrame) {
            at = k;
            break;
        }
    // The step wraps around: for example, with 5 stops, +1 from 4 gives (4+1+5)%5 = 0, and -1 from
    // 0 gives 4.
    if (at >= 0 && showing(m_stops[at]))
        return (at + direction + count) % count;
    // Otherwise from the frame shown, in the order of the runs as listed, then of frames; a run
    // not listed comes before them all.
    const auto place = [this](const QString& runDirectory, qint32 frame) {
        // indexOf gives -1 for a run not in m_runs, so such a place sorts before every listed
        // run's places.
        return std::pair(int(m_runs.indexOf(runDirectory)), frame);
    };
    const auto here = place(m_player.runDirectory(), m_shownFrame);
    // For example, with the shown run at index 1, frame 200, and stops (0,10), (1,150), (1,300):
    // forward picks (1,300) and backward picks (1,150). Past the ends, forward wraps to 0 and
    // backward to count-1.
    if (direction > 0) {
        for (int k = 0; k < count; ++k)
            if (place(m_stops[k].runDirectory, m_stops[k].firstFrame) > here)
                return k;
        return 0;
    }
    for (int k = count - 1; k >= 0; --k)
        if (place(m_stops[k].runDirectory, m_stops[k].firstFrame) < here)
            return k;
    return count - 1;
}

QString SearchPanel::hitText(const TextHit& hit, const QString& query)
{
    const QString when = QDateTime::fromMSecsSinceEpoch(hit.capturedMs)
                             .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    const QString run = hit.run.isEmpty() ? QStringLiteral("当前录像") : hit.run;
    // For example, frames 12 to 30 read 第 12–30 帧, a last frame below the first reads 第 12 帧起, and
    // equal frames read 第 12 帧.
    const QString frames = hit.lastFrame > hit.firstFrame
        ? QStringLiteral("第 %1–%2 帧").arg(hit.firstFrame).arg(hit.lastFrame)
        : hit.lastFrame < hit.firstFrame ? QStringLiteral("第 %1 帧起").arg(hit.firstFrame)
                                         : QStringLiteral("第 %1 帧").arg(hit.firstFrame);
    // The window that had the keyboard there, where it is known.
    const QString window = hit.app.isEmpty() || hit.windowTitle.isEmpty()
        ? hit.app + hit.windowTitle
        : hit.app + QStringLiteral(" — ") + hit.windowTitle;
    const QString head = QStringList { when, run, frames, window }.join(QStringLiteral("  "));
    // head joins four parts with two spaces, so an empty window leaves a trailing two-space
    // separator, which chopped(2) removes.
    return (window.isEmpty() ? head.chopped(2) : head) + QLatin1Char('\n')
        + excerpt(hit.line, query);
}

QString SearchPanel::statusText(qsizetype listed, qsizetype total, bool rebuilding)
{
    // For example, a total of -1 with 100 listed reads 找到 100 处以上，正在计数…; a total below the listed
    // count reports the listed count, through max.
    QStringList parts { total == 0 && listed == 0 ? QStringLiteral("没有找到")
            : total < 0 ? QStringLiteral("找到 %1 处以上，正在计数…").arg(listed)
                        : QStringLiteral("找到 %1 处").arg(std::max(total, listed)) };
    if (rebuilding)
        parts += QStringLiteral("正在重建文字索引，结果可能不全");
    return parts.join(QStringLiteral("；"));
}

QString SearchPanel::excerpt(const QString& line, const QString& query)
{
    QString text = line.simplified();
    // A line of kExcerptLength characters or fewer, once its whitespace is folded, comes back
    // whole.
    if (text.size() <= kExcerptLength)
        return text;
    // Where the first of the query's words comes in the line; its start where none does as typed
    // (a Chinese word found by its characters).
    qsizetype at = -1;
    // Quotes are stripped and spaces folded before splitting, so a quoted phrase is matched word
    // by word, and the earliest case-insensitive match wins.
    const QString words = QString(query).remove(QLatin1Char('"')).simplified();
    for (const QString& word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype found = text.indexOf(word, 0, Qt::CaseInsensitive);
        if (found >= 0 && (at < 0 || found < at))
            at = found;
    }
    // The excerpt starts a third of its length before the match, and no match (at -1) clamps to 0.
    // For example, with a 100-character text and a match at 70, 70-20 = 50 clamps to 40, giving
    // characters 40–99 with only a leading ellipsis.
    const qsizetype start
        = std::clamp<qsizetype>(at - kExcerptLength / 3, 0, text.size() - kExcerptLength);
    QString shown = text.mid(start, kExcerptLength);
    if (start > 0)
        shown.prepend(QChar(0x2026));
    if (start + kExcerptLength < text.size())
        shown.append(QChar(0x2026));
    return shown;
}

void SearchPanel::placeOverPicture()
{
    // The height is what the layout wants, capped to the player's height below kTop less kMargin;
    // for a tiny window, negative sizes clamp to 0.
    const int height = std::min(layout()->sizeHint().height(), m_player.height() - kTop - kMargin);
    setGeometry(kMargin, kTop, std::max(m_player.width() - 2 * kMargin, 0), std::max(height, 0));
}

bool SearchPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_player && event->type() == QEvent::Resize)
        placeOverPicture();
    // The window's actions keep their shortcuts in the field, as in the speed box.
    if (watched == m_field && event->type() == QEvent::ShortcutOverride) {
        // Returning true swallows the override, so the line edit never claims the key and the
        // window action with that shortcut still fires.
        const QKeySequence pressed(static_cast<QKeyEvent*>(event)->keyCombination());
        const QList<QAction*> windowActions = m_player.actions();
        if (std::any_of(windowActions.begin(), windowActions.end(),
                [&](const QAction* action) { return action->shortcut() == pressed; }))
            return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SearchPanel::keyPressEvent(QKeyEvent* event)
{
    // The field and the list pass on the keys they leave; Esc and Enter stop here, before the
    // dialog takes Esc for closing the player.
    switch (event->key()) {
    case Qt::Key_Escape:
        closeSearch();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        goToListed();
        break;
    case Qt::Key_Down:
    case Qt::Key_Up:
        // setCurrentRow is not blocked here, so moving onto the last row calls findMore; the clamp
        // keeps Down on the last row and Up on the first.
        if (m_list->count() > 0)
            m_list->setCurrentRow(
                std::clamp(m_list->currentRow() + (event->key() == Qt::Key_Down ? 1 : -1), 0,
                    m_list->count() - 1));
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Only the handled keys are accepted here; other keys went to QWidget's handler and returned
    // early.
    event->accept();
}
