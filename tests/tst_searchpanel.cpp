// The player's search: the field over the picture, the hits listed and gone to, F3 and Shift+F3,
// the marks on the position bar and the words outlined on the picture. The player and its frames
// are real; the search is a fake that answers with the hits a test gives it.

#include "app/AppState.h"
#include "frames/FrameStore.h"
#include "index/EarlierRuns.h"
#include "index/RunCatalogue.h"
#include "index/SqliteFrameIndex.h"
#include "index/SqliteTextSearch.h"
#include "index/SqliteTextStore.h"
#include "index/TextSearch.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "platform/image/TurboJpegDecoder.h"
#include "player/HitOutlines.h"
#include "player/PlayerWindow.h"
#include "player/SearchPanel.h"
#include "player/SeekBar.h"
#include "text/TextReading.h"

#include "Fakes.h"
#include "FileFixtures.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "RecordingNotifier.h"

#include <QAction>
#include <QDateTime>
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMutex>
#include <QPushButton>
#include <QScrollBar>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <atomic>
#include <memory>

namespace {

const QRgb kColors[]
    = { qRgb(220, 20, 20), qRgb(20, 200, 30), qRgb(30, 40, 230), qRgb(240, 230, 20),
          qRgb(200, 30, 200), qRgb(20, 200, 200), qRgb(120, 60, 20), qRgb(250, 250, 250) };
const QRgb kKeptColors[] = { qRgb(90, 90, 90), qRgb(160, 20, 90), qRgb(20, 90, 160) };
// The outlines' and the marks' amber.
const QRgb kAmber = qRgb(255, 140, 0);

const QString kKeptName = QStringLiteral("2025-06-03 09.02.11");

qint64 msOf(const QDate& date, const QTime& time)
{
    return QDateTime(date, time).toMSecsSinceEpoch();
}

// Answers every query with the result the test sets (or the one set for that query), a page at a
// time, and keeps the queries asked. Asked from the panel's worker thread; with gated, each page
// waits until the test lets it go, as a slow search of a huge index would.
class FakeTextSearch : public TextSearch {
public:
    TextSearchResult search(const QString& query, bool allRuns, const QString& runName) override
    {
        const QMutexLocker lock(&mutex);
        everyRun &= allRuns && runName.isEmpty();
        return byQuery.value(query, result);
    }
    TextSearchResult searchPage(const QString& query, const TextHit* after, int limit) override
    {
        {
            const QMutexLocker lock(&mutex);
            queries += query;
        }
        if (gated && !gate.tryAcquire(1, 10'000))
            return {};
        TextSearchResult page = TextSearch::searchPage(query, after, limit);
        const QMutexLocker lock(&mutex);
        answered += query;
        return page;
    }

    QStringList asked()
    {
        const QMutexLocker lock(&mutex);
        return queries;
    }
    QStringList answers()
    {
        const QMutexLocker lock(&mutex);
        return answered;
    }

    QMutex mutex;
    TextSearchResult result;
    QHash<QString, TextSearchResult> byQuery;
    QStringList queries;
    QStringList answered;
    bool everyRun = true;
    std::atomic<bool> gated { false };
    QSemaphore gate;
};

TextHit hit(const QString& run, qint32 first, qint32 last, qint64 capturedMs, const char* line,
    const QList<QRect>& boxes)
{
    return { run, FrameStore::runDirectory(run), first, last, capturedMs, QString::fromUtf8(line),
        boxes };
}

// Two hits in the current run (frames 1 to 8) and two in a kept run (frames 1 to 3), newest first
// as the search lists them.
QList<TextHit> fourHits()
{
    const QDate day(2025, 6, 3);
    return {
        hit({}, 6, 7, msOf(day, QTime(15, 0, 3)), "合同 第二版 已签署",
            { QRect(100, 200, 250, 40) }),
        hit({}, 2, 2, msOf(day, QTime(15, 0, 1)), "合同草稿", { QRect(625, 480, 125, 96) }),
        hit(kKeptName, 3, 3, msOf(day, QTime(9, 2, 21)), "旧合同", { QRect(0, 0, 100, 50) }),
        hit(kKeptName, 1, 2, msOf(day, QTime(9, 2, 11)), "合同 目录",
            { QRect(10, 900, 60, 30), QRect(80, 900, 60, 30) }),
    };
}

// A current run of eight frames and a kept run of three in a temporary home, and a player over
// them with the real files, finder, decoder and index.
struct Rig {
    QTemporaryDir home;
    PathMapping paths { home.path() };
    LocalFileSystem files { paths };
    LocalFileFinder finder { paths };
    TurboJpegDecoder decoder;
    FakeScreenGrabber grabber;
    SqliteFrameIndex index { files };
    RecordingNotifier notifier;
    NoEarlierRuns noEarlierRuns;
    NoKeptRuns runs;
    NoTextReading noReading;
    FakeTextSearch search;
    TextSearch* searching = &search; // the search the player is given
    RecordingConverter converter;
    AppState state;
    std::unique_ptr<PlayerWindow> window;

    Rig()
    {
        bool written = QDir(home.path()).mkpath(QStringLiteral("Ostrel/以前的录像/") + kKeptName);
        for (int n = 1; n <= 8; ++n)
            written = written && writeFrame(FrameStore::frameDirectory, n, kColors[n - 1]);
        for (int n = 1; n <= 3; ++n)
            written
                = written && writeFrame(FrameStore::runDirectory(kKeptName), n, kKeptColors[n - 1]);
        if (!written)
            qFatal("the frames could not be written");
        search.result.hits = fourHits();
    }
    bool writeFrame(const QString& runDirectory, int n, QRgb color)
    {
        return writeBytes(files.localPath(FrameStore::framePath(runDirectory, n)),
            encodeJpeg(solidImage(FrameStore::kFrameSize, color), 75));
    }
    // The player, paused, so that only the test moves its frames.
    PlayerWindow& open()
    {
        window = std::make_unique<PlayerWindow>(state,
            PlatformServices { grabber, converter, files, finder, decoder, index, notifier,
                noEarlierRuns, runs, noReading, *searching });
        window->togglePlayback();
        return *window;
    }
    void showActive() const
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    template <typename T> T* control(const char* name) const
    {
        return window->findChild<T*>(QString::fromUtf8(name));
    }
    SearchPanel* panel() const { return window->findChild<SearchPanel*>(); }
    QLineEdit* field() const { return control<QLineEdit>("searchField"); }
    QListWidget* results() const { return control<QListWidget>("searchResults"); }
    QLabel* status() const { return control<QLabel>("searchStatus"); }
    SeekBar* bar() const { return control<SeekBar>("多功能条1"); }
    QLineEdit* speedBox() const { return control<QLineEdit>("编辑框1"); }
    HitOutlines* outlines() const { return window->findChild<HitOutlines*>(); }

    // Opens the field with Ctrl+F and types the query, as the user does.
    void typeQuery(const QString& query) const
    {
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(panel()->isVisible());
        // Key by key; QTest::keyClicks takes only Latin-1 letters.
        for (const QChar character : query)
            QTest::sendKeyEvent(
                QTest::Click, field(), Qt::Key_unknown, QString(character), Qt::NoModifier);
        QCOMPARE(field()->text(), query);
        QTRY_COMPARE(panel()->query(), query);
        // The worker's answers, the page and the count.
        QTRY_VERIFY(!panel()->searching());
    }
    // The colour in the middle of the picture, painted as the window system asks.
    QRgb shownColor() const
    {
        window->grab();
        const QImage& picture = window->picture();
        return picture.isNull() ? 0 : picture.pixel(picture.width() / 2, picture.height() / 2);
    }
    // Where the player stands: the run, the bar, the frame.
    void verifyAt(const QString& run, qint32 frame) const
    {
        QCOMPARE(window->runDirectory(), FrameStore::runDirectory(run));
        QCOMPARE(bar()->value(), frame);
        QCOMPARE(state.currentFrame, frame);
    }
};

const char* const kControls[] = { "标签2", "编辑框1", "按钮1", "多功能条1", "标签1" };

bool hasColorNear(const QImage& image, const QRect& area, QRgb color)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.rect().contains(x, y) && colorsNear(image.pixel(x, y), color, 40))
                return true;
    return false;
}

} // namespace

