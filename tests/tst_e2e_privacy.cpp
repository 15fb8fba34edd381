// A window that is never recorded, on the screen of the test's own Xvfb beside text that is: the
// real binary records and reads the screen while the window stays, moves half off the screen and
// is raised over another window. Its colour is in no frame, its words are never found.
#include "JpegFile.h"
#include "LumetraProcess.h"
#include "TestScreen.h"
#include "XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

namespace {

constexpr QSize kScreen(1920, 1080);
const QString kRecorderTitle = QStringLiteral("Lumetra屏幕录像");
// The excluded window's background: nothing else on the screen comes near it.
constexpr QRgb kPrivateColor = qRgb(255, 150, 225);

QFont fontFor(const QString& text)
{
    QFont font(text.at(0).unicode() < 0x2e80 ? QStringLiteral("DejaVu Sans")
                                             : QStringLiteral("Noto Sans CJK SC"));
    font.setPixelSize(20);
    return font;
}

// Words one under the other, dark on the background given.
QImage picture(QSize size, QRgb background, const QStringList& words, QPoint from)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(background);
    QPainter painter(&image);
    painter.setPen(QColor(30, 30, 30));
    QPoint origin = from;
    for (const QString& word : words) {
        painter.setFont(fontFor(word));
        painter.drawText(origin, word);
        origin.ry() += 60;
    }
    return image;
}

// The screen behind the windows, with one word that the reader must find: it has read the
// screen as it is now.
QImage screenWithWord(const QString& word)
{
    return picture(kScreen, qRgb(250, 250, 250), { word }, QPoint(400, 400));
}

int searchStatus(const QString& home, const QString& text)
{
    return runLumetra(home, { QStringLiteral("--search"), text }).status;
}

bool foundWithin(const QString& home, const QString& text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    do {
        if (searchStatus(home, text) == 0)
            return true;
        QTest::qWait(1000);
    } while (clock.elapsed() < timeoutMs);
    return false;
}

// The first result's window, "app|title".
QString windowOfFirstHit(const QString& home, const QString& text)
{
    const LumetraRun run
        = runLumetra(home, { QStringLiteral("--search"), text, QStringLiteral("--json") });
    const QJsonObject hit
        = QJsonDocument::fromJson(run.out.section(QLatin1Char('\n'), 0, 0).toUtf8()).object();
    return hit.value(QStringLiteral("app")).toString() + QLatin1Char('|')
        + hit.value(QStringLiteral("window")).toString();
}

// The index's files as they are on the disk, write-ahead log and all.
QByteArray indexBytes(const QString& home)
{
    QByteArray bytes;
    for (const char* suffix : { "", "-wal" }) {
        QFile file(home + QStringLiteral("/Ostrel/.lumetra/index.sqlite") + QLatin1String(suffix));
        if (file.open(QIODevice::ReadOnly))
            bytes += file.readAll();
    }
    return bytes;
}

QStringList framesIn(const QString& home)
{
    QDir folder(home + QStringLiteral("/Ostrel"));
    QStringList paths;
    for (const QString& name : folder.entryList({ QStringLiteral("*.jpg") }, QDir::Files))
        paths.append(folder.filePath(name));
    return paths;
}

// Pixels near the excluded window's colour, after a JPEG's losses.
int privatePixels(const QImage& frame)
{
    int count = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb pixel = frame.pixel(x, y);
            count += qRed(pixel) > 215 && qAbs(qGreen(pixel) - qGreen(kPrivateColor)) < 40
                    && qBlue(pixel) > 185
                ? 1
                : 0;
        }
    return count;
}

} // namespace

