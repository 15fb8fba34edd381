// The real build/lumetra on the command line, as a script on a machine without a display runs it:
// no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM. Exit statuses, the one line on standard
// error, the list of kept runs on standard output, and the videos it writes, read back with
// ffprobe.

#include "app/CommandLine.h"
#include "frames/FrameStore.h"
#include "index/SqliteFrameIndex.h"
#include "index/SqliteTextStore.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/LocalInstanceLock.h"
#include "platform/files/PathMapping.h"

#include "FileFixtures.h"
#include "FrameFolder.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "LumetraProcess.h"
#include "TmpfsMount.h"
#include "VideoProbe.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString frameFile(const QString& home, int n)
{
    return home + QStringLiteral("/Ostrel/截图%1.jpg").arg(n);
}

// Frames 1 to 3 of three colours, 4 to 43 hard links of 3 (a still stretch of 41 frames), 44 of a
// fourth colour.
bool makeRecording(const QString& home)
{
    const QRgb colors[]
        = { qRgb(200, 40, 40), qRgb(40, 170, 60), qRgb(40, 60, 200), qRgb(220, 200, 40) };
    bool made = QDir(home).mkdir(QStringLiteral("Ostrel"));
    for (int n = 1; n <= 3; ++n)
        made = made
            && writeBytes(frameFile(home, n),
                encodeJpeg(solidImage(FrameStore::kFrameSize, colors[n - 1]), 75));
    for (int n = 4; n <= 43; ++n)
        made = made
            && ::link(QFile::encodeName(frameFile(home, 3)).constData(),
                   QFile::encodeName(frameFile(home, n)).constData())
                == 0;
    return made
        && writeBytes(
            frameFile(home, 44), encodeJpeg(solidImage(FrameStore::kFrameSize, colors[3]), 75));
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

QString keptRunsFolder(const QString& home) { return home + QStringLiteral("/Ostrel/以前的录像"); }

constexpr qint64 kMsPerDay = 24LL * 60 * 60 * 1000;

qint64 localMs(const char* text)
{
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
}

// A kept run as the keeper leaves it: frames 1 to frames of a colour each, and its summary.
struct KeptRunFixture {
    QString name;
    int frames = 0;
    qint64 firstMs = 0;
    qint64 lastMs = 0;
    qint64 bytes = 0; // as the summary tells it
    QRgb firstColor = 0; // frame n has firstColor's red raised by 40 n
};

QRgb frameColor(const KeptRunFixture& run, int n)
{
    return qRgb(
        (qRed(run.firstColor) + 40 * (n - 1)) % 256, qGreen(run.firstColor), qBlue(run.firstColor));
}

bool makeKeptRun(const QString& home, const KeptRunFixture& run)
{
    const QString folder = keptRunsFolder(home) + QLatin1Char('/') + run.name;
    bool made = QDir().mkpath(folder + QStringLiteral("/.lumetra"));
    for (int n = 1; n <= run.frames; ++n)
        made = made
            && writeBytes(folder + QStringLiteral("/截图%1.jpg").arg(n),
                encodeJpeg(solidImage(FrameStore::kFrameSize, frameColor(run, n)), 75));
    return made
        && writeBytes(folder + QStringLiteral("/.lumetra/run"),
            QStringLiteral("frames=%1\nfirst-ms=%2\nlast-ms=%3\nbytes=%4\n")
                .arg(run.frames)
                .arg(run.firstMs)
                .arg(run.lastMs)
                .arg(run.bytes)
                .toUtf8());
}

bool writeSettings(const QString& home, const QString& text)
{
    return QDir().mkpath(home + QStringLiteral("/.config/lumetra"))
        && writeBytes(home + QStringLiteral("/.config/lumetra/lumetra.conf"), text.toUtf8());
}

QString localTime(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString megabytes(qint64 bytes) { return QString::number(double(bytes) / 1e6, 'f', 1); }

// What --runs prints for these runs, newest first, under these limits.
QString listing(const QList<KeptRunFixture>& runs, const QString& home, int percent, int keepDays)
{
    QString text;
    qint64 total = 0;
    for (const KeptRunFixture& run : runs) {
        text += run.name + QLatin1Char('\t') + localTime(run.firstMs) + QLatin1Char('\t')
            + localTime(run.lastMs) + QLatin1Char('\t') + QString::number(run.frames)
            + QLatin1Char('\t') + megabytes(run.bytes) + QLatin1Char('\n');
        total += run.bytes;
    }
    const qint64 allowed = QStorageInfo(keptRunsFolder(home)).bytesTotal() / 100 * percent;
    return text
        + QStringLiteral(
            "# %1 kept run%2, %3 MB of %4 MB allowed (max-use-percent=%5, keep-days=%6%7)\n")
              .arg(runs.size())
              .arg(runs.size() == 1 ? "" : "s")
              .arg(megabytes(total), megabytes(allowed))
              .arg(percent)
              .arg(keepDays)
              .arg(keepDays == 0 ? ": no limit" : "");
}

const KeptRunFixture kOlder { QStringLiteral("2026-12-14 09.02.11"), 3,
    localMs("2026-12-14T09:02:11"), localMs("2026-12-14T09:18:51"), 2'500'000, qRgb(30, 200, 40) };
const KeptRunFixture kNewer { QStringLiteral("2026-12-15 10.00.00 (2)"), 5,
    localMs("2026-12-15T10:00:00"), localMs("2026-12-15T17:30:00"), 41'000'000, qRgb(10, 40, 210) };
// Renamed by hand: listed by its time, not its name.
const KeptRunFixture kRenamed { QStringLiteral("demo for Lin"), 2, localMs("2026-12-11T14:00:00"),
    localMs("2026-12-11T14:05:00"), 150'000, qRgb(0, 0, 0) };

// A kept run that ended days ago, by the clock of this test.
KeptRunFixture endedDaysAgo(const QString& name, int days)
{
    const qint64 lastMs = QDateTime::currentMSecsSinceEpoch() - days * kMsPerDay;
    return { name, 2, lastMs - 60'000, lastMs, 100'000, qRgb(90, 90, 90) };
}

// The text of a stretch of frames, one line of words, word i in the box (100 i, 50, 90, 20).
ScreenText lineOfText(qint32 first, qint32 last, qint64 capturedMs, const QStringList& words)
{
    ScreenText text { first, last, capturedMs, words.join(QLatin1Char(' ')), {} };
    for (int i = 0; i < words.size(); ++i)
        text.words.append({ words[i], QRect(100 * i, 50, 90, 20), 0 });
    return text;
}

const qint64 kTextMs = localMs("2026-12-16T09:30:00");

// The current run's text, and the older kept run's; the newer kept run has no index.
bool makeTexts(const QString& home)
{
    if (!makeRecording(home) || !makeKeptRun(home, kOlder) || !makeKeptRun(home, kNewer))
        return false;
    PathMapping paths(home);
    LocalFileSystem files(paths);
    SqliteTextStore store(files);
    // The window that had the keyboard: a browser's, then a terminal's.
    ScreenText browser = lineOfText(1, 5, kTextMs, { "Hello", "World", "again" });
    browser.app = QStringLiteral("Firefox");
    browser.windowTitle = QStringLiteral("问候 — Mozilla Firefox");
    store.recordText(FrameStore::frameDirectory, browser);
    ScreenText terminal = lineOfText(6, 9, kTextMs + 1500, { "Goodbye", "world" });
    terminal.app = QStringLiteral("XTerm");
    terminal.windowTitle = QStringLiteral("~");
    store.recordText(FrameStore::frameDirectory, terminal);
    store.recordText(FrameStore::runDirectory(kOlder.name),
        lineOfText(1, 3, kOlder.firstMs, { "hello", "from", "before" }));
    // A line that stays while a clock above it ticks: three stretches, one result. Below it, lines
    // that a phrase runs over.
    for (int tick = 0; tick < 3; ++tick) {
        const qint32 first = 10 + 3 * tick;
        ScreenText text = lineOfText(first, first + 2, kTextMs + 3000 + 900 * tick,
            { QStringLiteral("09:30:0%1").arg(3 + tick) });
        text.content += QStringLiteral("\nQuarterly budget\nfor the\n第二季度");
        text.words += { { QStringLiteral("Quarterly"), QRect(0, 80, 90, 20), 1 },
            { QStringLiteral("budget"), QRect(100, 80, 90, 20), 1 } };
        store.recordText(FrameStore::frameDirectory, text);
    }
    return QFileInfo::exists(home + QStringLiteral("/Ostrel/.lumetra/index.sqlite"));
}

} // namespace

Q_DECLARE_METATYPE(KeptRunFixture)

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(
            QFileInfo(LumetraProcess::binary()).isExecutable(), "LUMETRA_BINARY names no program");
    }

    // --autostart on writes the entry that starts the recorder at login, off removes it; both are
    // done when already so. A wrong value or another option is a wrong use; an entry that cannot be
    // written or removed is a failure, and what was there stays.
    void setsTheAutostartEntry_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>(
            "before"); // "", "entry", "blocked" (a file where the folder goes)
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("entryAfter");
        QTest::newRow("on") << QStringList { "--autostart", "on" } << QString() << 0 << true;
        QTest::newRow("on again") << QStringList { "--autostart=on" } << QStringLiteral("entry")
                                  << 0 << true;
        QTest::newRow("off") << QStringList { "--autostart", "off" } << QStringLiteral("entry") << 0
                             << false;
        QTest::newRow("off, none")
            << QStringList { "--autostart", "off" } << QString() << 0 << false;
        QTest::newRow("yes") << QStringList { "--autostart", "yes" } << QString() << 2 << false;
        QTest::newRow("no value") << QStringList { "--autostart" } << QString() << 2 << false;
        QTest::newRow("with --runs")
            << QStringList { "--autostart", "on", "--runs" } << QString() << 2 << false;
        QTest::newRow("blocked") << QStringList { "--autostart", "on" } << QStringLiteral("blocked")
                                 << 1 << false;
    }

    void setsTheAutostartEntry()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, before);
        QFETCH(int, status);
        QFETCH(bool, entryAfter);
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral(".config/autostart"));
        const QString entry = folder + QStringLiteral("/lumetra.desktop");
        if (before == QLatin1String("entry")) {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(writeBytes(entry, "[Desktop Entry]\nExec=lumetra\n"));
        } else if (before == QLatin1String("blocked")) {
            QVERIFY(QDir().mkpath(home.filePath(QStringLiteral(".config"))));
            QVERIFY(writeBytes(folder, "in the way"));
        }
        const LumetraRun run = runLumetra(home.path(), arguments);
        QCOMPARE(run.status, status);
        QCOMPARE(QFileInfo(entry).isFile(), entryAfter);
        if (status != 0)
            QVERIFY2(run.err.startsWith(QStringLiteral("lumetra: ")), qPrintable(run.err));
        if (before == QLatin1String("blocked"))
            QCOMPARE(readBytes(folder), QByteArray("in the way"));
        if (entryAfter) {
            const QByteArray written = readBytes(entry);
            for (const char* line :
                { "[Desktop Entry]\n", "\nType=Application\n", "\nExec=lumetra\n", "\nName=" })
                QVERIFY2(written.contains(line), written.constData());
        }
    }

    // An entry in the way that is a link is replaced, and what it points to is not written.
    void theAutostartEntryFollowsNoLink()
    {
        QTemporaryDir home;
        const QString folder = home.filePath(QStringLiteral(".config/autostart"));
        QVERIFY(QDir().mkpath(folder));
        const QString target = home.filePath(QStringLiteral("elsewhere"));
        QVERIFY(writeBytes(target, "kept"));
        QVERIFY(QFile::link(target, folder + QStringLiteral("/lumetra.desktop")));
        QCOMPARE(runLumetra(home.path(), { "--autostart", "on" }).status, 0);
        QCOMPARE(readBytes(target), QByteArray("kept"));
        QVERIFY(!QFileInfo(folder + QStringLiteral("/lumetra.desktop")).isSymLink());
        QCOMPARE(runLumetra(home.path(), { "--autostart", "off" }).status, 0);
        QCOMPARE(readBytes(target), QByteArray("kept"));
        // A link in the folder's place is not followed either.
        QVERIFY(QDir(folder).removeRecursively());
        const QString other = home.filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        QVERIFY(QFile::link(other, folder));
        QCOMPARE(runLumetra(home.path(), { "--autostart", "on" }).status, 1);
        QVERIFY(QDir(other).isEmpty());
    }

    void exportsAndReports_data()
    {
        // VIDEO in the arguments stands for video.mp4 in the home folder.
        QTest::addColumn<bool>("recorded");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // a pattern of standard output
        QTest::addColumn<QString>("err"); // a pattern of standard error
        QTest::addColumn<int>("videoFrames"); // -1: no video

        QTest::newRow("all frames, the still stretch squeezed")
            << true << QStringList { "--export", "VIDEO" } << 0 << "^$"
            << "^$" << 1 + 1 + 30 + 1;
        QTest::newRow("--keep-still")
            << true << QStringList { "--export", "VIDEO", "--keep-still" } << 0 << "^$"
            << "^$" << 44;
        QTest::newRow("--fps 10: a still second is 10 frames")
            << true << QStringList { "--export=VIDEO", "--fps", "10" } << 0 << "^$"
            << "^$" << 1 + 1 + 10 + 1;
        QTest::newRow("--from and --to")
            << true << QStringList { "--export", "VIDEO", "--from", "40", "--to", "44" } << 0
            << "^$"
            << "^$" << 5;
        QTest::newRow("--help") << false << QStringList { "--help" } << 0
                                << "Usage: .*--export <file>.*--keep-still"
                                << "^$" << -1;
        QTest::newRow("--help tells of the kept runs")
            << false << QStringList { "--help" } << 0
            << "--run <name>.*--runs .*tabs.*# tells their number"
            << "^$" << -1;
        QTest::newRow("--help-all: with Qt's own options")
            << false << QStringList { "--help-all" } << 0
            << "Usage: .*--export <file>.*--keep-still.*--qmljsdebugger"
            << "^$" << -1;
        QTest::newRow("--version")
            << false << QStringList { "--version" } << 0 << "^lumetra \\d+\\.\\d+\\.\\d+\n$"
            << "^$" << -1;
        QTest::newRow("no frames") << false << QStringList { "--export", "VIDEO" } << 1 << "^$"
                                   << "^lumetra: no frames to export in ~/Ostrel\n$" << -1;
        QTest::newRow("a folder that is not there")
            << true << QStringList { "--export", "/nonexistent-folder/video.mp4" } << 1 << "^$"
            << "^lumetra: cannot write /nonexistent-folder/video.mp4: No such file or "
               "directory\n$"
            << -1;
        QTest::newRow("--fps 0") << true << QStringList { "--export", "VIDEO", "--fps", "0" } << 2
                                 << "^$"
                                 << "^lumetra: --fps takes a whole number from 1 to 120, not "
                                    "'0'\n$"
                                 << -1;
        QTest::newRow("--fps 2.5")
            << true << QStringList { "--export", "VIDEO", "--fps", "2.5" } << 2 << "^$"
            << "^lumetra: --fps takes .*'2.5'\n$" << -1;
        QTest::newRow("--from 0") << true << QStringList { "--export", "VIDEO", "--from", "0" } << 2
                                  << "^$"
                                  << "^lumetra: --from takes a frame number from 1 to 44, the "
                                     "last frame, not '0'\n$"
                                  << -1;
        QTest::newRow("--to past the last frame")
            << true << QStringList { "--export", "VIDEO", "--to", "45" } << 2 << "^$"
            << "^lumetra: --to takes a frame number from 1 to 44, .*'45'\n$" << -1;
        QTest::newRow("--from after --to")
            << true << QStringList { "--export", "VIDEO", "--from", "9", "--to", "8" } << 2 << "^$"
            << "^lumetra: --from 9 comes after --to 8\n$" << -1;
        QTest::newRow("--fps alone") << true << QStringList { "--fps", "10" } << 2 << "^$"
                                     << "^lumetra: .* go with --export\n$" << -1;
        QTest::newRow("--run without --export")
            << true << QStringList { "--run", "2026-12-14 09.02.11" } << 2 << "^$"
            << "^lumetra: --run, --fps, --from, --to and --keep-still go with --export\n$" << -1;
        QTest::newRow("--runs with --export")
            << true << QStringList { "--runs", "--export", "VIDEO" } << 2 << "^$"
            << "^lumetra: --runs takes no other option\n$" << -1;
        QTest::newRow("--runs with --run")
            << true << QStringList { "--run", "x", "--runs" } << 2 << "^$"
            << "^lumetra: --runs takes no other option\n$" << -1;
        QTest::newRow("--runs with a stray argument")
            << true << QStringList { "--runs", "all" } << 2 << "^$"
            << "^lumetra: unexpected argument 'all'\n$" << -1;
        QTest::newRow("--runs, nothing kept, no such folder either")
            << true << QStringList { "--runs" } << 0
            << "^# 0 kept runs, 0\\.0 MB of \\d+\\.\\d MB allowed \\(max-use-percent=10, "
               "keep-days=0: no limit\\)\n$"
            << "^$" << -1;
        QTest::newRow("an unknown option")
            << true << QStringList { "--export", "VIDEO", "--speed", "3" } << 2 << "^$"
            << "^lumetra: Unknown option 'speed'.\n$" << -1;
        QTest::newRow("a stray argument")
            << true << QStringList { "--export", "VIDEO", "more" } << 2 << "^$"
            << "^lumetra: unexpected argument 'more'\n$" << -1;
        QTest::newRow("--export - (a pipe cannot take the index at the front)")
            << true << QStringList { "--export", "-" } << 2 << "^$"
            << "^lumetra: cannot write the video to standard output: --export needs the name of "
               "a file .*\n$"
            << -1;
        QTest::newRow("--export=-") << true << QStringList { "--export=-" } << 2 << "^$"
                                    << "^lumetra: cannot write the video to standard output" << -1;
        // Alone on the line, each of these once opened the recorder.
        QTest::newRow("--bogus") << true << QStringList { "--bogus" } << 2 << "^$"
                                 << "^lumetra: Unknown option 'bogus'.\n$" << -1;
        QTest::newRow("--exprt, a typo") << true << QStringList { "--exprt", "VIDEO" } << 2 << "^$"
                                         << "^lumetra: Unknown option 'exprt'.\n$" << -1;
        QTest::newRow("-x") << true << QStringList { "-x" } << 2 << "^$"
                            << "^lumetra: Unknown option 'x'.\n$" << -1;
        QTest::newRow("a positional argument") << true << QStringList { "foo" } << 2 << "^$"
                                               << "^lumetra: unexpected argument 'foo'\n$" << -1;
        QTest::newRow("-") << true << QStringList { "-" } << 2 << "^$"
                           << "^lumetra: unexpected argument '-'\n$" << -1;
        QTest::newRow("--") << true << QStringList { "--" } << 2 << "^$"
                            << "^lumetra: no option before '--'\n$" << -1;
        QTest::newRow("-platform's value, then an unknown option")
            << true << QStringList { "-platform", "xcb", "--bogus" } << 2 << "^$"
            << "^lumetra: Unknown option 'bogus'.\n$" << -1;
        QTest::newRow("Qt's options beside the command line's mean nothing there")
            << true
            << QStringList { "-platform", "xcb", "--style=Fusion", "-reverse", "--export", "VIDEO",
                   "-qwindowtitle", "--fps" }
            << 0 << "^$"
            << "^$" << 1 + 1 + 30 + 1;
    }

    void exportsAndReports()
    {
        QFETCH(bool, recorded);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QFETCH(int, videoFrames);
        QTemporaryDir home;
        if (recorded)
            QVERIFY(makeRecording(home.path()));
        const QString video = home.filePath(QStringLiteral("video.mp4"));
        arguments.replaceInStrings(QStringLiteral("VIDEO"), video);

        const LumetraRun run = runLumetra(home.path(), arguments);
        QCOMPARE(run.status, status);
        QVERIFY2(QRegularExpression(out, QRegularExpression::DotMatchesEverythingOption)
                     .match(run.out)
                     .hasMatch(),
            qPrintable(run.out));
        QVERIFY2(QRegularExpression(err).match(run.err).hasMatch(), qPrintable(run.err));
        if (videoFrames < 0) {
            QVERIFY(!QFileInfo::exists(video));
            QCOMPARE(entriesOf(home.path()),
                recorded ? QStringList { QStringLiteral("Ostrel") } : QStringList());
            return;
        }
        const VideoInfo info = probeVideo(video);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.size, QSize(1250, 960));
        QCOMPARE(info.frames, videoFrames);
    }

    // "./-" is a file of that name, in the working folder (the home folder here).
    void exportsToAFileNamedDash()
    {
        QTemporaryDir home;
        QVERIFY(makeRecording(home.path()));
        const LumetraRun run = runLumetra(home.path(), { "--export", "./-", "--from", "40" });
        QCOMPARE(run.status, 0);
        QCOMPARE(run.err, QString());
        const VideoInfo info = probeVideo(home.filePath(QStringLiteral("-")));
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.frames, 5);
    }

    // Qt's own options, as QApplication takes them off the line, leave the program the recorder
    // (which this test does not start); anything else goes to the command line.
    void tellsQtsOptionsFromItsOwn_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("commandLine");

        QTest::newRow("nothing") << QStringList {} << false;
        for (const char* option : { "platform", "platformpluginpath", "platformtheme", "plugin",
                 "display", "geometry", "qwindowgeometry", "qwindowicon", "qwindowtitle", "title",
                 "name", "style", "stylesheet", "session", "fontengine", "qmljsdebugger" }) {
            const QString name = QString::fromLatin1(option);
            QTest::addRow("-%s value", option) << QStringList { "-" + name, "value" } << false;
            QTest::addRow("--%s value", option) << QStringList { "--" + name, "value" } << false;
            QTest::addRow("-%s=value", option) << QStringList { "-" + name + "=value" } << false;
            QTest::addRow("--%s=value", option) << QStringList { "--" + name + "=value" } << false;
            // The value is Qt's, whatever it looks like.
            QTest::addRow("-%s --export", option)
                << QStringList { "-" + name, "--export" } << false;
            QTest::addRow("-%s value --bogus", option)
                << QStringList { "-" + name, "value", "--bogus" } << true;
        }
        for (const char* option : { "reverse", "nograb", "dograb", "sync", "widgetcount" }) {
            const QString name = QString::fromLatin1(option);
            QTest::addRow("-%s", option) << QStringList { "-" + name } << false;
            QTest::addRow("--%s", option) << QStringList { "--" + name } << false;
            QTest::addRow("-%s foo", option) << QStringList { "-" + name, "foo" } << true;
        }
        QTest::newRow("several") << QStringList { "-platform", "xcb", "--style=Fusion", "-reverse",
            "--qwindowtitle", "Lumetra屏幕录像", "-nograb" }
                                 << false;

        QTest::newRow("--export") << QStringList { "--export", "a.mp4" } << true;
        QTest::newRow("--export=") << QStringList { "--export=a.mp4" } << true;
        QTest::newRow("-platform xcb --export")
            << QStringList { "-platform", "xcb", "--export", "a.mp4" } << true;
        QTest::newRow("--help") << QStringList { "--help" } << true;
        QTest::newRow("-h") << QStringList { "-h" } << true;
        QTest::newRow("--help-all") << QStringList { "--help-all" } << true;
        QTest::newRow("-v") << QStringList { "-v" } << true;
        QTest::newRow("--bogus") << QStringList { "--bogus" } << true;
        QTest::newRow("-x") << QStringList { "-x" } << true;
        QTest::newRow("foo") << QStringList { "foo" } << true;
        QTest::newRow("-") << QStringList { "-" } << true;
        QTest::newRow("--") << QStringList { "--" } << true;
        QTest::newRow("empty") << QStringList { "" } << true;
        QTest::newRow("-reverse=yes") << QStringList { "-reverse=yes" } << true;
        QTest::newRow("-platforms, not -platform") << QStringList { "-platforms", "xcb" } << true;
        QTest::newRow("---platform") << QStringList { "---platform", "xcb" } << true;
    }

    void tellsQtsOptionsFromItsOwn()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, commandLine);
        arguments.prepend(QStringLiteral("lumetra"));
        std::vector<QByteArray> bytes;
        for (const QString& argument : arguments)
            bytes.push_back(argument.toLocal8Bit());
        std::vector<const char*> argv;
        for (const QByteArray& argument : bytes)
            argv.push_back(argument.constData());
        argv.push_back(nullptr);
        QCOMPARE(CommandLine::wanted(int(argv.size()) - 1, argv.data()), commandLine);
    }

    // --runs lists what is kept after the limits are applied: newest first, a line each, the
    // total last; what the limits do not allow is deleted, whole, and logged on standard error.
    void listsKeptRuns_data()
    {
        QTest::addColumn<QList<KeptRunFixture>>("kept");
        QTest::addColumn<QString>("settings"); // lumetra.conf; none when empty
        QTest::addColumn<QList<KeptRunFixture>>("listed"); // newest first
        QTest::addColumn<int>("percent");
        QTest::addColumn<int>("keepDays");

        const KeptRunFixture recent = endedDaysAgo(QStringLiteral("recent"), 1);
        const KeptRunFixture old = endedDaysAgo(QStringLiteral("old"), 40);

        QTest::newRow("none") << QList<KeptRunFixture> {} << QString() << QList<KeptRunFixture> {}
                              << 10 << 0;
        QTest::newRow("two, newest first") << QList<KeptRunFixture> { kOlder, kNewer } << QString()
                                           << QList<KeptRunFixture> { kNewer, kOlder } << 10 << 0;
        QTest::newRow("by time, not by name")
            << QList<KeptRunFixture> { kRenamed, kNewer, kOlder } << QString()
            << QList<KeptRunFixture> { kNewer, kOlder, kRenamed } << 10 << 0;
        QTest::newRow("max-use-percent=20") << QList<KeptRunFixture> { kOlder, kNewer }
                                            << QStringLiteral("[history]\nmax-use-percent=20\n")
                                            << QList<KeptRunFixture> { kNewer, kOlder } << 20 << 0;
        QTest::newRow("max-use-percent=0: all deleted")
            << QList<KeptRunFixture> { kOlder, kNewer }
            << QStringLiteral("[history]\nmax-use-percent=0\n") << QList<KeptRunFixture> {} << 0
            << 0;
        QTest::newRow("keep-days=30: the run that ended 40 days ago deleted")
            << QList<KeptRunFixture> { old, recent } << QStringLiteral("[history]\nkeep-days=30\n")
            << QList<KeptRunFixture> { recent } << 10 << 30;
        QTest::newRow("keep-days=0: no limit")
            << QList<KeptRunFixture> { old, recent }
            << QStringLiteral("[history]\nmax-use-percent=10\nkeep-days=0\n")
            << QList<KeptRunFixture> { recent, old } << 10 << 0;
    }

    void listsKeptRuns()
    {
        QFETCH(QList<KeptRunFixture>, kept);
        QFETCH(QString, settings);
        QFETCH(QList<KeptRunFixture>, listed);
        QFETCH(int, percent);
        QFETCH(int, keepDays);
        QTemporaryDir home;
        // The current run stays where it is, whatever the limits.
        QVERIFY(makeRecording(home.path()));
        QVERIFY(QDir().mkpath(keptRunsFolder(home.path())));
        for (const KeptRunFixture& run : kept)
            QVERIFY(makeKeptRun(home.path(), run));
        if (!settings.isEmpty())
            QVERIFY(writeSettings(home.path(), settings));

        const LumetraRun run = runLumetra(home.path(), { "--runs" });
        QCOMPARE(run.status, 0);
        // The runs and their total, then what the limits deleted.
        QString deletions = run.out;
        QString runsListed = deletions.left(deletions.indexOf(QLatin1String("\n# deleted ")) + 1);
        if (!deletions.contains(QLatin1String("\n# deleted ")))
            runsListed = deletions;
        deletions.remove(0, runsListed.size());
        QCOMPARE(runsListed, listing(listed, home.path(), percent, keepDays));

        QStringList listedNames;
        for (const KeptRunFixture& fixture : listed)
            listedNames.append(fixture.name);
        QStringList left = entriesOf(keptRunsFolder(home.path()));
        std::sort(listedNames.begin(), listedNames.end());
        QCOMPARE(left, listedNames);
        for (const KeptRunFixture& fixture : kept) {
            const bool deleted = !listedNames.contains(fixture.name);
            QCOMPARE(
                run.err.contains(QStringLiteral("deleted the kept run \"%1\"").arg(fixture.name)),
                deleted);
            const QString line = QStringLiteral("# deleted %1 at ").arg(fixture.name);
            QCOMPARE(deletions.contains(line), deleted);
            if (deleted)
                QVERIFY(deletions.contains(QRegularExpression(QRegularExpression::escape(line)
                    + QStringLiteral("[0-9: -]+ \\(%1 frames, [0-9.]+ MB\\): %2\n")
                          .arg(fixture.frames)
                          .arg(keepDays > 0 ? QStringLiteral("older than %1 days").arg(keepDays)
                                            : QStringLiteral("kept runs over %1 % of the disk")
                                                  .arg(percent)))));
        }
        // Still told by the next listing, which deletes nothing.
        QCOMPARE(runLumetra(home.path(), { "--runs" }).out, runsListed + deletions);
        QVERIFY(QFileInfo::exists(frameFile(home.path(), 44)));
    }

    // A keeping that a kill interrupted is finished before the list is made: the hidden folder
    // becomes a kept run named by its first frame's time.
    void listsAnInterruptedKeepingFinished()
    {
        QTemporaryDir home;
        const QString hidden
            = keptRunsFolder(home.path()) + QStringLiteral("/.keeping-1765700000000-4242");
        QVERIFY(QDir().mkpath(hidden));
        const qint64 firstMs = localMs("2026-12-09T08:15:30");
        for (int n = 1; n <= 3; ++n) {
            const QString path = hidden + QStringLiteral("/截图%1.jpg").arg(n);
            QVERIFY(writeBytes(
                path, encodeJpeg(solidImage(FrameStore::kFrameSize, qRgb(60 * n, 0, 0)), 75)));
            // No index: the capture times are the files' own.
            const qint64 ms = firstMs + (n - 1) * 300;
            const timespec times[2] = { { time_t(ms / 1000), long(ms % 1000) * 1'000'000 },
                { time_t(ms / 1000), long(ms % 1000) * 1'000'000 } };
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0);
        }

        const LumetraRun run = runLumetra(home.path(), { "--runs" });
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 3); // the run, the total, and the empty text after the last newline
        const QStringList fields = lines.first().split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 5);
        QCOMPARE(fields[0], QStringLiteral("2026-12-09 08.15.30"));
        QCOMPARE(fields[1], QStringLiteral("2026-12-09 08:15:30"));
        QCOMPARE(fields[2], QStringLiteral("2026-12-09 08:15:30"));
        QCOMPARE(fields[3], QStringLiteral("3"));
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d$")).match(fields[4]).hasMatch(),
            qPrintable(fields[4]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("# 1 kept run, ")), qPrintable(lines[1]));
        QCOMPARE(entriesOf(keptRunsFolder(home.path())), QStringList { fields[0] });
        QCOMPARE(entriesOf(keptRunsFolder(home.path()) + QLatin1Char('/') + fields[0]),
            (QStringList { ".lumetra", "截图1.jpg", "截图2.jpg", "截图3.jpg" }));
    }

    // --export --run NAME exports a kept run: its frames, its numbers; a name that is not one of
    // the kept runs as --runs lists them is a wrong use.
    void exportsAKeptRun_data()
    {
        // VIDEO in the arguments stands for video.mp4 in the home folder.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err"); // a pattern of standard error
        QTest::addColumn<int>("frames"); // of the video; -1: no video
        QTest::addColumn<QRgb>("firstColor"); // of the video's first frame

        const QString older = kOlder.name;
        const QString newer = kNewer.name;
        QTest::newRow("the older run") << QStringList { "--export", "VIDEO", "--run", older } << 0
                                       << "^$" << 3 << frameColor(kOlder, 1);
        QTest::newRow("the newer run") << QStringList { "--run=" + newer, "--export", "VIDEO" } << 0
                                       << "^$" << 5 << frameColor(kNewer, 1);
        QTest::newRow("--from and --to count the run's frames")
            << QStringList { "--export", "VIDEO", "--run", newer, "--from", "2", "--to", "4" } << 0
            << "^$" << 3 << frameColor(kNewer, 2);
        QTest::newRow("--to past the run's last frame")
            << QStringList { "--export", "VIDEO", "--run", older, "--to", "4" } << 2
            << "^lumetra: --to takes a frame number from 1 to 3, the last frame, not '4'\n$" << -1
            << QRgb(0);
        QTest::newRow("frames deleted by hand")
            << QStringList { "--export", "VIDEO", "--run", "2026-12-16 08.00.00" } << 1
            << "^lumetra: no frames to export in ~/Ostrel/以前的录像/2026-12-16 08.00.00\n$" << -1
            << QRgb(0);
        const QString noSuchRun
            = "^lumetra: no earlier run is kept as '%1': lumetra --runs lists them\n$";
        for (const char* name : { "2026-12-14 09.02.12", "2026-12-14", "", ".", "..", "../x",
                 "../以前的录像/2026-12-14 09.02.11", "2026-12-14 09.02.11/", "2026-12-14 09.02.*",
                 ".lumetra", ".keeping-1765700000000-4242", "/tmp" })
            QTest::addRow("--run '%s'", name)
                << QStringList { "--export", "VIDEO", "--run", name } << 2
                << noSuchRun.arg(QRegularExpression::escape(name)) << -1 << QRgb(0);
        QTest::newRow("a name of two lines, told on one")
            << QStringList { "--export", "VIDEO", "--run", "2026-12-14\n09.02.11" } << 2
            << noSuchRun.arg("2026-12-14\\?09\\.02\\.11") << -1 << QRgb(0);
    }

    void exportsAKeptRun()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, err);
        QFETCH(int, frames);
        QFETCH(QRgb, firstColor);
        QTemporaryDir home;
        QVERIFY(makeRecording(home.path()));
        QVERIFY(makeKeptRun(home.path(), kOlder));
        QVERIFY(makeKeptRun(home.path(), kNewer));
        KeptRunFixture emptied = kOlder;
        emptied.name = QStringLiteral("2026-12-16 08.00.00");
        emptied.frames = 0;
        QVERIFY(makeKeptRun(home.path(), emptied));
        QVERIFY(writeBytes(keptRunsFolder(home.path()) + QStringLiteral("/") + emptied.name
                + QStringLiteral("/.lumetra/run"),
            "frames=3\nfirst-ms=1797300000000\nlast-ms=1797300001000\nbytes=60000\n"));
        // Frames of their own in places a name must not reach.
        QVERIFY(makeKeptRun(home.path(),
            { QStringLiteral(".keeping-1765700000000-4242"), 2, 0, 0, 0, qRgb(1, 2, 3) }));
        const QString video = home.filePath(QStringLiteral("video.mp4"));
        arguments.replaceInStrings(QStringLiteral("VIDEO"), video);

        const LumetraRun run = runLumetra(home.path(), arguments);
        QCOMPARE(run.status, status);
        QCOMPARE(run.out, QString());
        QVERIFY2(QRegularExpression(err).match(run.err).hasMatch(), qPrintable(run.err));
        if (frames < 0) {
            QVERIFY(!QFileInfo::exists(video));
            return;
        }
        const VideoInfo info = probeVideo(video);
        QCOMPARE(info.codec, QStringLiteral("h264"));
        QCOMPARE(info.frames, frames);
        const QList<QImage> shown = videoFrames(video, { 0 });
        const QRgb color = averageColor(shown[0], QRect(500, 400, 250, 160));
        QVERIFY2(colorsNear(color, firstColor, 12),
            qPrintable(QStringLiteral("%1 for %2").arg(color, 0, 16).arg(firstColor, 0, 16)));
    }

    // --search prints a line per stretch whose text matches, newest first, and tells by its
    // status whether anything was found; a run whose text cannot be searched is told of.
    void searchesText_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out"); // exactly
        QTest::addColumn<QString>("err"); // a pattern

        const QString rebuilt = QStringLiteral("^lumetra: the text index of some runs is being "
                                               "rebuilt; results may be incomplete\n$");
        const QString current1 = QStringLiteral(
            "current\t1\t5\t%1\tHello World again\tFirefox\t问候 — Mozilla Firefox\n")
                                     .arg(localTime(kTextMs));
        const QString current6 = QStringLiteral("current\t6\t9\t%1\tGoodbye world\tXTerm\t~\n")
                                     .arg(localTime(kTextMs + 1500));
        const QString older = QStringLiteral("%1\t1\t3\t%2\thello from before\t\t\n")
                                  .arg(kOlder.name, localTime(kOlder.firstMs));
        QTest::newRow("every run, newest first")
            << QStringList { "--search", "HELLO" } << 0 << current1 + older << rebuilt;
        QTest::newRow("two words")
            << QStringList { "--search", "world hello" } << 0 << current1 << rebuilt;
        QTest::newRow("the current run before the kept ones, last frames first")
            << QStringList { "--search=world" } << 0 << current6 + current1 << rebuilt;
        QTest::newRow("one kept run")
            << QStringList { "--search", "hello", "--run", kOlder.name } << 0 << older << "^$";
        QTest::newRow("a kept run without text") << QStringList { "--search", "hello", "--run",
            kNewer.name } << 1 << QString() << rebuilt;
        QTest::newRow("nothing found")
            << QStringList { "--search", "zebra" } << 1 << QString() << rebuilt;
        QTest::newRow("a line that stays while a clock ticks: one result, its frames")
            << QStringList { "--search", "budget" } << 0
            << QStringLiteral("current\t10\t18\t%1\tQuarterly budget\t\t\n")
                   .arg(localTime(kTextMs + 3000))
            << rebuilt;
        QTest::newRow("the clock's own line: a result a tick")
            << QStringList { "--search", "09:30" } << 0
            << QStringLiteral(
                   "current\t16\t18\t%1\t09:30:05\t\t\ncurrent\t13\t15\t%2\t09:30:04\t\t\n"
                   "current\t10\t12\t%3\t09:30:03\t\t\n")
                   .arg(localTime(kTextMs + 4800), localTime(kTextMs + 3900),
                       localTime(kTextMs + 3000))
            << rebuilt;
        QTest::newRow("a phrase over three lines: the line where it begins")
            << QStringList { "--search", "\"budget for the 第二季度\"" } << 0
            << QStringLiteral("current\t10\t18\t%1\tQuarterly budget\t\t\n")
                   .arg(localTime(kTextMs + 3000))
            << rebuilt;
        QTest::newRow("two characters, none found")
            << QStringList { "--search", "zq" } << 1 << QString() << rebuilt;
        QTest::newRow("an empty query") << QStringList { "--search", " " } << 2 << QString()
                                        << "^lumetra: --search needs a word to look for\n$";
        QTest::newRow("no such run")
            << QStringList { "--search", "hello", "--run", "2026-12-14" } << 2 << QString()
            << "^lumetra: no earlier run is kept as '2026-12-14': lumetra --runs lists them\n$";
        QTest::newRow("--json without --search") << QStringList { "--json" } << 2 << QString()
                                                 << "^lumetra: --json goes with --search\n$";
        QTest::newRow("--search with --export")
            << QStringList { "--search", "hello", "--export", "video.mp4" } << 2 << QString()
            << "^lumetra: --search takes only --run, --json and --app\n$";
        QTest::newRow("--app: one program's windows")
            << QStringList { "--search", "world", "--app", "firefox" } << 0 << current1 << rebuilt;
        QTest::newRow("--app: a part of its name, any case")
            << QStringList { "--search", "world", "--app", "ERM" } << 0 << current6 << rebuilt;
        QTest::newRow("app: in the text, as --app")
            << QStringList { "--search", "app:xterm world" } << 0 << current6 << rebuilt;
        QTest::newRow("--app: none of its windows")
            << QStringList { "--search", "world", "--app", "gimp" } << 1 << QString() << rebuilt;
        QTest::newRow("--app alone needs a word") << QStringList { "--search",
            "app:firefox" } << 2 << QString() << "^lumetra: --search needs a word to look for\n$";
        QTest::newRow("--app without --search") << QStringList { "--app",
            "firefox" } << 2 << QString() << "^lumetra: --app goes with --search\n$";
        QTest::newRow("--help tells of it") << QStringList { "--help" } << 0 << QString() << "^$";
    }

    void searchesText()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QTemporaryDir home;
        QVERIFY(makeTexts(home.path()));
        const LumetraRun run = runLumetra(home.path(), arguments);
        QCOMPARE(run.status, status);
        if (arguments == QStringList { "--help" })
            QVERIFY2(run.out.contains(QStringLiteral("--search <text>"))
                    && run.out.contains(QStringLiteral("--json")),
                qPrintable(run.out));
        else
            QCOMPARE(run.out, out);
        QVERIFY2(QRegularExpression(err).match(run.err).hasMatch(), qPrintable(run.err));
    }

    // --json: an object a line, with where the words found are.
    void searchesTextAsJson()
    {
        QTemporaryDir home;
        QVERIFY(makeTexts(home.path()));
        const LumetraRun run = runLumetra(home.path(), { "--search", "\"world again\"", "--json" });
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QJsonParseError error {};
        const QJsonObject hit = QJsonDocument::fromJson(lines[0].toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(hit.value("run").toString(), QStringLiteral("current"));
        QCOMPARE(hit.value("first").toInt(), 1);
        QCOMPARE(hit.value("last").toInt(), 5);
        QCOMPARE(hit.value("captured").toString(), localTime(kTextMs));
        QCOMPARE(hit.value("line").toString(), QStringLiteral("Hello World again"));
        QCOMPARE(hit.value("app").toString(), QStringLiteral("Firefox"));
        QCOMPARE(hit.value("window").toString(), QStringLiteral("问候 — Mozilla Firefox"));
        // The phrase's two words, one box.
        QCOMPARE(hit.value("boxes").toArray(), (QJsonArray { QJsonArray { 100, 50, 190, 20 } }));

        // A result of several stretches: its frames from the first's first to the last's last.
        const LumetraRun merged = runLumetra(home.path(), { "--search", "budget", "--json" });
        QCOMPARE(merged.status, 0);
        const QStringList mergedLines = merged.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(mergedLines.size(), 1);
        const QJsonObject range = QJsonDocument::fromJson(mergedLines[0].toUtf8()).object();
        QCOMPARE(range.value("first").toInt(), 10);
        QCOMPARE(range.value("last").toInt(), 18);
        QCOMPARE(range.value("captured").toString(), localTime(kTextMs + 3000));
        QCOMPARE(range.value("line").toString(), QStringLiteral("Quarterly budget"));
    }

    void reportsAFullDisk()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Ostrel")));
        // Noise: a few frames make a video of megabytes.
        for (int n = 1; n <= 6; ++n) {
            QImage noise(FrameStore::kFrameSize, QImage::Format_RGB32);
            QRandomGenerator random(n);
            for (int y = 0; y < noise.height(); ++y)
                random.fillRange(reinterpret_cast<quint32*>(noise.scanLine(y)), noise.width());
            QVERIFY(writeBytes(frameFile(home.path(), n), encodeJpeg(noise, 75)));
        }
        const QString small = home.filePath(QStringLiteral("small"));
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("small")));
        const TmpfsMount disk(small, QStringLiteral("size=512k"));
        if (!disk.mounted())
            QSKIP("no right to mount a tmpfs here");
        const LumetraRun run = runLumetra(home.path(), { "--export", small + "/video.mp4" });
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err,
            QStringLiteral("lumetra: cannot write %1/video.mp4: No space left on device\n")
                .arg(small));
        QCOMPARE(entriesOf(small), QStringList());
    }

    // --forget: its exit statuses. A duration is a whole number and s, m, h or d; beside a program
    // that holds the frame folder's lock and does not answer, nothing is written.
    void forgetsWithItsExitStatuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("recorderRuns");
        QTest::addColumn<int>("status");
        QTest::newRow("15m, nothing recorded") << QStringList { "--forget", "15m" } << false << 0;
        QTest::newRow("2h") << QStringList { "--forget", "2h" } << false << 0;
        QTest::newRow("30s") << QStringList { "--forget", "30s" } << false << 0;
        QTest::newRow("1d") << QStringList { "--forget", "1D" } << false << 0;
        QTest::newRow("no duration") << QStringList { "--forget" } << false << 2;
        QTest::newRow("no unit") << QStringList { "--forget", "15" } << false << 2;
        QTest::newRow("unknown unit") << QStringList { "--forget", "15x" } << false << 2;
        QTest::newRow("nothing to forget") << QStringList { "--forget", "0m" } << false << 2;
        QTest::newRow("negative") << QStringList { "--forget=-5m" } << false << 2;
        QTest::newRow("beyond ten years") << QStringList { "--forget", "4000d" } << false << 2;
        QTest::newRow("with another option")
            << QStringList { "--forget", "15m", "--json" } << false << 2;
        QTest::newRow("beside a recorder that does not answer")
            << QStringList { "--forget", "15m" } << true << 1;
    }
    void forgetsWithItsExitStatuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, recorderRuns);
        QFETCH(int, status);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Ostrel")));
        LocalInstanceLock recorder(
            home.path(), QStringLiteral("D:\\Ostrel"), LumetraProcess::runtimeFolder(home.path()));
        if (recorderRuns)
            QCOMPARE(recorder.take(), InstanceLock::Outcome::Taken);
        const LumetraRun run = runLumetra(home.path(), arguments);
        QCOMPARE(run.status, status);
        if (status != 0)
            QVERIFY(run.err.startsWith(QStringLiteral("lumetra: ")));
    }

    // --forget 15m: the frames captured in the last 15 minutes, in the current run and in a kept
    // run it reaches, show the frame before them (a link of it), or where the whole run is in the
    // stretch a black picture; the index marks them forgotten; their text is in neither the
    // database nor its write-ahead log, byte for byte, while the text before them stays.
    void forgetsTheLastMinutes_data()
    {
        QTest::addColumn<int>("olderFrames"); // captured an hour ago, then four two minutes ago
        QTest::newRow("the run's end") << 4;
        QTest::newRow("the whole run") << 0;
    }
    void forgetsTheLastMinutes()
    {
        QFETCH(int, olderFrames);
        QTemporaryDir home;
        const QString keptName = QStringLiteral("2026-12-15 08.00.00");
        const QString keptFolder = keptRunsFolder(home.path()) + QLatin1Char('/') + keptName;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const QRgb older = qRgb(200, 40, 40);
        const QRgb recent = qRgb(40, 200, 60);
        const int last = olderFrames + 4;
        QVERIFY(QDir().mkpath(keptFolder + QStringLiteral("/.lumetra")));
        // The kept run: frame 1 three hours ago, 2 and 3 ten minutes ago.
        const QString keptFrame = keptFolder + QStringLiteral("/截图%1.jpg");
        for (int n = 1; n <= 3; ++n)
            QVERIFY(writeBytes(keptFrame.arg(n),
                encodeJpeg(solidImage(FrameStore::kFrameSize, n == 1 ? older : recent), 75)));
        QVERIFY(writeBytes(keptFolder + QStringLiteral("/.lumetra/run"),
            QStringLiteral("frames=3\nfirst-ms=%1\nlast-ms=%2\nbytes=100000\n")
                .arg(now - 3 * 3'600'000)
                .arg(now - 600'000)
                .toUtf8()));
        for (int n = 1; n <= last; ++n)
            QVERIFY(writeBytes(frameFile(home.path(), n),
                encodeJpeg(
                    solidImage(FrameStore::kFrameSize, n <= olderFrames ? older : recent), 75)));
        const QByteArray secret = "ZEBRAFISHQUOTA";
        {
            const PathMapping paths(home.path());
            LocalFileSystem files(paths);
            SqliteFrameIndex index(files);
            const auto record = [&](const QString& run, int n, qint64 ms) {
                const std::optional<FileInfo> file = files.fileInfo(FrameStore::framePath(run, n));
                QVERIFY(file);
                index.recordFrame(
                    n, { ms, FrameKind::NewPicture, file->inode, file->size, file->modifiedNs });
            };
            const QString kept = FrameStore::runDirectory(keptName);
            index.selectRun(kept);
            index.open();
            index.beginRecording(now - 3 * 3'600'000);
            for (int n = 1; n <= 3; ++n)
                record(kept, n, n == 1 ? now - 3 * 3'600'000 : now - 600'000 + n * 300);
            index.close();
            index.selectRun(FrameStore::frameDirectory);
            index.open();
            index.beginRecording(now - 3'600'000);
            for (int n = 1; n <= last; ++n)
                record(FrameStore::frameDirectory, n,
                    n <= olderFrames ? now - 3'600'000 + n * 300 : now - 120'000 + n * 300);
            index.close();
            // Stretches recorded open and ended by the next, as the reader records them: the
            // secret's rows are written twice.
            SqliteTextStore store(files);
            const QString secretWord = QString::fromLatin1(secret);
            if (olderFrames > 0)
                store.recordText(FrameStore::frameDirectory,
                    lineOfText(1, 0, now - 3'600'000, { "ordinary", "budget" }));
            store.recordText(FrameStore::frameDirectory,
                lineOfText(olderFrames + 1, 0, now - 120'000, { secretWord, "alpha" }));
            store.recordText(FrameStore::frameDirectory,
                lineOfText(olderFrames + 3, 0, now - 119'000, { secretWord, "beta" }));
            store.recordText(kept, lineOfText(1, 0, now - 3 * 3'600'000, { "ordinary" }));
            store.recordText(kept, lineOfText(2, 0, now - 600'000, { secretWord, "kept" }));
        }
        const QString database = home.filePath(QStringLiteral("Ostrel/.lumetra/index.sqlite"));
        const QString keptDatabase = keptFolder + QStringLiteral("/.lumetra/index.sqlite");
        const auto holdsSecret = [&](const QString& path) {
            return readBytes(path).contains(secret)
                || readBytes(path + QStringLiteral("-wal")).contains(secret);
        };
        QVERIFY(holdsSecret(database));
        QVERIFY(holdsSecret(keptDatabase));

        const LumetraRun run = runLumetra(home.path(), { "--forget", "15m" });
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.contains(QStringLiteral("forgot %1 frames").arg(6)), qPrintable(run.err));

        QVERIFY(!holdsSecret(database));
        QVERIFY(!holdsSecret(keptDatabase));
        const std::vector<FrameRecord> records = indexedFrames(home.path(), last);
        QCOMPARE(int(records.size()), last);
        for (int n = 1; n <= last; ++n) {
            const QImage frame = decodeWholeJpeg(frameFile(home.path(), n));
            QVERIFY(!frame.isNull());
            const QRgb shown = frame.pixel(600, 400);
            QVERIFY2(!colorsNear(shown, recent, 60), qPrintable(QString::number(n)));
            QCOMPARE(records[std::size_t(n - 1)].kind == FrameKind::Forgotten, n > olderFrames);
            if (n > olderFrames) {
                QVERIFY(colorsNear(shown, olderFrames > 0 ? older : qRgb(0, 0, 0), 8));
                if (olderFrames > 0)
                    QCOMPARE(inodeOf(frameFile(home.path(), n)),
                        inodeOf(frameFile(home.path(), olderFrames)));
            }
        }
        for (int n = 2; n <= 3; ++n)
            QCOMPARE(inodeOf(keptFrame.arg(n)), inodeOf(keptFrame.arg(1)));
        // The text before the stretch stays, ended where the stretch begins.
        const PathMapping paths(home.path());
        LocalFileSystem files(paths);
        SqliteTextStore store(files);
        if (olderFrames > 0) {
            const std::optional<ScreenText> before
                = store.textAt(FrameStore::frameDirectory, olderFrames);
            QVERIFY(before);
            QCOMPARE(before->content, QStringLiteral("ordinary budget"));
            QCOMPARE(before->lastFrame, olderFrames);
        }
        QVERIFY(!store.textAt(FrameStore::frameDirectory, last));
        QVERIFY(store.textAt(FrameStore::runDirectory(keptName), 1));
        QVERIFY(!store.textAt(FrameStore::runDirectory(keptName), 2));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