class TestSearchPanel : public QObject {
    Q_OBJECT

private slots:
    void offersTheSearchOnTheContextMenu()
    {
        Rig rig;
        PlayerWindow& window = rig.open();
        const QList<QAction*> actions = window.actions();
        // After the export and the earlier runs, apart from them; 删除最近… after them.
        QCOMPARE(actions.size(), 9);
        QCOMPARE(actions[8]->text(), QStringLiteral("删除最近…"));
        QVERIFY(actions[4]->isSeparator());
        QCOMPARE(actions[5], rig.control<QAction>("searchText"));
        QCOMPARE(actions[5]->text(), QStringLiteral("搜索文字…"));
        QCOMPARE(actions[5]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
        QCOMPARE(actions[6], rig.control<QAction>("nextHit"));
        QCOMPARE(actions[6]->shortcut(), QKeySequence(Qt::Key_F3));
        QCOMPARE(actions[7], rig.control<QAction>("previousHit"));
        QCOMPARE(actions[7]->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F3));
        QCOMPARE(window.contextMenuPolicy(), Qt::ActionsContextMenu);
        // Nothing to step through before a query has found something.
        QVERIFY(!actions[6]->isEnabled());
        QVERIFY(!actions[7]->isEnabled());
        QVERIFY(!rig.panel()->isVisible());
    }

