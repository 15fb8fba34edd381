// Text drawn on the screen of the test's own Xvfb, recorded by the real binary, read by its text
// reader and found by `lumetra --search`: at the frames that showed it and not before, with boxes
// on the drawn words; a reader killed meanwhile leaves the recording going and is replaced.
#include "LumetraProcess.h"
#include "TestScreen.h"
#include "XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

namespace {

constexpr QSize kScreen(1920, 1080);
// Size of the frames that the search's boxes are measured in. Screen boxes are scaled from kScreen
// to it below, so a mismatch with the recorder's frames would move the expected box off the word.
constexpr QSize kFrame(1250, 960);
// Title that waitForWindow looks for to find the recorder's window.
const QString kRecorderTitle = QStringLiteral("Lumetra屏幕录像");

struct DrawnWord {
    QString text;
    QRect box; // on the screen
};

// Words on a light screen, one per line, in the sizes of a desktop's UI text; where each went.
QImage screenWithWords(const QStringList& words, QList<DrawnWord>& drawn)
{
    // The image is the whole kScreen, so the boxes drawn on it are in screen coordinates.
    QImage image(kScreen, QImage::Format_RGB32);
    image.fill(QColor(250, 250, 250));
    QPainter painter(&image);
    painter.setPen(QColor(30, 30, 30));
    int y = 300;
    for (const QString& word : words) {
        // The font is chosen by the first character alone. Below U+2E80, as in "Marmalade", it is
        // DejaVu Sans; otherwise, as in "天气预报", it is Noto Sans CJK SC. A word that mixes scripts
        // is drawn entirely in the font of its first character.
        QFont font(word.at(0).unicode() < 0x2e80 ? QStringLiteral("DejaVu Sans")
                                                 : QStringLiteral("Noto Sans CJK SC"));
        font.setPixelSize(18);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        const QPoint origin(400, y);
        painter.drawText(origin, word);
        // boundingRect is relative to the baseline point, so translating it by origin gives the
        // word's box on the screen, with its top above y.
        drawn.append({ word, metrics.boundingRect(word).translated(origin) });
        // Baselines are 60 px apart: four words sit at y 300, 360, 420 and 480.
        y += 60;
    }
    return image;
}

int framesIn(const QString& home)
{
    // A folder that does not exist yet gives an empty list, so this returns 0 until the first
    // frame is written.
    return int(QDir(home + QStringLiteral("/Ostrel"))
                   .entryList({ QStringLiteral("*.jpg") }, QDir::Files)
                   .size());
}

struct SearchOutcome {
    int status = -1;
    QList<QJsonObject> hits;
};

SearchOutcome search(const QString& home, const QString& text)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // HOME points at the test's home and XDG_CONFIG_HOME is removed, so the search resolves its
    // folders from the same home as the recorder under test.
    environment.insert(QStringLiteral("HOME"), home);
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    process.setProcessEnvironment(environment);
    process.start(
        LumetraProcess::binary(), { QStringLiteral("--search"), text, QStringLiteral("--json") });
    SearchOutcome outcome;
    // On a 30 s timeout, status stays -1 and hits stay empty, which every caller treats as not
    // found.
    if (!process.waitForFinished(30000))
        return outcome;
    outcome.status = process.exitCode();
    // Each non-empty line of standard output is one hit as a JSON object. A line that does not
    // parse becomes an empty object.
    for (const QByteArray& line : process.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            outcome.hits.append(QJsonDocument::fromJson(line).object());
    return outcome;
}

// Searches until text is found, for no longer than timeoutMs.
SearchOutcome searchUntilFound(const QString& home, const QString& text, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    SearchOutcome outcome;
    // The do-while runs at least one search even with a zero timeout. It retries once a second
    // and, if time runs out, returns the last unsuccessful outcome.
    do {
        outcome = search(home, text);
        if (outcome.status == 0)
            return outcome;
        QTest::qWait(1000);
    } while (clock.elapsed() < timeoutMs);
    return outcome;
}

QList<qint64> childrenOf(qint64 pid)
{
    // A child belongs to the thread that started it.
    QList<qint64> children;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks + QLatin1Char('/') + task + QStringLiteral("/children"));
        // A task whose children file cannot be read is skipped. A process without a /proc entry
        // gives an empty list.
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& child : file.readAll().split(' '))
                if (!child.trimmed().isEmpty())
                    children.append(child.trimmed().toLongLong());
    }
    return children;
}

} // namespace

class TestE2eText : public QObject {
    Q_OBJECT

private slots:
    void drawnTextIsFoundWhereItWasShown()
    {
        XvfbServer server;
        QVERIFY(server.start(kScreen));
        TestScreen screen(server.display());
        QVERIFY(screen.connected());
        screen.showColor(qRgb(250, 250, 250));
        QTemporaryDir home;
        // Setting LUMETRA_KEEP_HOME keeps the home folder after the run, and its path is printed
        // so it can be inspected.
        home.setAutoRemove(qEnvironmentVariableIsEmpty("LUMETRA_KEEP_HOME"));
        qInfo() << "home" << home.path();
        LumetraProcess recorder(server.display(), home.path());
        const unsigned window = recorder.waitForWindow(kRecorderTitle);
        QVERIFY(window != 0);
        recorder.click(window, QPoint(52, 20));
        // Five frames on disk show that recording has started before any text is drawn.
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(home.path()) >= 5, 15000);

