// The real binary under its own Xvfb, as the session starts and ends it: one program per frame
// folder (a second start brings the first to the front and ends), and the signals that end it.

#include "frames/FrameStore.h"
#include "index/SqliteFrameIndex.h"
#include "index/SqliteTextStore.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/LocalInstanceLock.h"
#include "platform/files/PathMapping.h"

#include "FileFixtures.h"
#include "FrameFolder.h"
#include "JpegFile.h"
#include "LumetraProcess.h"
#include "RecorderProcess.h"
#include "TestScreen.h"
#include "XvfbServer.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <set>
#include <vector>

#include <unistd.h>

namespace {

constexpr QSize kScreen(1280, 720);
const QString kNotAnswered
    = QStringLiteral("lumetra: another Lumetra is already recording into ~/Ostrel\n");

QString frameFolder(const QTemporaryDir& home) { return home.filePath(QStringLiteral("Ostrel")); }

QString frameFile(const QTemporaryDir& home, int n)
{
    return frameFolder(home) + QStringLiteral("/截图%1.jpg").arg(n);
}

int newestFrame(const QTemporaryDir& home)
{
    const std::vector<int> frames = framesIn(frameFolder(home));
    return frames.empty() ? 0 : frames.back();
}

// The kept runs, as the command line lists them: name and frames of each, newest first.
QStringList keptRuns(const QTemporaryDir& home)
{
    const LumetraRun run = runLumetra(home.path(), { QStringLiteral("--runs") });
    QStringList runs;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (!line.startsWith(QLatin1Char('#')))
            runs.append(line.section(QLatin1Char('\t'), 0, 0) + QLatin1Char('\t')
                + line.section(QLatin1Char('\t'), 3, 3));
    return runs;
}

// An earlier run of count frames in home's frame folder, as a recorder left it: a screen that
// changes once in a thousand ticks (frames of one picture share its file), the capture times in
// the index, and a word read on it.
bool makeEarlierRun(const QString& home, int count, qint64 firstMs, const QString& word)
{
    constexpr int kTicksPerPicture = 1000;
    const QString folder = home + QStringLiteral("/Ostrel");
    if (!QDir().mkpath(folder))
        return false;
    const PathMapping paths(home);
    LocalFileSystem files(paths);
    {
        SqliteFrameIndex index(files);
        const OpenIndex open(index);
        index.beginRecording(firstMs);
        QString picture;
        FileInfo info;
        for (int n = 1; n <= count; ++n) {
            const QString frame = folder + QStringLiteral("/截图%1.jpg").arg(n);
            const bool newPicture = (n - 1) % kTicksPerPicture == 0;
            if (newPicture) {
                QImage image(64, 48, QImage::Format_RGB32);
                image.fill(qRgb(n % 256, 120, 40));
                if (!writeBytes(frame, encodeJpeg(image, 75)))
                    return false;
                picture = frame;
                info = *files.fileInfo(FrameStore::framePath(n));
            } else if (::link(QFile::encodeName(picture).constData(),
                           QFile::encodeName(frame).constData())
                != 0) {
                return false;
            }
            index.recordFrame(n,
                { firstMs + qint64(n - 1) * 300,
                    newPicture ? FrameKind::NewPicture : FrameKind::SamePicture, info.inode,
                    info.size, info.modifiedNs });
        }
    }
    SqliteTextStore(files).recordText(FrameStore::frameDirectory, { 1, 0, firstMs, word, {} });
    return true;
}

} // namespace

class TestE2eSession : public QObject {
    Q_OBJECT

private:
    XvfbServer m_server;
    std::unique_ptr<TestScreen> m_screen;

    struct Ended {
        QProcess::ExitStatus status = QProcess::CrashExit;
        int code = -1;
    };
    // A recorder in home records until frame `frames` is there, and then gets the signal.
    void recordUntilSignalled(const QTemporaryDir& home, int frames, int signalNumber, Ended& ended)
    {
        RecorderProcess recorder(m_server, home.path());
        QVERIFY(recorder.waitForWindow());
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(newestFrame(home) >= frames, 5000);
        QVERIFY(::kill(pid_t(recorder.process().processId()), signalNumber) == 0);
        QVERIFY(recorder.process().waitForFinished(10000));
        ended = { recorder.process().exitStatus(), recorder.process().exitCode() };
    }