    void opensOverThePicture_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Ctrl+F") << "window";
        QTest::newRow("Ctrl+F in the speed box") << "speed box";
        QTest::newRow("the context menu") << "menu";
    }

    // Over the top of the picture, below the control row, which stays as it was.
    void opensOverThePicture()
    {
        QFETCH(QString, how);
        Rig rig;
        PlayerWindow& window = rig.open();
        rig.showActive();
        window.seekToBar(); // frame 1 shows
        QVERIFY(colorsNear(rig.shownColor(), kColors[0], 6));
        QList<QRect> before;
        for (const char* name : kControls)
            before += rig.control<QWidget>(name)->geometry();

        if (how == QLatin1String("window")) {
            QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        } else if (how == QLatin1String("speed box")) {
            rig.speedBox()->setFocus();
            QTest::keyClick(rig.speedBox(), Qt::Key_F, Qt::ControlModifier);
            QCOMPARE(rig.speedBox()->text(), QStringLiteral("1.00"));
        } else {
            rig.control<QAction>("searchText")->trigger();
        }
        QVERIFY(rig.panel()->isVisible());
        QCOMPARE(QApplication::focusWidget(), rig.field());
        for (int i = 0; i < 5; ++i) {
            QWidget* control = rig.control<QWidget>(kControls[i]);
            QCOMPARE(control->geometry(), before[i]);
            QVERIFY2(!rig.panel()->geometry().intersects(control->geometry()), kControls[i]);
            QVERIFY(control->isVisible());
        }
        QVERIFY(window.pictureRect().contains(rig.panel()->geometry()));
        QCOMPARE(window.childAt(rig.panel()->geometry().center()), rig.field());
        // Across the picture, and with it when the window grows.
        window.resize(1000, 800);
        QCOMPARE(rig.panel()->geometry().left(), SearchPanel::kMargin);
        QCOMPARE(rig.panel()->geometry().right(), 1000 - SearchPanel::kMargin - 1);
        QVERIFY(rig.panel()->geometry().top() >= 32);
    }

    // The whole query is searched once typing rests, in every run; the hits listed newest first.
    void listsTheHits()
    {
        Rig rig;
        rig.open();
        rig.showActive();
        rig.typeQuery(QStringLiteral("合同"));
        QCOMPARE(rig.search.asked(), QStringList { QStringLiteral("合同") });
        QVERIFY(rig.search.everyRun);
        QVERIFY(rig.results()->isVisible());
        const QStringList expected {
            "2025-06-03 15:00:03  当前录像  第 6–7 帧\n合同 第二版 已签署",
            "2025-06-03 15:00:01  当前录像  第 2 帧\n合同草稿",
            "2025-06-03 09:02:21  2025-06-03 09.02.11  第 3 帧\n旧合同",
            "2025-06-03 09:02:11  2025-06-03 09.02.11  第 1–2 帧\n合同 目录",
        };
        QCOMPARE(rig.results()->count(), expected.size());
        for (int row = 0; row < expected.size(); ++row)
            QCOMPARE(rig.results()->item(row)->text(), expected[row]);
        QCOMPARE(rig.results()->currentRow(), 0);
        QCOMPARE(rig.status()->text(), QStringLiteral("找到 4 处"));
        QVERIFY(rig.control<QAction>("nextHit")->isEnabled());
        QVERIFY(rig.control<QAction>("previousHit")->isEnabled());

        // An emptied field asks nothing and lists nothing.
        rig.field()->clear();
        QTRY_COMPARE(rig.panel()->query(), QString());
        QCOMPARE(rig.search.asked().size(), 1);
        QCOMPARE(rig.results()->count(), 0);
        QVERIFY(!rig.status()->isVisible());
        QVERIFY(!rig.control<QAction>("nextHit")->isEnabled());
    }

    // app:NAME among the words, against the real index: the places where a window of that program
    // had the keyboard, each listed with its window.
    void findsByTheWindowsProgram()
    {
        Rig rig;
        SqliteTextStore store(rig.files);
        const qint64 ms = msOf(QDate(2025, 6, 3), QTime(15, 0, 1));
        ScreenText browser { 1, 4, ms, QStringLiteral("合同 online"), {} };
        browser.app = QStringLiteral("Firefox");
        browser.windowTitle = QStringLiteral("合同 — Mozilla Firefox");
        ScreenText terminal { 5, 8, ms + 1200, QStringLiteral("合同 printed"), {} };
        terminal.app = QStringLiteral("XTerm");
        store.recordText(FrameStore::frameDirectory, browser);
        store.recordText(FrameStore::frameDirectory, terminal);
        SqliteTextSearch real(rig.files, rig.runs);
        rig.searching = &real;
        rig.open();
        rig.showActive();

        // The picture's tooltip tells the window of the frame shown.
        QCOMPARE(rig.state.currentFrame, 1);
        QCOMPARE(real.windowAt(FrameStore::frameDirectory, 1).app, QStringLiteral("Firefox"));
        rig.window->seekToBar(); // frame 1 shows
        QVERIFY(colorsNear(rig.shownColor(), kColors[0], 6));
        const QPoint middle = rig.window->pictureRect().center();
        QHelpEvent help(QEvent::ToolTip, middle, rig.window->mapToGlobal(middle));
        QCoreApplication::sendEvent(rig.window.get(), &help);
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("Firefox — 合同 — Mozilla Firefox"));

        rig.typeQuery(QStringLiteral("合同"));
        QCOMPARE(rig.results()->count(), 2);
        QCOMPARE(rig.results()->item(0)->text(),
            QStringLiteral("2025-06-03 15:00:02  当前录像  第 5–8 帧  XTerm\n合同 printed"));
        rig.typeQuery(QStringLiteral("合同 app:firefox"));
        QCOMPARE(rig.results()->count(), 1);
        QCOMPARE(rig.results()->item(0)->text(),
            QStringLiteral("2025-06-03 15:00:01  当前录像  第 1–4 帧  Firefox — 合同 — Mozilla "
                           "Firefox\n合同 online"));
    }

    // The search runs on a thread of its own: while a slow one runs, the window goes on
    // answering, a newer query replaces it, and its late answer is dropped.
    void answersWhileASlowSearchRuns()
    {
        Rig rig;
        const QDate day(2025, 6, 3);
        rig.search.byQuery.insert(QStringLiteral("旧"),
            { { hit({}, 3, 3, msOf(day, QTime(15, 0, 2)), "旧的答案", {}) }, false, false });
        rig.search.gated = true;
        PlayerWindow& window = rig.open();
        rig.showActive();
        rig.control<QAction>("searchText")->trigger();
        rig.field()->setText(QStringLiteral("旧"));
        QTRY_COMPARE(rig.search.asked(), QStringList { QStringLiteral("旧") });
        QCOMPARE(rig.status()->text(), QStringLiteral("正在搜索…"));
        QVERIFY(rig.panel()->searching());

        // The search is held; the window's events go on: a timer, posted keys, a painted frame.
        bool fired = false;
        QTimer::singleShot(20, &window, [&]() { fired = true; });
        QTRY_VERIFY(fired);
        rig.field()->selectAll();
        for (const QChar c : QStringLiteral("合同"))
            QCoreApplication::postEvent(rig.field(),
                new QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c)));
        QTRY_COMPARE(rig.field()->text(), QStringLiteral("合同"));
        QTRY_COMPARE(rig.panel()->query(), QStringLiteral("合同"));
        rig.bar()->setValue(4);
        QVERIFY(colorsNear(rig.shownColor(), kColors[3], 6));
        QVERIFY(rig.search.answers().isEmpty());

        // The old query's answer comes now, after the new query: it is dropped.
        rig.search.gate.release();
        QTRY_COMPARE(rig.search.answers(), QStringList { QStringLiteral("旧") });
        QTest::qWait(100);
        QCOMPARE(rig.results()->count(), 0);
        QCOMPARE(rig.status()->text(), QStringLiteral("正在搜索…"));
        QVERIFY(!rig.control<QAction>("nextHit")->isEnabled());

        // The new query's answer is shown.
        rig.search.gate.release();
        QTRY_VERIFY(!rig.panel()->searching());
        QCOMPARE(
            rig.search.asked(), (QStringList { QStringLiteral("旧"), QStringLiteral("合同") }));
        QCOMPARE(rig.results()->count(), 4);
        QCOMPARE(rig.panel()->hits()[1].line, QStringLiteral("合同草稿"));
        QCOMPARE(rig.status()->text(), QStringLiteral("找到 4 处"));
    }

    // A page at a time: the count of all follows the first page; the list's end scrolled to
    // brings the next page, and F3 and the marks follow the hits listed.
    void listsMoreWhenScrolledToTheEnd()
    {
        Rig rig;
        QList<TextHit> many;
        const qint64 startMs = msOf(QDate(2025, 6, 3), QTime(9, 0));
        for (int i = 0; i < 250; ++i)
            many += hit({}, 250 - i, 250 - i, startMs - i * 1000, "合同", {});
        rig.search.result.hits = many;
        rig.open();
        rig.showActive();
        rig.typeQuery(QStringLiteral("合同"));
        QCOMPARE(rig.results()->count(), SearchPanel::kPageSize);
        QCOMPARE(rig.status()->text(), QStringLiteral("找到 250 处"));
        QScrollBar* scroll = rig.results()->verticalScrollBar();
        scroll->setValue(scroll->maximum());
        QTRY_COMPARE(rig.results()->count(), 2 * SearchPanel::kPageSize);
        QCOMPARE(rig.search.asked().size(), 2);
        // The keys reach the last row: the rest.
        rig.results()->setFocus();
        rig.results()->setCurrentRow(rig.results()->count() - 1);
        QTRY_COMPARE(rig.results()->count(), 250);
        QVERIFY(!rig.panel()->searching());
        for (int row = 0; row < 250; ++row)
            QCOMPARE(rig.panel()->hits()[row].capturedMs, startMs - row * 1000);
        // Nothing more to ask for.
        rig.panel()->findMore();
        QTest::qWait(50);
        QCOMPARE(rig.search.asked().size(), 3);
    }

    void saysWhatWasFound_data()
    {
        QTest::addColumn<int>("hits");
        QTest::addColumn<bool>("rebuilding");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing") << 0 << false << "没有找到";
        QTest::newRow("one") << 1 << false << "找到 1 处";
        QTest::newRow("four, while rebuilding")
            << 4 << true << "找到 4 处；正在重建文字索引，结果可能不全";
        QTest::newRow("nothing, while rebuilding")
            << 0 << true << "没有找到；正在重建文字索引，结果可能不全";
    }

    void saysWhatWasFound()
    {
        QFETCH(int, hits);
        QFETCH(bool, rebuilding);
        QFETCH(QString, status);
        Rig rig;
        rig.search.result = { fourHits().mid(0, hits), rebuilding };
        rig.open();
        rig.showActive();
        rig.typeQuery(QStringLiteral("x"));
        QCOMPARE(rig.status()->text(), status);
        QVERIFY(rig.status()->isVisible());
        QCOMPARE(rig.results()->count(), hits);
        QCOMPARE(rig.results()->isVisible(), hits > 0);
        // Enter with nothing found goes nowhere.
        QTest::keyClick(rig.field(), Qt::Key_Return);
        if (hits == 0)
            rig.verifyAt({}, 1);
        QVERIFY(rig.window->isVisible());
    }

    void goesToTheHit_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("click");
        QTest::addColumn<QString>("run");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QRgb>("color");
        QTest::newRow("Enter, the newest") << 0 << false << QString() << 6 << kColors[5];
        QTest::newRow("Down and Enter") << 1 << false << QString() << 2 << kColors[1];
        QTest::newRow("a click, in the kept run") << 2 << true << kKeptName << 3 << kKeptColors[2];
        QTest::newRow("Enter, in the kept run") << 3 << false << kKeptName << 1 << kKeptColors[0];
    }

    // The hit's run shown if another shows, paused at the hit's first frame.
    void goesToTheHit()
    {
        QFETCH(int, row);
        QFETCH(bool, click);
        QFETCH(QString, run);
        QFETCH(int, frame);
        QFETCH(QRgb, color);
        Rig rig;
        PlayerWindow& window = rig.open();
        window.togglePlayback(); // playing
        rig.showActive();
        rig.typeQuery(QStringLiteral("合同"));
        if (click) {
            QListWidgetItem* item = rig.results()->item(row);
            QTest::mouseClick(rig.results()->viewport(), Qt::LeftButton, {},
                rig.results()->visualItemRect(item).center());
        } else {
            for (int i = 0; i < row; ++i)
                QTest::keyClick(rig.field(), Qt::Key_Down);
            QCOMPARE(rig.results()->currentRow(), row);
            QTest::keyClick(rig.field(), Qt::Key_Return);
        }
        rig.verifyAt(run, frame);
        QCOMPARE(rig.state.playing, 0);
        QCOMPARE(rig.panel()->currentHit(), row);
        QVERIFY(colorsNear(rig.shownColor(), color, 6));
        QCOMPARE(rig.state.frameLimit, run.isEmpty() ? 9 : 4);
        // The field stays open for the next choice.
        QVERIFY(rig.panel()->isVisible());
    }

    // F3 runs through the shown run's hits by frame, then the other runs' as listed, and round;
    // Shift+F3 back. Also with the field closed, and from the speed box.
    void stepsThroughTheHits()
    {
        Rig rig;
        PlayerWindow& window = rig.open();
        rig.showActive();
        rig.typeQuery(QStringLiteral("合同"));
        QTest::keyClick(rig.field(), Qt::Key_Escape);
        QVERIFY(!rig.panel()->isVisible());
        struct Step {
            Qt::KeyboardModifiers modifiers;
            QString run;
            qint32 frame;
        };
        const Step steps[] = {
            { Qt::NoModifier, {}, 2 },
            { Qt::NoModifier, {}, 6 },
            { Qt::NoModifier, kKeptName, 1 },
            { Qt::NoModifier, kKeptName, 3 },
            { Qt::NoModifier, {}, 2 },
            { Qt::ShiftModifier, kKeptName, 3 },
            { Qt::ShiftModifier, kKeptName, 1 },
            { Qt::ShiftModifier, {}, 6 },
        };
        int n = 0;
        for (const Step& step : steps) {
            QWidget* target = n % 2 ? static_cast<QWidget*>(rig.speedBox()) : &window;
            target->setFocus();
            QTest::keyClick(target, Qt::Key_F3, step.modifiers);
            const QByteArray where = QByteArray::number(n++);
            QVERIFY2(window.runDirectory() == FrameStore::runDirectory(step.run), where);
            QVERIFY2(rig.bar()->value() == step.frame, where);
            QVERIFY2(rig.state.currentFrame == step.frame, where);
        }
        QCOMPARE(rig.speedBox()->text(), QStringLiteral("1.00"));
        QVERIFY(!rig.panel()->isVisible());

        // From a frame the user moved to: the next hit after it.
        rig.bar()->setValue(4);
        QTest::keyClick(&window, Qt::Key_F3);
        rig.verifyAt({}, 6);
        rig.bar()->setValue(4);
        QTest::keyClick(&window, Qt::Key_F3, Qt::ShiftModifier);
        rig.verifyAt({}, 2);
    }

    // More hits in the run shown than a page lists: F3 and Shift+F3 reach those beyond it, and
    // the bar marks them all, before the list is scrolled; a listed one is gone to as a row.
    void stepsBeyondTheListedPage()
    {
        Rig rig;
        constexpr int kFrames = SearchPanel::kPageSize + 30;
        const QByteArray picture = encodeJpeg(solidImage(FrameStore::kFrameSize, kColors[0]), 75);
        for (int n = 9; n <= kFrames; ++n)
            QVERIFY(writeBytes(
                rig.files.localPath(FrameStore::framePath(FrameStore::frameDirectory, n)),
                picture));
        // A hit at every frame, newest first, and one in the kept run.
        QList<TextHit> many;
        const qint64 startMs = msOf(QDate(2025, 6, 3), QTime(9, 0));
        for (int n = kFrames; n >= 1; --n)
            many += hit({}, n, n, startMs + n * 300, "合同", {});
        many += hit(kKeptName, 2, 2, startMs - 60'000, "旧合同", {});
        rig.search.result.hits = many;
        PlayerWindow& window = rig.open();
        rig.showActive();
        rig.typeQuery(QStringLiteral("合同"));
        QCOMPARE(rig.results()->count(), SearchPanel::kPageSize);
        QCOMPARE(rig.panel()->hits().last().firstFrame, kFrames - SearchPanel::kPageSize + 1);
        QTRY_COMPARE(rig.bar()->marks().size(), kFrames);
        QList<int> marks = rig.bar()->marks();
        std::sort(marks.begin(), marks.end());
        for (int n = 1; n <= kFrames; ++n)
            QCOMPARE(marks[n - 1], n);

        // From the oldest hit listed, back to those of no page yet.
        const int oldestListed = kFrames - SearchPanel::kPageSize + 1;
        rig.panel()->goToHit(SearchPanel::kPageSize - 1);
        rig.verifyAt({}, oldestListed);
        QTest::keyClick(&window, Qt::Key_F3, Qt::ShiftModifier);
        rig.verifyAt({}, oldestListed - 1);
        QCOMPARE(rig.panel()->currentHit(), -1);
        QTest::keyClick(&window, Qt::Key_F3, Qt::ShiftModifier);
        rig.verifyAt({}, oldestListed - 2);
        QTest::keyClick(&window, Qt::Key_F3);
        QTest::keyClick(&window, Qt::Key_F3);
        rig.verifyAt({}, oldestListed);
        QCOMPARE(rig.panel()->currentHit(), SearchPanel::kPageSize - 1);
        QCOMPARE(rig.results()->currentRow(), SearchPanel::kPageSize - 1);
        // The first frame's hit, and round to the newest, listed first.
        rig.bar()->setValue(1);
        QTest::keyClick(&window, Qt::Key_F3);
        rig.verifyAt({}, 2);
        QTest::keyClick(&window, Qt::Key_F3, Qt::ShiftModifier);
        rig.verifyAt({}, 1);
        QTest::keyClick(&window, Qt::Key_F3, Qt::ShiftModifier);
        rig.verifyAt({}, kFrames);
        QCOMPARE(rig.panel()->currentHit(), 0);
        // The kept run's hit, once a page lists it, comes after the current run's.
        QCOMPARE(rig.panel()->stops().size(), kFrames);
        rig.results()->verticalScrollBar()->setValue(rig.results()->verticalScrollBar()->maximum());
        QTRY_COMPARE(rig.results()->count(), kFrames + 1);
        QTest::keyClick(&window, Qt::Key_F3);
        rig.verifyAt(kKeptName, 2);
        // Its places are asked for; the bar marks its hit alone.
        QTRY_COMPARE(rig.bar()->marks(), QList<int> { 2 });
        QCOMPARE(rig.panel()->stops().size(), kFrames + 1);
        // Round to the current run: all its places again.
        QTest::keyClick(&window, Qt::Key_F3);
        rig.verifyAt({}, 1);
        QTRY_COMPARE(rig.bar()->marks().size(), kFrames);
        QCOMPARE(rig.panel()->stops().size(), kFrames + 1);
    }

    void escClosesTheFieldNotThePlayer_data()
    {
        QTest::addColumn<bool>("fromList");
        QTest::newRow("in the field") << false;
        QTest::newRow("in the list") << true;
    }

    void escClosesTheFieldNotThePlayer()
    {
        QFETCH(bool, fromList);
        Rig rig;
        PlayerWindow& window = rig.open();
        rig.showActive();
        rig.speedBox()->setFocus();
        rig.typeQuery(QStringLiteral("合同"));
        QWidget* focused = fromList ? static_cast<QWidget*>(rig.results()) : rig.field();
        focused->setFocus();
        QTest::keyClick(focused, Qt::Key_Escape);
        QVERIFY(!rig.panel()->isVisible());
        QVERIFY(window.isVisible());
        QCOMPARE(window.result(), 0);
        // The focus back where it was; the query kept, for F3 and the marks.
        QCOMPARE(QApplication::focusWidget(), rig.speedBox());
        QCOMPARE(rig.panel()->query(), QStringLiteral("合同"));
        QCOMPARE(rig.bar()->marks().size(), 2);
        // Opened again, the query and its hits are still there.
        QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(rig.field()->text(), QStringLiteral("合同"));
        QCOMPARE(rig.field()->selectedText(), QStringLiteral("合同"));
        QCOMPARE(rig.results()->count(), 4);
    }

    // The hits of the run shown, at their first frames; the bar as it was besides the ticks.
    void marksTheHitsOnTheBar()
    {
        Rig rig;
        PlayerWindow& window = rig.open();
        rig.showActive();
        const QImage plain = rig.bar()->grab().toImage();
        rig.typeQuery(QStringLiteral("合同"));
        QList<int> marks = rig.bar()->marks();
        std::sort(marks.begin(), marks.end());
        QCOMPARE(marks, (QList<int> { 2, 6 }));

        const QImage marked = rig.bar()->grab().toImage();
        QCOMPARE(marked.size(), plain.size());
        QList<int> changedColumns;
        for (int x = 0; x < plain.width(); ++x)
            for (int y = 0; y < plain.height(); ++y)
                if (plain.pixel(x, y) != marked.pixel(x, y)) {
                    QVERIFY2(colorsNear(marked.pixel(x, y), kAmber, 8),
                        qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
                    if (!changedColumns.contains(x))
                        changedColumns += x;
                }
        QCOMPARE(changedColumns.size(), 4); // two ticks, two pixels wide
        for (const int position : { 2, 6 }) {
            const int x = rig.bar()->pointOf(position);
            QVERIFY(changedColumns.contains(x) && changedColumns.contains(x - 1));
            QCOMPARE(rig.bar()->positionAt(QPoint(x, 12)), position);
        }

        // Another run, its own hits.
        QTest::keyClick(&window, Qt::Key_F3, Qt::ShiftModifier);
        QCOMPARE(window.runDirectory(), FrameStore::runDirectory(kKeptName));
        marks = rig.bar()->marks();
        std::sort(marks.begin(), marks.end());
        QCOMPARE(marks, (QList<int> { 1, 3 }));
        rig.control<QAction>("searchText")->trigger();
        rig.field()->clear();
        QTRY_VERIFY(rig.bar()->marks().isEmpty());
    }

    // The words found, outlined where they show on the picture, while a frame of their hit shows.
    void outlinesTheWordsFound()
    {
        Rig rig;
        PlayerWindow& window = rig.open();
        rig.showActive();
        rig.typeQuery(QStringLiteral("合同"));
        QTest::keyClick(rig.field(), Qt::Key_Return);
        QTest::keyClick(rig.field(), Qt::Key_Escape);
        rig.verifyAt({}, 6);
        QImage shown = window.grab().toImage();
        // 1250 x 960 fitted at (1, 0, 738, 567): x 100..349 and y 200..239 of the frame.
        QCOMPARE(window.pictureRect(), QRect(1, 0, 738, 567));
        const QRect expected(QPoint(60, 118), QPoint(207, 141));
        QCOMPARE(rig.outlines()->outlines(), QList<QRect> { expected });
        QCOMPARE(HitOutlines::mapToPicture(QRect(0, 0, 1250, 960), window.pictureRect()),
            window.pictureRect());
        const QRect around = expected.adjusted(-4, -4, 4, 4);
        QVERIFY(hasColorNear(shown, QRect(around.left(), expected.center().y(), 3, 1), kAmber));
        QVERIFY(hasColorNear(shown, QRect(expected.center().x(), around.top(), 1, 3), kAmber));
        // The words themselves not covered.
        QVERIFY(colorsNear(shown.pixel(expected.center()), kColors[5], 6));

        // Frame 7 is of the hit too; 8 is not.
        rig.bar()->setValue(7);
        QCOMPARE(rig.outlines()->outlines(), QList<QRect> { expected });
        rig.bar()->setValue(8);
        QVERIFY(rig.outlines()->outlines().isEmpty());
        shown = window.grab().toImage();
        QVERIFY(!hasColorNear(shown, around, kAmber));

        // At the frames' own size: the box of frame 2's hit, then the kept run's two.
        window.resize(1250, 960);
        rig.bar()->setValue(2);
        rig.verifyAt({}, 2);
        window.grab();
        QCOMPARE(window.pictureRect(), QRect(0, 0, 1250, 960));
        QCOMPARE(rig.outlines()->outlines(), QList<QRect> { QRect(625, 480, 125, 96) });
        QTest::keyClick(&window, Qt::Key_F3); // frame 6
        QTest::keyClick(&window, Qt::Key_F3); // the kept run's frame 1
        rig.verifyAt(kKeptName, 1);
        window.grab();
        QCOMPARE(rig.outlines()->outlines(),
            (QList<QRect> { QRect(10, 900, 60, 30), QRect(80, 900, 60, 30) }));
        // No picture, no outlines.
        rig.bar()->setValue(4);
        window.grab();
        QVERIFY(window.picture().isNull());
        QVERIFY(rig.outlines()->outlines().isEmpty());
        QVERIFY(rig.outlines()->testAttribute(Qt::WA_TransparentForMouseEvents));
    }

    void excerptsLongLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("excerpt");
        const QString tail = QString(70, QLatin1Char('b'));
        QTest::newRow("short") << "  a  short line "
                               << "short"
                               << "a short line";
        QTest::newRow("at the start") << "Invoice " + tail << "invoice"
                                      << "Invoice " + tail.left(52) + "…";
        QTest::newRow("far in") << tail + " Invoice " + tail << "\"INVOICE\""
                                << "…" + tail.right(19) + " Invoice " + tail.left(32) + "…";
        QTest::newRow("at the end") << tail + " Invoice"
                                    << "invoice"
                                    << "…" + tail.right(52) + " Invoice";
        QTest::newRow("no word as typed") << tail + " x"
                                          << "合同" << tail.left(60) + "…";
    }

    void excerptsLongLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, query);
        QFETCH(QString, excerpt);
        QCOMPARE(SearchPanel::excerpt(line, query), excerpt);
    }
};

QTEST_MAIN(TestSearchPanel)
#include "tst_searchpanel.moc"