class TestE2ePrivacy : public QObject {
    Q_OBJECT

private slots:
    void excludedWindowIsNeitherSeenNorRead()
    {
        XvfbServer server;
        QVERIFY(server.start(kScreen));
        TestScreen screen(server.display());
        QVERIFY(screen.connected());
        screen.showImage(screenWithWord(QStringLiteral("Marmalade")));
        QTemporaryDir home;
        home.setAutoRemove(qEnvironmentVariableIsEmpty("LUMETRA_KEEP_HOME"));
        LumetraProcess recorder(server.display(), home.path());
        const unsigned recorderWindow = recorder.waitForWindow(kRecorderTitle);
        QVERIFY(recorderWindow != 0);

        const QStringList secrets { QStringLiteral("Zeppelin"), QStringLiteral("电子邮件") };
        const QRect place(1000, 250, 700, 300);
        const QImage secretPicture = picture(place.size(), kPrivateColor, secrets, QPoint(60, 80));
        // Its colour would be told in a frame that showed it.
        QVERIFY(privatePixels(jpegRoundTrip(secretPicture, 80)) > 1000);
        const unsigned secret = screen.showPictureWindow(place, secretPicture);
        screen.nameWindow(secret, QStringLiteral("keepassxc"), QStringLiteral("Vault - KeePassXC"));
        // The same window with another class: what the reader finds when nothing is excluded.
        const QRect controlPlace(1000, 650, 700, 300);
        const unsigned control = screen.showPictureWindow(controlPlace,
            picture(controlPlace.size(), qRgb(250, 250, 250), { QStringLiteral("Lighthouse") },
                QPoint(60, 80)));
        screen.nameWindow(control, QStringLiteral("xterm"), QStringLiteral("Terminal"));
        screen.activateWindow(control);
        recorder.click(recorderWindow, QPoint(52, 20));
        QVERIFY(foundWithin(home.path(), QStringLiteral("marmalade"), 120000));
        QVERIFY(foundWithin(home.path(), QStringLiteral("lighthouse"), 30000));
        QCOMPARE(windowOfFirstHit(home.path(), QStringLiteral("lighthouse")),
            QStringLiteral("xterm|Terminal"));
        screen.destroyWindow(control);
        // From now on the excluded window has the keyboard: its title is stored nowhere.
        screen.activateWindow(secret);

        // Each step, then a new word behind the windows: once that is found, the screen after
        // the step has been read.
        struct Step {
            const char* name;
            std::function<void()> act;
            QString word;
        };
        unsigned cover = 0;
        const std::vector<Step> steps {
            { "moved half off the screen", [&] { screen.moveWindow(secret, QPoint(1500, 850)); },
                QStringLiteral("Harbour") },
            { "covered by another window",
                [&] { cover = screen.showWindow(QRect(1400, 800, 300, 200), qRgb(40, 40, 200)); },
                QStringLiteral("Lantern") },
            { "raised over it",
                [&] {
                    screen.moveWindow(secret, QPoint(1300, 700));
                    screen.raiseWindow(secret);
                },
                QStringLiteral("Orchard") },
        };
        for (const Step& step : steps) {
            step.act();
            screen.showImage(screenWithWord(step.word));
            const bool read = foundWithin(home.path(), step.word.toLower(), 120000);
            if (!read)
                server.saveScreenshot(QStringLiteral("e2e-privacy"));
            QVERIFY2(read, step.name);
            for (const QString& word : secrets)
                QVERIFY2(searchStatus(home.path(), word) == 1,
                    qPrintable(QStringLiteral("%1 found after: %2").arg(word, step.name)));
        }
        // Its title is drawn nowhere, read nowhere and stored nowhere.
        QCOMPARE(searchStatus(home.path(), QStringLiteral("KeePassXC")), 1);
        QCOMPARE(windowOfFirstHit(home.path(), QStringLiteral("orchard")), QStringLiteral("|"));
        const QByteArray stored = indexBytes(home.path());
        QVERIFY(stored.contains("Terminal"));
        QVERIFY(!stored.contains("Vault"));
        QVERIFY(!stored.contains("keepassxc"));
        recorder.click(recorderWindow, QPoint(52, 20));
        screen.destroyWindow(cover);

        const QStringList frames = framesIn(home.path());
        QVERIFY(frames.size() > 10);
        for (const QString& path : frames) {
            const QImage frame = decodeWholeJpeg(path);
            QVERIFY2(!frame.isNull(), qPrintable(path));
            QVERIFY2(privatePixels(frame) == 0, qPrintable(path));
        }
    }
};

int main(int argc, char* argv[])
{
    QGuiApplication application(argc, argv);
    TestE2ePrivacy test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_privacy.moc"
