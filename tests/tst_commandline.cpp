// The real build/lumetra on the command line, as a script on a machine without a display runs it:
// no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM. Exit statuses, the one line on standard
// error, and the videos it writes, read back with ffprobe.

#include "app/CommandLine.h"

#include "FileFixtures.h"
#include "ImageFixtures.h"
#include "JpegFile.h"
#include "LumetraProcess.h"
#include "TmpfsMount.h"
#include "VideoProbe.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include <unistd.h>

namespace {

struct Run {
    int status = -1;
    QString out;
    QString err;
};

Run runLumetra(const QString& home, const QStringList& arguments)
{
    QProcess lumetra;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    lumetra.setProcessEnvironment(environment);
    lumetra.setWorkingDirectory(home);
    lumetra.start(LumetraProcess::binary(), arguments);
    if (!lumetra.waitForFinished(120000) || lumetra.exitStatus() != QProcess::NormalExit)
        return {};
    return { lumetra.exitCode(), QString::fromUtf8(lumetra.readAllStandardOutput()),
        QString::fromUtf8(lumetra.readAllStandardError()) };
}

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
            && writeBytes(
                frameFile(home, n), encodeJpeg(solidImage(QSize(1250, 960), colors[n - 1]), 75));
    for (int n = 4; n <= 43; ++n)
        made = made
            && ::link(QFile::encodeName(frameFile(home, 3)).constData(),
                   QFile::encodeName(frameFile(home, n)).constData())
                == 0;
    return made
        && writeBytes(frameFile(home, 44), encodeJpeg(solidImage(QSize(1250, 960), colors[3]), 75));
}

QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(
            QFileInfo(LumetraProcess::binary()).isExecutable(), "LUMETRA_BINARY names no program");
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

        const Run run = runLumetra(home.path(), arguments);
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
        const Run run = runLumetra(home.path(), { "--export", "./-", "--from", "40" });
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

    void reportsAFullDisk()
    {
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Ostrel")));
        // Noise: a few frames make a video of megabytes.
        for (int n = 1; n <= 6; ++n) {
            QImage noise(1250, 960, QImage::Format_RGB32);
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
        const Run run = runLumetra(home.path(), { "--export", small + "/video.mp4" });
        QCOMPARE(run.status, 1);
        QCOMPARE(run.err,
            QStringLiteral("lumetra: cannot write %1/video.mp4: No space left on device\n")
                .arg(small));
        QCOMPARE(entriesOf(small), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
