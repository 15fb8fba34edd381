// What reading the text of a screen costs and finds: PpOcrEngine::read against the tesseract
// command line on the same picture, and how many drawn words a search would find.
//
//   bench_read [dense] [sparse] [scaled] [chrome]    (all by default)
//
// dense:  one 1920 x 1080 screen of UI text (38 lines, 13-18 px, DejaVu Sans and Noto Sans CJK
//         SC, light); prints the engine's CPU seconds, the command line's (`tesseract PNG out -l
//         chi_sim+eng`, OMP_THREAD_LIMIT=1) and their ratio, and both peak RSS.
// sparse: 1920 x 1080 screens of 20 lines, each one word to find between other words, 12-18 px,
//         light and dark; prints the drawn words found in the text a search sees, and CPU seconds.
// scaled: the sparse screens scaled down to the recorder's frame (0.65), read with that scale.
// chrome: a window's chrome (icons, check boxes, lines, a gradient) with a few labels; prints the
//         labels found and the words read where nothing was written.
// Both sides run with one thread: the bench starts itself again with OMP_THREAD_LIMIT=1.

#include "TextPictures.h"
#include "text/PpOcrEngine.h"
#include "text/ScreenLines.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kLatin = QStringLiteral("DejaVu Sans");
const QString kChinese = QStringLiteral("Noto Sans CJK SC");

const QStringList kEnglish = { "Settings", "Download", "Window", "Preferences", "Terminal",
    "Network", "Account", "Project", "Library", "Messages", "Calendar", "Display", "Keyboard",
    "Printer", "Bookmarks", "History", "Security", "Language", "Updates", "Storage" };
const QStringList kChineseWords
    = { "设置", "下载", "窗口", "首选项", "终端", "网络", "账户", "项目", "图书馆", "消息", "日历",
          "显示器", "键盘", "打印机", "书签", "历史记录", "安全", "语言", "更新", "存储" };

double cpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long peakRssKb()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The text a search sees: the engine's words as the recorder keeps them.
QString searchable(const QList<TextWord>& words)
{
    ScreenLines lines;
    lines.replace(QRect(0, 0, 1 << 20, 1 << 20), words);
    return lines.content();
}

TextPictures denseScreen()
{
    TextPictures screen(1920, 1080, false);
    int y = 12;
    for (int line = 0; line < 38; ++line) {
        const int size = 13 + line % 6;
        int x = 24 + (line % 3) * 8;
        for (int word = 0; word < 7; ++word) {
            const int n = line * 7 + word;
            if ((n + line) % 2 == 0) {
                x = screen.draw(kEnglish.at(n % kEnglish.size()), x, y, kLatin, size) + size;
            } else {
                x = screen.draw(kChineseWords.at(n % kChineseWords.size())
                            + kChineseWords.at((n * 7 + 3) % kChineseWords.size()),
                        x, y, kChinese, size)
                    + size;
            }
            x = screen.draw(QStringLiteral("—"), x, y, kLatin, size) + size / 3;
            x = screen.draw(QStringLiteral("0%1.%2").arg(n % 10).arg(line), x, y, kLatin, size)
                + 2 * size;
        }
        y += size + 10;
    }
    return screen;
}

// Lines of three words, the middle one to find; the others recur and are counted too.
TextPictures sparseScreen(bool dark)
{
    static const QStringList fillerEn = { "open", "the", "menu", "from", "here" };
    static const QStringList fillerZh = { "打开", "页面", "选择", "文件" };
    TextPictures screen(1920, 1080, dark);
    for (int line = 0; line < 20; ++line) {
        const int size = 12 + line % 7;
        const int x = 60 + (line % 4) * 420;
        const int y = 30 + line * 51;
        const bool chinese = line % 2 == 1;
        const QString& family = chinese ? kChinese : kLatin;
        const QStringList& filler = chinese ? fillerZh : fillerEn;
        const QString target
            = chinese ? kChineseWords.at(line * 3 % kChineseWords.size()) : kEnglish.at(line);
        const int gap = chinese ? size : size / 2;
        int at = screen.draw(filler.at(line % filler.size()), x, y, family, size) + gap;
        at = screen.draw(target, at, y, family, size) + gap;
        screen.draw(filler.at((line + 1) % filler.size()), at, y, family, size);
    }
    return screen;
}

