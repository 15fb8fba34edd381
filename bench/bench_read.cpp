// What reading the text of a screen costs and finds: PpOcrEngine::read beside the tesseract
// command line on the same picture, the words found on rendered screens, and the reader
// process's peak memory.
//
//   bench_read [dense] [recall] [spaces] [chrome] [reader=PATH]    (all but reader by default)
//
// dense:  one 1920 x 1080 screen of UI text (38 lines, 13-18 px, DejaVu Sans and Noto Sans CJK
//         SC, light); three rounds of the engine's CPU seconds and the command line's (`tesseract
//         PNG out -l chi_sim+eng`, OMP_THREAD_LIMIT=1) by turns, the words each found, each
//         round's ratio and their median.
// recall: 1920 x 1080 and 2560 x 1440 screens, Noto Sans CJK SC and WenQuanYi Micro Hei, light
//         and dark, lines of 12-18 px: Chinese words of 2-4 characters (found when the text a
//         search sees holds them, spaces left out) and English words (found when one of the words
//         read is the word), and the English words read that were never drawn.
// spaces: 1920 x 1080 screens, the two CJK fonts, light and dark, lines of 12-18 px of English
//         words a space apart (DejaVu Sans and the CJK font's Latin by turns): the words found as
//         words, each drawn word matched once, and the English words read that were not drawn.
// chrome: a window's chrome (icons, check boxes, lines, a gradient) with a few labels; prints the
//         labels found and the words read where nothing was written.
// reader: the reader process (PATH --read-text, the recorder's `lumetra`) given the dense screen
//         and the recall screens: its CPU seconds and peak resident memory.
// Everything runs on one thread: the engine sets it, and the bench starts itself again with
// OMP_THREAD_LIMIT=1 for the tesseract command.

#include "BenchHome.h"
#include "TextPictures.h"
#include "WindowChrome.h"
#include "text/OcrModelFolder.h"
#include "text/PpOcrEngine.h"
#include "text/ReaderProtocol.h"
#include "text/ScreenLines.h"

#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString kLatin = QStringLiteral("DejaVu Sans");
const QString kChinese = QStringLiteral("Noto Sans CJK SC");
const QString kWenQuanYi = QStringLiteral("WenQuanYi Micro Hei");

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