        const QStringList first { QStringLiteral("Marmalade"), QStringLiteral("telescope"),
            QStringLiteral("天气预报"), QStringLiteral("文件管理") };
        QList<DrawnWord> drawn;
        // Frame count just before the words appear. Every hit's "first" frame must exceed it, so
        // text found in earlier frames fails the test.
        const int before = framesIn(home.path());
        screen.showImage(screenWithWords(first, drawn));
        const SearchOutcome found
            = searchUntilFound(home.path(), QStringLiteral("marmalade"), 120000);
        // The screenshot is saved before QCOMPARE can end the test function.
        if (found.status != 0)
            server.saveScreenshot(QStringLiteral("e2e-text"));
        QCOMPARE(found.status, 0);
        for (const QJsonObject& hit : found.hits)
            QVERIFY2(hit.value(QStringLiteral("first")).toInt() > before,
                qPrintable(QStringLiteral("found at frame %1, shown after frame %2")
                               .arg(hit.value(QStringLiteral("first")).toInt())
                               .arg(before)));
        // The box falls on the drawn word, in frame coordinates.
        const QJsonObject hit = found.hits.first();
        // Each value is scaled in integer arithmetic. For example, x 400 becomes 400*1250/1920 =
        // 260, and y 300 becomes 300*960/1080 = 266.
        const QRect drawnInFrame(int(drawn[0].box.x() * kFrame.width() / kScreen.width()),
            int(drawn[0].box.y() * kFrame.height() / kScreen.height()),
            int(drawn[0].box.width() * kFrame.width() / kScreen.width()),
            int(drawn[0].box.height() * kFrame.height() / kScreen.height()));
        const QJsonArray boxes = hit.value(QStringLiteral("boxes")).toArray();
        QVERIFY(!boxes.isEmpty());
        const QJsonArray box = boxes.first().toArray();
        const QRect foundBox(
            box.at(0).toInt(), box.at(1).toInt(), box.at(2).toInt(), box.at(3).toInt());
        // The check passes when the overlap is wider than half the drawn word. Height and vertical
        // overlap only matter through intersected giving an empty rect.
        QVERIFY2(foundBox.intersected(drawnInFrame).width() * 2 > drawnInFrame.width(),
            qPrintable(QStringLiteral("found (%1,%2 %3x%4), drawn (%5,%6 %7x%8)")
                           .arg(foundBox.x())
                           .arg(foundBox.y())
                           .arg(foundBox.width())
                           .arg(foundBox.height())
                           .arg(drawnInFrame.x())
                           .arg(drawnInFrame.y())
                           .arg(drawnInFrame.width())
                           .arg(drawnInFrame.height())));
        // The whole CJK word, its two-character parts and an upper-case Latin word must each be
        // found.
        for (const QString& word : { QStringLiteral("天气预报"), QStringLiteral("天气"),
                 QStringLiteral("文件"), QStringLiteral("TELESCOPE") })
            QVERIFY2(search(home.path(), word).status == 0, qPrintable(word));
        // Status 1 means no hit. This also shows "zeppelin" is absent before it is drawn below.
        QCOMPARE(search(home.path(), QStringLiteral("zeppelin")).status, 1);

        // The reader killed: recording goes on, and the next text is read by a new reader.
        const QList<qint64> readers = childrenOf(recorder.process().processId());
        // Exactly one child is expected: the reader. Any other child process would make this fail.
        QCOMPARE(readers.size(), 1);
        ::kill(pid_t(readers.first()), SIGKILL);
        // Frame count at the kill. More than five new frames afterwards show that recording went
        // on without the reader.
        const int atKill = framesIn(home.path());
        QList<DrawnWord> drawnNext;
        screen.showImage(
            screenWithWords({ QStringLiteral("Zeppelin"), QStringLiteral("电子邮件") }, drawnNext));
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(home.path()) > atKill + 5, 15000);
        // "Zeppelin" only appears after the kill, so finding it shows that a reader read new
        // frames.
        QCOMPARE(searchUntilFound(home.path(), QStringLiteral("zeppelin"), 120000).status, 0);
        QCOMPARE(search(home.path(), QStringLiteral("电子邮件")).status, 0);
        const QList<qint64> after = childrenOf(recorder.process().processId());
        QCOMPARE(after.size(), 1);
        // The remaining child has a different pid, so it is a replacement and not the killed
        // reader.
        QVERIFY(after.first() != readers.first());
        recorder.click(window, QPoint(52, 20));
    }
};

int main(int argc, char* argv[])
{
    // A QGuiApplication exists before the test runs, as QFont, QFontMetrics and QPainter text
    // drawing need one.
    QGuiApplication application(argc, argv);
    TestE2eText test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_e2e_text.moc"