// A window's chrome with a few labels: buttons, icons, separators, a scroll bar, a photo-like
// gradient. Whatever is read beyond the labels is garbage a search would find.
TextPictures chromeScreen(bool dark)
{
    TextPictures screen(1920, 1080, dark);
    QImage& image = screen.canvas();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = dark ? QColor(0xc8, 0xc8, 0xc8) : QColor(0x40, 0x40, 0x40);
    painter.setPen(QPen(ink, 1.5));
    for (int i = 0; i < 24; ++i) {
        const int x = 40 + i * 44;
        painter.drawEllipse(x, 20, 18, 18); // toolbar icons
        painter.drawLine(x + 4, 29, x + 14, 29);
        if (i % 3 == 0)
            painter.drawLine(x + 9, 24, x + 9, 34);
        painter.drawRect(x, 60, 14, 14); // check boxes
        if (i % 2 == 0)
            painter.drawPolyline(
                QPolygon({ QPoint(x + 3, 67), QPoint(x + 6, 71), QPoint(x + 12, 62) }));
    }
    for (int y = 100; y < 1000; y += 60)
        painter.drawLine(30, y, 1890, y); // separators
    painter.drawRoundedRect(1890, 100, 12, 900, 6, 6); // scroll bar
    painter.fillRect(1880, 400, 8, 120, ink);
    QLinearGradient gradient(1200, 300, 1700, 800);
    gradient.setColorAt(0, Qt::black);
    gradient.setColorAt(0.5, Qt::white);
    gradient.setColorAt(1, Qt::gray);
    painter.fillRect(1200, 300, 500, 500, gradient);
    for (int i = 0; i < 40; ++i) // a photo's speckles
        painter.drawPoint(1250 + (i * 37) % 400, 350 + (i * 53) % 400);
    painter.end();
    for (int i = 0; i < 8; ++i) {
        painter.begin(&image);
        painter.setPen(QPen(ink, 1));
        painter.drawRoundedRect(60 + i * 130, 130, 110, 30, 4, 4);
        painter.end();
        screen.draw(kEnglish.at(i), 72 + i * 130, 137, kLatin, 13);
        screen.draw(kChineseWords.at(i), 72 + i * 130, 197, kChinese, 14);
    }
    return screen;
}

void reportGarbage(const char* name, PpOcrEngine& engine, const TextPictures& screen)
{
    const double start = cpuSeconds();
    const QList<TextWord> words = engine.read(screen.grey());
    const double seconds = cpuSeconds() - start;
    QStringList garbage;
    for (const TextWord& word : words) {
        const bool drawn = std::any_of(screen.drawn().begin(), screen.drawn().end(),
            [&](const TextPictures::Drawn& d) { return d.box.contains(word.box.center()); });
        if (!drawn)
            garbage << word.text;
    }
    const QString text = searchable(words);
    int found = 0;
    for (const TextPictures::Drawn& drawn : screen.drawn())
        found += text.contains(drawn.text);
    std::printf("%-14s labels %2d/%2lld  garbage words %lld  cpu %.2f s  %s\n", name, found,
        qlonglong(screen.drawn().size()), qlonglong(garbage.size()), seconds,
        qPrintable(garbage.join(u'|')));
}