// The tesseract command's CPU seconds on a picture, its text in outText.
double tesseractSeconds(const QString& png, const QString& outBase, QString& outText)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const QByteArray path = png.toLocal8Bit();
        const QByteArray out = outBase.toLocal8Bit();
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 2);
        ::execlp("tesseract", "tesseract", path.constData(), out.constData(), "-l", "chi_sim+eng",
            static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("dense: tesseract exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    QFile text(outBase + QStringLiteral(".txt"));
    text.open(QIODevice::ReadOnly);
    outText = QString::fromUtf8(text.readAll()).remove(u' ');
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Rounds of the engine (a new one each round, as a reader started for the screen, its networks
// loaded before the clock starts) and the command by turns: the machine's speed drifts by a
// quarter over minutes here, so each ratio is of two runs side by side, and the median is the
// figure.
void dense(int rounds)
{
    const TextPictures screen = denseScreen();
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("screen.png"));
    screen.image().save(png);
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
        QList<TextWord> words;
        double engineSeconds = 0;
        {
            PpOcrEngine engine;
            const double start = cpuSeconds();
            words = engine.read(screen.grey());
            engineSeconds = cpuSeconds() - start;
        }
        QString cli;
        const double cliSeconds = tesseractSeconds(png, dir.filePath(QStringLiteral("out")), cli);
        const QString ours = searchable(words);
        // Words and numbers; the dashes between them are rules no search looks for.
        int drawnWords = 0, oursFound = 0, cliFound = 0;
        for (const TextPictures::Drawn& drawn : screen.drawn()) {
            if (drawn.text == QStringLiteral("—"))
                continue;
            ++drawnWords;
            oursFound += ours.contains(drawn.text);
            cliFound += cli.contains(drawn.text);
        }
        ratios.push_back(engineSeconds / cliSeconds);
        std::printf("dense %d: engine cpu %.2f s, found %d/%d; tesseract cli cpu %.2f s, found "
                    "%d/%d; ratio %.2f\n",
            round, engineSeconds, oursFound, drawnWords, cliSeconds, cliFound, drawnWords,
            ratios.back());
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("dense: engine peak RSS %ld MB (the process's)\n", peakRssKb() / 1024);
    std::printf(
        "dense: cpu ratio engine/cli %.2f (median of %d)\n", ratios[ratios.size() / 2], rounds);
}

// Words drawn on the recall screens, each at most once a screen: Chinese words of 2-4 characters
// and English words, in a pane's lines.
const QStringList kRecallChinese = { "设置", "下载", "窗口", "首选项", "终端", "网络", "账户",
    "项目", "图书馆", "消息", "日历", "显示器", "键盘", "打印机", "书签", "历史记录", "安全",
    "语言", "更新", "存储", "文件夹", "搜索", "帮助", "编辑", "视图", "工具", "插件", "主题",
    "字体", "快捷键", "通知", "隐私", "蓝牙", "电源管理", "声音", "鼠标", "触摸板", "壁纸",
    "用户名", "密码", "登录", "注销", "重新启动", "关机", "回收站", "桌面", "文档", "图片", "音乐",
    "视频", "收藏夹", "最近使用", "共享", "权限", "属性", "复制", "粘贴", "剪切", "删除", "重命名",
    "新建", "打开方式", "压缩", "解压缩", "上传", "同步", "备份", "恢复", "日志", "进程", "服务",
    "防火墙", "代理", "浏览器", "邮件", "联系人", "会议", "日程", "任务", "提醒", "天气", "地图",
    "相机", "录音", "截图", "翻译", "词典", "计算器", "时钟", "闹钟", "秒表", "预览", "打印预览",
    "页面设置", "格式", "段落", "表格", "图表", "公式", "批注", "修订" };
const QStringList kRecallEnglish = { "account", "address", "archive", "backup", "balance",
    "battery", "browser", "buffer", "button", "calendar", "camera", "capture", "channel",
    "checkout", "clipboard", "cluster", "column", "command", "comment", "compile", "config",
    "connect", "console", "contact", "content", "cookie", "counter", "crash", "cursor", "dashboard",
    "database", "debug", "default", "delete", "deploy", "desktop", "device", "dialog", "display",
    "document", "domain", "download", "draft", "driver", "editor", "element", "email", "encode",
    "engine", "error", "event", "export", "feature", "filter", "folder", "format", "forward",
    "gallery", "gateway", "graphic", "handler", "header", "history", "import", "inbox", "index",
    "install", "invoice", "kernel", "keyboard", "launch", "layout", "library", "license", "limit",
    "market", "message", "meeting", "memory", "monitor", "network", "notice", "option", "package",
    "palette", "payment", "picture", "plugin", "printer", "privacy", "profile", "project",
    "publish", "query", "record", "release", "report", "request", "review", "router", "sample" };

struct RecallScreen {
    TextPictures pictures;
    QStringList chinese; // drawn
    QStringList english;
};

// Lines of 12-18 px, Chinese words (in the screen's CJK font) and English words (in DejaVu Sans
// on every other line, in the CJK font on the others) a space apart, in columns of panes.
RecallScreen recallScreen(QSize size, const QString& family, bool dark, int seed)
{
    RecallScreen screen { TextPictures(size.width(), size.height(), dark), {}, {} };
    int chinese = seed * 37, english = seed * 41;
    const int columns = size.width() / 640;
    int line = 0;
    for (int column = 0; column < columns; ++column) {
        for (int y = 20; y < size.height() - 40; ++line) {
            const int pixelSize = 12 + (line + seed) % 7;
            const QString latin = line % 2 ? family : kLatin;
            QFont font(latin);
            font.setPixelSize(pixelSize);
            const int space = QFontMetrics(font).horizontalAdvance(u' ');
            int x = 20 + column * 640;
            for (int word = 0; word < 4; ++word) {
                if (word % 2 == line % 2) {
                    const QString& text = kRecallChinese.at(chinese++ % kRecallChinese.size());
                    x = screen.pictures.draw(text, x, y, family, pixelSize) + pixelSize;
                    screen.chinese << text;
                } else {
                    const QString& text = kRecallEnglish.at(english++ % kRecallEnglish.size());
                    x = screen.pictures.draw(text, x, y, latin, pixelSize) + space;
                    screen.english << text;
                }
            }
            y += pixelSize * 2 + 4;
        }
    }
    return screen;
}

// The words read, as a search sees them: split at spaces, punctuation at their ends left off.
QStringList tokensOf(const QList<TextWord>& words)
{
    QStringList tokens;
    for (const TextWord& word : words) {
        for (QString token : word.text.split(u' ', Qt::SkipEmptyParts)) {
            while (!token.isEmpty() && token.front().isPunct())
                token.remove(0, 1);
            while (!token.isEmpty() && token.back().isPunct())
                token.chop(1);
            if (!token.isEmpty())
                tokens << token;
        }
    }
    return tokens;
}

bool isEnglish(const QString& token)
{
    return std::all_of(
        token.begin(), token.end(), [](QChar c) { return c.isLetter() && c.unicode() < 0x80; });
}

void recall(PpOcrEngine& engine)
{
    int chineseDrawn = 0, chineseFound = 0, englishDrawn = 0, englishFound = 0;
    int englishRead = 0, englishFalse = 0;
    double seconds = 0;
    int seed = 0;
    for (const QSize size : { QSize(1920, 1080), QSize(2560, 1440) }) {
        for (const QString& family : { kChinese, kWenQuanYi }) {
            for (const bool dark : { false, true }) {
                const RecallScreen screen = recallScreen(size, family, dark, seed++);
                const double start = cpuSeconds();
                const QList<TextWord> words = engine.read(screen.pictures.grey());
                const double used = cpuSeconds() - start;
                seconds += used;
                const QString text = searchable(words).remove(u' ').remove(u'\n');
                const QStringList tokens = tokensOf(words);
                int zh = 0, en = 0, wrong = 0, read = 0;
                for (const QString& word : screen.chinese)
                    zh += text.contains(word);
                for (const QString& word : screen.english) {
                    en += tokens.contains(word);
                    if (!tokens.contains(word) && qEnvironmentVariableIsSet("BENCH_READ_MISSED"))
                        for (const QString& token : tokens)
                            if (token.contains(word, Qt::CaseInsensitive) || word.contains(token))
                                std::printf(
                                    "  missed %s in %s\n", qPrintable(word), qPrintable(token));
                }
                QStringList falseWords;
                for (const QString& token : tokens) {
                    if (!isEnglish(token))
                        continue;
                    ++read;
                    // The search is blind to case: "Cursor" read where "cursor" was drawn
                    // finds only what was shown.
                    if (!kRecallEnglish.contains(token, Qt::CaseInsensitive)
                        && !kEnglish.contains(token, Qt::CaseInsensitive)) {
                        ++wrong;
                        falseWords << token;
                    }
                }
                std::printf("recall %dx%d %-20s %-5s Chinese %3d/%3lld  English %3d/%3lld  false "
                            "English %d/%d  cpu %.2f s%s%s\n",
                    size.width(), size.height(), qPrintable(family), dark ? "dark" : "light", zh,
                    qlonglong(screen.chinese.size()), en, qlonglong(screen.english.size()), wrong,
                    read, used, falseWords.isEmpty() ? "" : "  ",
                    qPrintable(falseWords.mid(0, 12).join(u'|')));
                chineseDrawn += int(screen.chinese.size());
                chineseFound += zh;
                englishDrawn += int(screen.english.size());
                englishFound += en;
                englishRead += read;
                englishFalse += wrong;
            }
        }
    }
    std::printf("recall: Chinese %d/%d (%.1f %%), English %d/%d (%.1f %%), false English words "
                "%d/%d (%.2f %%), cpu %.1f s for %d screens\n",
        chineseFound, chineseDrawn, 100.0 * chineseFound / chineseDrawn, englishFound, englishDrawn,
        100.0 * englishFound / englishDrawn, englishFalse, englishRead,
        100.0 * englishFalse / std::max(1, englishRead), seconds, seed);
}

// English words a space apart, as sentences and menus show them, which the recall screens never
// do: each word read as a word, no space lost or put inside a word. Short words among them ("I",
// "a", "of") count a word of one letter.
const QStringList kShortEnglish = { "I", "a", "of", "to", "it", "if", "at", "all", "tool", "will" };

void spaces(PpOcrEngine& engine)
{
    int drawnWords = 0, found = 0, read = 0, wrong = 0;
    QStringList falseWords;
    int seed = 0;
    for (const QString& family : { kChinese, kWenQuanYi }) {
        for (const bool dark : { false, true }) {
            TextPictures screen(1920, 1080, dark);
            QStringList drawn;
            int english = seed * 29, shortWord = seed * 3;
            int line = 0;
            for (int column = 0; column < 3; ++column) {
                for (int y = 20; y < 1080 - 40; ++line) {
                    const int pixelSize = 12 + (line + seed) % 7;
                    const QString latin = line % 2 ? family : kLatin;
                    QFont font(latin);
                    font.setPixelSize(pixelSize);
                    const int space = QFontMetrics(font).horizontalAdvance(u' ');
                    int x = 20 + column * 640;
                    for (int word = 0; word < 5; ++word) {
                        const QString& text = (word + line) % 3 == 1
                            ? kShortEnglish.at(shortWord++ % kShortEnglish.size())
                            : kRecallEnglish.at(english++ % kRecallEnglish.size());
                        x = screen.draw(text, x, y, latin, pixelSize) + space;
                        drawn << text;
                    }
                    y += pixelSize * 2 + 4;
                }
            }
            ++seed;
            // Each word drawn takes one word read: a word drawn ten times is found ten times.
            const QStringList tokens = tokensOf(engine.read(screen.grey()));
            QHash<QString, int> unmatched;
            for (const QString& token : tokens)
                ++unmatched[token];
            for (const QString& word : drawn)
                if (unmatched.value(word) > 0) {
                    --unmatched[word];
                    ++found;
                }
            drawnWords += int(drawn.size());
            for (const QString& token : tokens) {
                if (!isEnglish(token))
                    continue;
                ++read;
                if (!drawn.contains(token, Qt::CaseInsensitive)) { // as the search
                    ++wrong;
                    falseWords << token;
                }
            }
        }
    }
    std::printf("spaces: English words as words %d/%d (%.1f %%), never drawn %d/%d (%.2f %%)  %s\n",
        found, drawnWords, 100.0 * found / std::max(1, drawnWords), wrong, read,
        100.0 * wrong / std::max(1, read), qPrintable(falseWords.mid(0, 24).join(u'|')));
}

// The reader process as the recorder starts it, handed the screens one by one.
void reader(const QString& program)
{
    int requests[2], replies[2];
    if (::pipe(requests) != 0 || ::pipe(replies) != 0)
        return;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(requests[0], 0);
        ::dup2(replies[1], 1);
        ::close(requests[1]);
        ::close(replies[0]);
        const QByteArray path = QFile::encodeName(program);
        ::execl(path.constData(), path.constData(), "--read-text", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(requests[0]);
    ::close(replies[1]);
    std::vector<GreyPicture> screens { denseScreen().grey() };
    int seed = 0;
    for (const QSize size : { QSize(1920, 1080), QSize(2560, 1440) })
        for (const QString& family : { kChinese, kWenQuanYi })
            for (const bool dark : { false, true })
                screens.push_back(recallScreen(size, family, dark, seed++).pictures.grey());
    int words = 0;
    quint32 id = 0;
    for (const GreyPicture& screen : screens) {
        if (!ReaderProtocol::writeRequest(requests[1], { ++id, QPoint(), 1.0, screen }))
            break;
        const std::optional<ReadReply> reply = ReaderProtocol::readReply(replies[0]);
        if (!reply)
            break;
        words += int(reply->words.size());
    }
    ::close(requests[1]);
    int status = 0;
    rusage usage {};
    ::wait4(child, &status, 0, &usage);
    ::close(replies[0]);
    const double seconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("reader: %u screens, %d words, cpu %.1f s, peak RSS %ld MB (exit %d)\n", id, words,
        seconds, usage.ru_maxrss / 1024, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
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
    BenchHome home;
    if (!home.isValid())
        return 1;
    QStringList sections = application.arguments().mid(1);
    QString readerProgram;
    for (const QString& section : sections)
        if (section.startsWith(QStringLiteral("reader=")))
            readerProgram = section.mid(7);
    if (sections.isEmpty())
        sections = { "dense", "recall", "spaces", "chrome" };
    // The build's networks where no other folder is named.
    if (!qEnvironmentVariableIsSet(OcrModelFolder::kEnvironmentVariable))
        qputenv(OcrModelFolder::kEnvironmentVariable, LUMETRA_BUILD_OCR_MODELS);

    const double loadStart = cpuSeconds();
    PpOcrEngine engine;
    if (!engine.ready()) {
        std::fprintf(stderr, "bench_read: the OCR networks did not load\n");
        return 1;
    }
    std::printf("engine load: cpu %.2f s\n", cpuSeconds() - loadStart);
    if (sections.contains("dense"))
        dense(3);
    if (sections.contains("recall"))
        recall(engine);
    if (sections.contains("spaces"))
        spaces(engine);
    if (sections.contains("chrome"))
        for (const bool dark : { false, true })
            reportGarbage(dark ? "chrome dark" : "chrome light", engine,
                windowChrome(dark, kEnglish.mid(0, 8), kChineseWords.mid(0, 8)));
    std::printf("bench process peak RSS %ld MB\n", peakRssKb() / 1024);
    if (!readerProgram.isEmpty())
        reader(readerProgram);
    return 0;
}