    struct LaterStart {
        qint64 elapsedMs = 0;
        QString said; // on standard error
    };
    // The program started again with home, where the folder is held: it ends with status 0 and
    // maps no window meanwhile.
    void startAgain(const QTemporaryDir& home, LaterStart& later)
    {
        m_screen->watchMappings();
        QElapsedTimer clock;
        clock.start();
        LumetraProcess start(m_server.display(), home.path(), {}, QProcess::SeparateChannels);
        QVERIFY(start.process().waitForFinished(15000));
        later.elapsedMs = clock.elapsed();
        later.said = QString::fromUtf8(start.process().readAllStandardError());
        qInfo() << "the later start ended after" << later.elapsedMs << "ms";
        QCOMPARE(start.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(start.process().exitCode(), 0);
        QVERIFY(m_screen->mappedWindows().empty());
    }

    // The recorder's first recording makes frame 1 of a new run, the run before kept elsewhere.
    static void recordsARunOfItsOwn(RecorderProcess& recorder, const QTemporaryDir& home)
    {
        QVERIFY(recorder.waitForWindow());
        const unsigned long long before = inodeOf(frameFile(home, 1));
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(
            inodeOf(frameFile(home, 1)) != 0 && inodeOf(frameFile(home, 1)) != before, 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(
            QFileInfo(LumetraProcess::binary()).isExecutable(), "LUMETRA_BINARY names no program");
        QVERIFY(m_server.start(kScreen));
        m_screen = std::make_unique<TestScreen>(m_server.display());
        m_screen->showColor(qRgb(90, 90, 200));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            m_server.saveScreenshot(QStringLiteral("e2e-session"));
    }

    // A second start while the first records: the second ends at once with status 0 and shows no
    // window, the first comes to the front from under another window and records on, its run left
    // where it is; the command line runs beside it as ever.
    void aSecondStartBringsTheFirstToTheFront()
    {
        QTemporaryDir home;
        RecorderProcess first(m_server, home.path());
        QVERIFY(first.waitForWindow());
        first.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(newestFrame(home) >= 2, 5000);
        const unsigned long long firstFrame = inodeOf(frameFile(home, 1));

        // Another program's window over the recorder.
        const unsigned cover = m_screen->showWindow(QRect(0, 0, 640, 480), qRgb(20, 200, 40));
        QVERIFY(m_screen->isAbove(cover, first.window()));
        LaterStart second;
        startAgain(home, second);
        if (QTest::currentTestFailed())
            return;
        // Answered: nothing said.
        QVERIFY(!second.said.contains(kNotAnswered));

        QTRY_VERIFY_WITH_TIMEOUT(m_screen->isAbove(first.window(), cover), 3000);
        QCOMPARE(int(first.findWindows(RecorderProcess::kTitle).size()), 1);
        QCOMPARE(first.process().state(), QProcess::Running);

        // The first records on into its own run: nothing was kept away, frame 1 is its own.
        const int seen = newestFrame(home);
        QTRY_VERIFY_WITH_TIMEOUT(newestFrame(home) >= seen + 3, 3000);
        QCOMPARE(inodeOf(frameFile(home, 1)), firstFrame);
        QVERIFY(!QFileInfo::exists(frameFolder(home) + QStringLiteral("/以前的录像"))
            || QDir(frameFolder(home) + QStringLiteral("/以前的录像"))
                   .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                   .isEmpty());

        // The command line takes no lock: it runs beside the recorder, with its own statuses.
        const LumetraRun runs = runLumetra(home.path(), { QStringLiteral("--runs") });
        QCOMPARE(runs.status, 0);
        QVERIFY2(runs.out.startsWith(QLatin1Char('#')), qPrintable(runs.out));
        const LumetraRun search
            = runLumetra(home.path(), { QStringLiteral("--search"), QStringLiteral("qzxqzxq") });
        QCOMPARE(search.status, 1);
        QCOMPARE(search.out, QString());
        m_screen->destroyWindow(cover);

        first.clickRecord();
        m_screen->closeWindow(first.window());
        QVERIFY(first.process().waitForFinished(10000));
        QCOMPARE(first.process().exitCode(), 0);
    }

    // Beside a recorder, --runs only reads: the recorder finishes keepings and applies the limits
    // itself (sparing what it has just kept). Once it has ended, --runs does both again.
    void theCommandLineOnlyReadsBesideARecorder()
    {
        QTemporaryDir home;
        QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".config/lumetra"))));
        QVERIFY(writeBytes(home.filePath(QStringLiteral(".config/lumetra/lumetra.conf")),
            "[history]\nmax-use-percent=0\n"));
        RecorderProcess recorder(m_server, home.path());
        QVERIFY(recorder.waitForWindow());
        // A run put into the kept runs while the recorder runs, which no limit allows.
        const QString run = frameFolder(home) + QStringLiteral("/以前的录像/copied in");
        QVERIFY(QDir().mkpath(run));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(qRgb(30, 60, 90));
        QVERIFY(writeBytes(run + QStringLiteral("/截图1.jpg"), encodeJpeg(picture, 75)));
        const auto listed = [&] {
            const LumetraRun runs = runLumetra(home.path(), { QStringLiteral("--runs") });
            return runs.status == 0 && runs.out.startsWith(QStringLiteral("copied in\t"));
        };
        QVERIFY(listed());
        QVERIFY(QFileInfo::exists(run + QStringLiteral("/截图1.jpg")));
        m_screen->closeWindow(recorder.window());
        QVERIFY(recorder.process().waitForFinished(10000));
        QVERIFY(!listed());
        QVERIFY(!QFileInfo::exists(run));
    }

    // The lock is held where no program answers (one that hangs): the start says so in one line
    // after a wait, ends with status 0, and touches nothing.
    void aStartWithoutAnAnswerSaysSoAndTouchesNothing()
    {
        QTemporaryDir home;
        LocalInstanceLock hanging(
            home.path(), QStringLiteral("D:\\Ostrel"), LumetraProcess::runtimeFolder(home.path()));
        QCOMPARE(hanging.take(), InstanceLock::Outcome::Taken);

        LaterStart start;
        startAgain(home, start);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(start.elapsedMs >= 1900, qPrintable(QString::number(start.elapsedMs)));
        QVERIFY2(start.said.contains(QRegularExpression(QStringLiteral("(^|\n)")
                     + QRegularExpression::escape(kNotAnswered) + QStringLiteral("$"))),
            qPrintable(start.said));
        QVERIFY(
            QDir(frameFolder(home))
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    }

    // SIGTERM (the session's end, systemctl, kill), SIGINT (Ctrl+C) and SIGHUP (the terminal gone)
    // while recording: recording stops as its button stops it, the program ends with status 0, and
    // the index has a row for every frame written. The next start goes on as after any other end.
    void endsCleanlyOnASignal_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void endsCleanlyOnASignal()
    {
        QFETCH(int, signalNumber);
        QTemporaryDir home;
        // Well within the index's 2 s between commits.
        Ended ended;
        recordUntilSignalled(home, 4, signalNumber, ended);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ended.status, QProcess::NormalExit);
        QCOMPARE(ended.code, 0);
        const int last = newestFrame(home);
        QCOMPARE(framesIn(frameFolder(home)).size(), std::size_t(last));
        QCOMPARE(int(indexedFrames(home.path(), last).size()), last);

        RecorderProcess next(m_server, home.path());
        recordsARunOfItsOwn(next, home);
        if (QTest::currentTestFailed())
            return;
        next.clickRecord();
        m_screen->closeWindow(next.window());
        QVERIFY(next.process().waitForFinished(10000));
        QCOMPARE(next.process().exitCode(), 0);
        // The run that the signal ended is kept whole.
        const QStringList runs = keptRuns(home);
        QCOMPARE(runs.size(), 1);
        QCOMPARE(runs.front().section(QLatin1Char('\t'), 1).toInt(), last);
    }

    // SIGTERM while the run before is being kept (a large one, whose frames take a while to move):
    // the program ends at once with status 0, and the next start finishes the keeping: every frame
    // of it in one kept run, with its capture times and its text, none left in the frame folder.
    void aSignalWhileKeepingLosesNothing()
    {
        constexpr int kFrames = 100'000;
        const qint64 firstMs = QDateTime(QDate(2026, 12, 1), QTime(9, 0, 0)).toMSecsSinceEpoch();
        QTemporaryDir home;
        QVERIFY(makeEarlierRun(home.path(), kFrames, firstMs, QStringLiteral("hunter2")));
        const QDir keeping(frameFolder(home) + QStringLiteral("/.lumetra/keeping"));
        {
            RecorderProcess recorder(m_server, home.path());
            QVERIFY(recorder.waitForWindow());
            recorder.clickRecord();
            // The run is set aside (at the click), and its frames are on their way.
            QElapsedTimer waited;
            waited.start();
            QStringList aside;
            while (waited.elapsed() < 10000
                && ((aside = keeping.entryList(
                         { QStringLiteral(".keeping-*") }, QDir::Dirs | QDir::Hidden))
                        .isEmpty()
                    || framesIn(keeping.filePath(aside.front())).empty()))
                QTest::qWait(5);
            QVERIFY(!aside.isEmpty());
            QElapsedTimer clock;
            clock.start();
            QVERIFY(::kill(pid_t(recorder.process().processId()), SIGTERM) == 0);
            QVERIFY(recorder.process().waitForFinished(10000));
            qInfo() << "ended" << clock.elapsed() << "ms after the signal";
            QCOMPARE(recorder.process().exitStatus(), QProcess::NormalExit);
            QCOMPARE(recorder.process().exitCode(), 0);
        }
        // Cut short: some frames moved, some not yet.
        const QStringList left
            = keeping.entryList({ QStringLiteral(".keeping-*") }, QDir::Dirs | QDir::Hidden);
        QCOMPARE(left.size(), 1);
        const int moved = int(framesIn(keeping.filePath(left.front())).size());
        qInfo() << moved << "of" << kFrames << "frames had moved";
        QVERIFY(moved > 0 && moved < kFrames);

        {
            RecorderProcess next(m_server, home.path());
            QVERIFY(next.waitForWindow());
            next.clickRecord();
            QTRY_VERIFY_WITH_TIMEOUT(framesIn(keeping.filePath(left.front())).empty()
                    && !QFileInfo::exists(keeping.filePath(left.front())),
                30000);
            next.clickRecord();
            m_screen->closeWindow(next.window());
            QVERIFY(next.process().waitForFinished(30000));
            QCOMPARE(next.process().exitCode(), 0);
        }
        const QString name = QStringLiteral("2026-12-01 09.00.00");
        QVERIFY2(keptRuns(home).contains(name + QLatin1Char('\t') + QString::number(kFrames)),
            qPrintable(keptRuns(home).join(QLatin1Char('\n'))));
        const std::vector<int> kept
            = framesIn(frameFolder(home) + QStringLiteral("/以前的录像/") + name);
        QCOMPARE(int(kept.size()), kFrames);
        QCOMPARE(kept.back(), kFrames);
        // None of it is left in the frame folder: what is there is the later runs' own.
        const QString keptFolder = frameFolder(home) + QStringLiteral("/以前的录像/") + name;
        std::set<unsigned long long> keptFiles;
        for (int n = 1; n <= kFrames; n += 1000)
            keptFiles.insert(inodeOf(keptFolder + QStringLiteral("/截图%1.jpg").arg(n)));
        for (const int n : framesIn(frameFolder(home)))
            QVERIFY(!keptFiles.count(inodeOf(frameFile(home, n))));
        const LumetraRun found
            = runLumetra(home.path(), { QStringLiteral("--search"), QStringLiteral("hunter2") });
        QCOMPARE(found.status, 0);
        QVERIFY2(found.out.startsWith(name + QStringLiteral("\t1\t") + QString::number(kFrames)),
            qPrintable(found.out));
        // Its frames tell their capture times from its index.
        const PathMapping paths(home.path());
        LocalFileSystem files(paths);
        SqliteFrameIndex index(files);
        index.selectRun(FrameStore::runDirectory(name));
        const OpenIndex open(index);
        QCOMPARE(index.frame(kFrames)->capturedMs, firstMs + qint64(kFrames - 1) * 300);
    }

    // A program killed outright leaves its socket behind; the kernel let go of its lock, so the
    // next start is the recorder, and answers the start after it on a socket of its own.
    void aStartAfterAKillRunsNormally()
    {
        QTemporaryDir home;
        Ended ended;
        recordUntilSignalled(home, 2, SIGKILL, ended);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(ended.status, QProcess::CrashExit);
        const QDir runtime(LumetraProcess::runtimeFolder(home.path()));
        const QStringList left = runtime.entryList({ QStringLiteral("lumetra-*") }, QDir::System);
        QCOMPARE(left.size(), 1);

        RecorderProcess next(m_server, home.path());
        recordsARunOfItsOwn(next, home);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(runtime.entryList({ QStringLiteral("lumetra-*") }, QDir::System), left);

        LaterStart later;
        startAgain(home, later);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(!later.said.contains(kNotAnswered));
        QCOMPARE(next.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(TestE2eSession)
#include "tst_e2e_session.moc"