GreyPicture scaledDown(const QImage& image, double scale)
{
    const QImage small = image.scaled(int(image.width() * scale), int(image.height() * scale),
        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return TextPictures::toGrey(small);
}

void reportRecall(const char* name, PpOcrEngine& engine, const TextPictures& screen,
    const GreyPicture& picture, double scale)
{
    const double start = cpuSeconds();
    const QList<TextWord> words = engine.read(picture, scale);
    const double seconds = cpuSeconds() - start;
    const QString text = searchable(words);
    int found = 0, foundTargets = 0;
    for (qsizetype i = 0; i < screen.drawn().size(); ++i) {
        const bool seen = text.contains(screen.drawn().at(i).text);
        found += seen;
        foundTargets += seen && i % 3 == 1;
    }
    std::printf("%-14s words %3d/%3lld  targets %2d/%2lld  cpu %.2f s  (%lld words read)\n", name,
        found, qlonglong(screen.drawn().size()), foundTargets, qlonglong(screen.drawn().size() / 3),
        seconds, qlonglong(words.size()));
    if (qEnvironmentVariableIsSet("BENCH_READ_TEXT"))
        std::printf("%s\n", qPrintable(text));
}

void dense(PpOcrEngine& engine)
{
    const TextPictures screen = denseScreen();
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("screen.png"));
    screen.image().save(png);

    const double start = cpuSeconds();
    const QList<TextWord> words = engine.read(screen.grey());
    const double engineSeconds = cpuSeconds() - start;
    const long engineRssKb = peakRssKb();

    const pid_t child = ::fork();
    if (child == 0) {
        const QByteArray path = png.toLocal8Bit();
        const QByteArray out = dir.filePath(QStringLiteral("out")).toLocal8Bit();
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("tesseract", "tesseract", path.constData(), out.constData(), "-l", "chi_sim+eng",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    const double cliSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    QFile cliText(dir.filePath(QStringLiteral("out.txt")));
    cliText.open(QIODevice::ReadOnly);
    const QString cli = QString::fromUtf8(cliText.readAll()).remove(u' ');
    const QString ours = searchable(words);
    // Words and numbers; the dashes between them are rules no search looks for.
    int drawnWords = 0, oursFound = 0, cliFound = 0;
    for (const TextPictures::Drawn& drawn : screen.drawn()) {
        if (drawn.text == QStringLiteral("—"))
            continue;
        ++drawnWords;
        oursFound += ours.contains(drawn.text);
        if (!ours.contains(drawn.text) && qEnvironmentVariableIsSet("BENCH_READ_TEXT"))
            std::printf("missed %s\n", qPrintable(drawn.text));
        cliFound += cli.contains(drawn.text);
    }
    if (qEnvironmentVariableIsSet("BENCH_READ_TEXT"))
        std::printf("%s\n", qPrintable(ours));
    std::printf("dense: engine cpu %.2f s, peak RSS %ld MB, found %d/%d\n", engineSeconds,
        engineRssKb / 1024, oursFound, drawnWords);
    std::printf("dense: tesseract cli cpu %.2f s, peak RSS %ld MB, found %d/%d (exit %d)\n",
        cliSeconds, usage.ru_maxrss / 1024, cliFound, drawnWords,
        WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("dense: cpu ratio engine/cli %.2f\n", engineSeconds / cliSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    // libgomp reads its limit when it is loaded: the bench starts again with it set.
    if (qgetenv("OMP_THREAD_LIMIT") != "1") {
        ::setenv("OMP_THREAD_LIMIT", "1", 1);
        ::execv("/proc/self/exe", argv);
        return 127;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QStringList sections = application.arguments().mid(1);
    if (sections.isEmpty())
        sections = { "dense", "sparse", "scaled", "chrome" };

    const double loadStart = cpuSeconds();
    PpOcrEngine engine;
    if (!engine.ready()) {
        std::fprintf(stderr, "bench_read: Tesseract did not load\n");
        return 1;
    }
    std::printf("engine load: cpu %.2f s\n", cpuSeconds() - loadStart);
    if (sections.contains("dense"))
        dense(engine);
    for (const bool dark : { false, true }) {
        const TextPictures screen = sparseScreen(dark);
        if (sections.contains("sparse"))
            reportRecall(dark ? "sparse dark" : "sparse light", engine, screen, screen.grey(), 1.0);
        if (sections.contains("scaled"))
            reportRecall(dark ? "scaled dark" : "scaled light", engine, screen,
                scaledDown(screen.image(), 0.65), 0.65);
        if (sections.contains("chrome"))
            reportGarbage(dark ? "chrome dark" : "chrome light", engine, chromeScreen(dark));
    }
    std::printf("peak RSS %ld MB\n", peakRssKb() / 1024);
    return 0;
}
