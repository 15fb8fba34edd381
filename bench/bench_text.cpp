// The text of recorded screens, end to end but for the capture: rendered screens handed to the
// recorder's text feed as a grab hands them, read by the real reader process (the lumetra binary
// given as the first argument), stored in a real index and found by the real search.
//
//   recall      screens of 12-18 px UI text (DejaVu Sans, Noto Sans CJK SC), light and dark,
//               1920 x 1080 and 2560 x 1440, words drawn at random from the lists below: the share
//               of English and of Chinese words found by the search on the frame that showed
//               them, and the share of words never shown that are found anyway;
//   session     a working session (SESSION_SECONDS, 120 by default) on a 1080p screen at the
//               recorder's 300 ms ticks: typing bursts, a page scrolled, windows switched, still
//               stretches, and a video in a corner all along: the reader's CPU (of one core, on
//               average, and by what the screen did), its peak resident memory, the recorder
//               thread's CPU per handed picture, and how long after a typed word was complete the
//               search found it;
//   video       a 320 x 240 video of random blocks (a new picture at every tick) in a corner of a
//               1080p screen beside a page of text, VIDEO_SECONDS (60) at 300 ms ticks: the
//               reader's CPU and how often it read;
//   coverage    8 screens of their own words flipped every 4 s while both cores are kept busy by
//               other work (two spinning threads at normal priority), then the reader left to
//               catch up: how many screens were stored from the frame that showed them, the words
//               found there, and how long catching up took.
#include "frames/FrameStore.h"
#include "index/RunCatalogue.h"
#include "index/SqliteTextSearch.h"
#include "index/SqliteTextStore.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"
#include "text/TextFeed.h"
#include "text/TextReaderMain.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QStringList kEnglish = QStringLiteral(
    "account address advance balance battery billing booking browser calendar campaign capture "
    "channel checkout circuit clipboard cluster compiler console contract coupon customer "
    "dashboard database deadline delivery deployment desktop diagram discount document download "
    "draft editor element engine estimate exchange feedback filter firmware folder forecast "
    "gallery gateway graphics hardware headline history holiday invoice kernel keyboard language "
    "launcher library license machine mailbox manager marathon meeting message migration monitor "
    "network notebook notice package palette password payment pipeline planner playlist portal "
    "preview printer privacy process profile project protocol purchase quarter receipt recorder "
    "refund register release renewal report request research revenue router schedule scanner "
    "security segment sensor server session settings shipment shortcut signature snapshot "
    "speaker spreadsheet statement storage subject summary supplier support survey switch "
    "template terminal thermostat ticket timeline toolbar traffic transfer tutorial upgrade "
    "upload vacation vendor version voucher warranty webinar website weekend welcome widget "
    "window workflow workshop")
                                 .split(QLatin1Char(' '));

const QStringList kChinese = QStringLiteral(
    "账户 地址 余额 电池 账单 预订 浏览器 日历 活动 频道 结算 电路 剪贴板 集群 编译器 控制台 合同 "
    "优惠券 客户 仪表盘 数据库 截止日期 快递 部署 桌面 图表 折扣 文档 下载 草稿 编辑器 引擎 估算 "
    "交换 "
    "反馈 过滤器 固件 文件夹 预测 图库 网关 图形 硬件 标题 历史 假期 发票 内核 键盘 语言 启动器 "
    "图书馆 许可证 机器 邮箱 经理 马拉松 会议 消息 迁移 显示器 网络 笔记本 通知 包裹 调色板 密码 "
    "付款 流水线 计划 播放列表 门户 预览 打印机 隐私 进程 个人资料 项目 协议 采购 季度 收据 退款 "
    "注册 发布 续订 报告 请求 研究 收入 路由器 日程 扫描仪 安全 传感器 服务器 会话 设置 发货 "
    "快捷方式 "
    "签名 快照 扬声器 电子表格 声明 存储 主题 摘要 供应商 支持 调查 开关 模板 终端 温控器 工单 "
    "时间线 "
    "工具栏 交通 转账 教程 升级 上传 度假 版本 代金券 保修 研讨会 网站 周末 欢迎 窗口 工作流 "
    "天气预报 "
    "电子邮件 文件管理 银行卡 火车票 飞机票 购物车 出租车 体检报告")
                                 .split(QLatin1Char(' '));

struct Placed {
    QString word;
    bool chinese = false;
};

// A screen of UI text: rows of filler words with one word to find among them, in 12-18 px.
QImage renderScreen(
    QSize size, bool dark, QRandomGenerator& random, QList<Placed>& targets, QStringList& unused)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(dark ? QColor(36, 38, 44) : QColor(248, 248, 246));
    QPainter painter(&image);
    painter.setPen(dark ? QColor(220, 222, 226) : QColor(32, 33, 36));
    const int rows = size.height() / 54;
    for (int row = 0; row < rows; ++row) {
        if (unused.isEmpty())
            break;
        const bool chinese = row % 2 == 1;
        QFont font(chinese ? QStringLiteral("Noto Sans CJK SC") : QStringLiteral("DejaVu Sans"));
        font.setPixelSize(12 + int(random.bounded(7)));
        painter.setFont(font);
        // The word to find, and a filler word of the other script beside it.
        QString target;
        for (int tries = 0; tries < 50 && target.isEmpty(); ++tries) {
            const QString& word = unused.at(int(random.bounded(int(unused.size()))));
            if ((word.at(0).unicode() >= 0x2e80) == chinese)
                target = word;
        }
        if (target.isEmpty())
            continue;
        unused.removeOne(target);
        targets.append({ target, chinese });
        const int x = 40 + int(random.bounded(size.width() / 2));
        const int y = 40 + row * 54 + int(random.bounded(12));
        painter.drawText(QPoint(x, y), target);
    }
    return image;
}

ScreenPixels pixelsOf(const QImage& image, const QRect& changed)
{
    return { image.constBits(), image.width(), image.height(), image.bytesPerLine(), changed };
}

bool foundAt(SqliteTextSearch& search, const QString& word, qint32 frame)
{
    for (const TextHit& hit : search.search(word).hits)
        if (hit.firstFrame <= frame && frame <= hit.lastFrame)
            return true;
    return false;
}

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct ReaderUse {
    double cpuSeconds = 0;
    qint64 peakResidentKb = 0;
};

ReaderUse readerUse(pid_t pid)
{
    ReaderUse use;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            use.cpuSeconds
                = (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmHWM:"))
                use.peakResidentKb = line.mid(6).trimmed().split(' ').first().toLongLong();
    return use;
}

struct Bench {
    QTemporaryDir home;
    PathMapping paths { home.path() };
    LocalFileSystem files { paths };
    SqliteTextStore store { files };
    NoKeptRuns runs;
    SqliteTextSearch search { files, runs };
    std::unique_ptr<TextFeed> feed;

    explicit Bench(const QString& lumetra)
    {
        files.makeDirectory(FrameStore::frameDirectory);
        TextFeed::Options options;
        options.readerProgram = lumetra;
        options.readerArguments = { QString::fromLatin1(kReadTextOption) };
        options.frameSize = FrameStore::kFrameSize;
        options.files = &files;
        feed = std::make_unique<TextFeed>(store, options);
        feed->recordingStarted(FrameStore::frameDirectory);
    }
};

void recall(const QString& lumetra)
{
    std::printf("recall: screen theme  english found  chinese found  never shown, found\n");
    int englishFound = 0, englishAll = 0, chineseFound = 0, chineseAll = 0, falseHits = 0,
        falseAll = 0;
    QRandomGenerator random(20261214);
    for (const QSize size : { QSize(1920, 1080), QSize(2560, 1440) })
        for (const bool dark : { false, true }) {
            Bench bench(lumetra);
            QStringList unused = kEnglish + kChinese;
            QList<QList<Placed>> shown;
            for (int screen = 0; screen < 2; ++screen) {
                QList<Placed> targets;
                const QImage image = renderScreen(size, dark, random, targets, unused);
                const qint32 frame = 1 + 10 * screen;
                bench.feed->pictureTaken(frame, 1000 * frame, pixelsOf(image, image.rect()));
                bench.feed->waitUntilRead(std::chrono::minutes(5));
                shown.append(targets);
            }
            int en = 0, enAll = 0, zh = 0, zhAll = 0, wrong = 0;
            for (int screen = 0; screen < shown.size(); ++screen)
                for (const Placed& placed : shown[screen]) {
                    const bool found = foundAt(bench.search, placed.word, 1 + 10 * screen);
                    (placed.chinese ? zhAll : enAll) += 1;
                    (placed.chinese ? zh : en) += found ? 1 : 0;
                    if (!found)
                        std::printf("recall: missed %s\n", qPrintable(placed.word));
                }
            for (const QString& word : unused.mid(0, 60))
                wrong += bench.search.search(word).hits.isEmpty() ? 0 : 1;
            std::printf("recall: %4dx%-4d %-5s  %3d/%-3d        %3d/%-3d        %d/60\n",
                size.width(), size.height(), dark ? "dark" : "light", en, enAll, zh, zhAll, wrong);
            englishFound += en;
            englishAll += enAll;
            chineseFound += zh;
            chineseAll += zhAll;
            falseHits += wrong;
            falseAll += 60;
        }
    std::printf("recall: english %.1f %% (%d/%d), chinese %.1f %% (%d/%d), never shown but "
                "found %.1f %% (%d/%d)\n",
        100.0 * englishFound / englishAll, englishFound, englishAll,
        100.0 * chineseFound / chineseAll, chineseFound, chineseAll, 100.0 * falseHits / falseAll,
        falseHits, falseAll);
}

// The reader's CPU over several processes: it exits when idle and is started again.
class ReaderCpu {
public:
    void look(pid_t pid)
    {
        if (pid == 0)
            return;
        const ReaderUse now = readerUse(pid);
        if (pid != m_pid) {
            m_before += m_last;
            m_pid = pid;
            m_last = 0;
        }
        m_last = std::max(m_last, now.cpuSeconds);
        m_peakKb = std::max(m_peakKb, now.peakResidentKb);
    }
    double seconds() const { return m_before + m_last; }
    qint64 peakKb() const { return m_peakKb; }

private:
    pid_t m_pid = 0;
    double m_before = 0;
    double m_last = 0;
    qint64 m_peakKb = 0;
};

// Hands the whole screen as frame 1 and waits until the reader has read it: what any recording
// pays once at its start, measured apart from what follows. The reader's CPU for it, in seconds.
double readFirstScreen(Bench& bench, const QImage& screen, ReaderCpu& reader)
{
    bench.feed->pictureTaken(1, 0, pixelsOf(screen, screen.rect()));
    while (!bench.feed->waitUntilRead(std::chrono::milliseconds(250)))
        reader.look(bench.feed->readerPid());
    reader.look(bench.feed->readerPid());
    return reader.seconds();
}

// Waits until the reader has read everything handed over; the seconds it took.
double catchUp(Bench& bench, ReaderCpu& reader)
{
    QElapsedTimer clock;
    clock.start();
    while (!bench.feed->waitUntilRead(std::chrono::milliseconds(250)))
        reader.look(bench.feed->readerPid());
    reader.look(bench.feed->readerPid());
    return double(clock.elapsed()) / 1000.0;
}

// A page of text as a terminal shows it, on the left of a light 1080p screen.
QImage pageOfText()
{
    QImage screen(QSize(1920, 1080), QImage::Format_RGB32);
    screen.fill(QColor(248, 248, 246));
    QPainter painter(&screen);
    painter.setPen(QColor(32, 33, 36));
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setPixelSize(14);
    painter.setFont(font);
    for (int row = 0; row < 40; ++row)
        painter.drawText(
            QPoint(30, 40 + 22 * row), kEnglish.mid((row * 11) % 140, 9).join(QLatin1Char(' ')));
    return screen;
}

void video(const QString& lumetra, int seconds)
{
    Bench bench(lumetra);
    QImage screen = pageOfText();
    const QRect corner(1920 - 340, 1080 - 260, 320, 240);
    QRandomGenerator random(5);
    ReaderCpu reader;
    const double firstCpu = readFirstScreen(bench, screen, reader);
    const TextFeed::Counts first = bench.feed->counts();
    std::vector<double> tickMs;
    QElapsedTimer clock;
    clock.start();
    const int ticks = seconds * 1000 / 300;
    for (int tick = 2; tick <= ticks + 1; ++tick) {
        {
            QPainter painter(&screen);
            for (int y = 0; y < corner.height(); y += 16)
                for (int x = 0; x < corner.width(); x += 16) {
                    const int grey = int(random.bounded(256));
                    painter.fillRect(
                        corner.x() + x, corner.y() + y, 16, 16, QColor(grey, grey, grey));
                }
        }
        while (clock.elapsed() < qint64(tick - 1) * 300)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double before = threadCpuMs();
        bench.feed->pictureTaken(tick, qint64(tick) * 300, pixelsOf(screen, corner));
        tickMs.push_back(threadCpuMs() - before);
        reader.look(bench.feed->readerPid());
    }
    const double wallS = double(clock.elapsed()) / 1000.0;
    const double behindS = catchUp(bench, reader);
    const double cpuS = reader.seconds() - firstCpu;
    const TextFeed::Counts counts = bench.feed->counts();
    const int reads = counts.reads - first.reads;
    std::sort(tickMs.begin(), tickMs.end());
    std::printf("video: the page first: reader CPU %.2f s\n", firstCpu);
    std::printf("video: then %.0f s, %d pictures handed over (the video changed at each), read "
                "%.1f s after the last\n",
        wallS, ticks, behindS);
    std::printf("video: reader CPU %.2f s = %.3f of one core; peak resident %.0f MB\n", cpuS,
        cpuS / wallS, double(reader.peakKb()) / 1024.0);
    std::printf("video: %d regions read (%d cut, %d without text, %d read before), one every "
                "%.1f s; %.1f Mpixels read\n",
        reads, counts.cut - first.cut, counts.withoutText - first.withoutText,
        counts.readBefore - first.readBefore, wallS / std::max(1, reads),
        double(counts.pixelsRead - first.pixelsRead) / 1e6);
    std::printf("video: feed's CPU on the handing thread per picture: median %.3f ms, max %.3f "
                "ms\n",
        tickMs[tickMs.size() / 2], tickMs.back());
}

// A working session on a 1080p screen at the recorder's 300 ms ticks, in cycles of 30 s: a word a
// second typed into a document for 10 s (each burst's last word a new one, whose freshness is
// measured), its page scrolled a line a tick for 3 s, a switch to another window (the same one
// each cycle: seen before) and back 3 s later, then still until the cycle ends; all along a
// 320 x 240 video of random blocks plays in a corner. Everything is drawn by the bench, the same
// from run to run.
class SessionScreen {
public:
    static constexpr int kLineHeight = 24;
    static constexpr int kPageLines = 20; // of the document shown above the lines typed
    const QRect window { 40, 30, 1300, 1040 };
    const QRect video { 1920 - 340, 1080 - 260, 320, 240 };

    SessionScreen()
        : m_screen(QSize(1920, 1080), QImage::Format_RGB32)
    {
        m_font.setFamily(QStringLiteral("DejaVu Sans"));
        m_font.setPixelSize(15);
        m_screen.fill(QColor(230, 232, 236));
        drawWindow();
    }
    const QImage& image() const { return m_screen; }

    // Types word and a space at the end of the line being typed; the box it took.
    QRect type(const QString& word, bool endsLine)
    {
        const QFontMetrics metrics(m_font);
        const int x = window.left() + 20 + metrics.horizontalAdvance(m_typing);
        const int y = typingBaseline();
        m_typing += word + QLatin1Char(' ');
        drawWindow();
        const QRect box(x, y - 20, metrics.horizontalAdvance(word + QLatin1Char(' ')), 26);
        if (endsLine) {
            m_typed.append(m_typing);
            m_typing.clear();
        }
        return box;
    }
    QRect scroll()
    {
        ++m_scrolled;
        drawWindow();
        return window;
    }
    QRect switchWindow()
    {
        m_other = !m_other;
        drawWindow();
        return window;
    }
    QRect playVideo(QRandomGenerator& random)
    {
        QPainter painter(&m_screen);
        for (int y = 0; y < video.height(); y += 16)
            for (int x = 0; x < video.width(); x += 16) {
                const int grey = int(random.bounded(256));
                painter.fillRect(video.x() + x, video.y() + y, 16, 16, QColor(grey, grey, grey));
            }
        return video;
    }

private:
    int typingBaseline() const
    {
        return window.top() + 40 + kLineHeight * (kPageLines + 1 + int(m_typed.size() % 18));
    }
    void drawWindow()
    {
        QPainter painter(&m_screen);
        painter.fillRect(window, m_other ? QColor(36, 38, 44) : QColor(248, 248, 246));
        painter.setPen(m_other ? QColor(220, 222, 226) : QColor(32, 33, 36));
        painter.setFont(m_font);
        if (m_other) {
            // Another program's window: a list of its own.
            for (int row = 0; row < 36; ++row)
                painter.drawText(QPoint(window.left() + 30, window.top() + 40 + 27 * row),
                    kChinese.mid((row * 5) % 150, 4).join(QLatin1Char(' ')) + QLatin1Char(' ')
                        + kEnglish.mid((row * 13) % 140, 4).join(QLatin1Char(' ')));
            return;
        }
        // The document's page, scrolled by m_scrolled lines, above the lines being typed.
        for (int row = 0; row < kPageLines; ++row) {
            const int line = row + m_scrolled;
            painter.drawText(QPoint(window.left() + 20, window.top() + 40 + kLineHeight * row),
                kEnglish.mid((line * 7) % 142, 8).join(QLatin1Char(' ')));
        }
        const int first = int(m_typed.size() / 18 * 18);
        for (qsizetype row = first; row < m_typed.size(); ++row)
            painter.drawText(
                QPoint(window.left() + 20,
                    window.top() + 40 + kLineHeight * (kPageLines + 1 + int(row - first))),
                m_typed.at(row));
        painter.drawText(QPoint(window.left() + 20, typingBaseline()), m_typing);
    }

    QImage m_screen;
    QFont m_font;
    QStringList m_typed; // lines typed, all but the one being typed
    QString m_typing;
    int m_scrolled = 0;
    bool m_other = false;
};

void session(const QString& lumetra, int seconds)
{
    Bench bench(lumetra);
    SessionScreen screen;
    QRandomGenerator random(7);
    QElapsedTimer clock;
    clock.start();
    std::vector<double> tickMs;
    struct Pending {
        QString word;
        qint64 completeMs;
        qint32 frame;
    };
    std::vector<Pending> pending;
    std::vector<double> freshnessS;
    ReaderCpu reader;
    const double documentCpu = readFirstScreen(bench, screen.image(), reader);
    // The other window, shown once before the session as the document was: each window of a
    // working day is read the first time it shows, once a recording; the session measures what
    // working in them costs after. (Its first sight is printed apart, and in a total.)
    for (int frame = 2; frame <= 3; ++frame) {
        ScreenPixels pixels = pixelsOf(screen.image(), QRect());
        pixels.changed = pixels.changedParts[0] = screen.switchWindow();
        pixels.changedPartCount = 1;
        bench.feed->pictureTaken(frame, 0, pixels);
        catchUp(bench, reader);
    }
    const double firstCpu = reader.seconds();
    constexpr int kFirstTick = 4;
    clock.restart();
    // The reader's CPU and the regions read, by what the screen was doing when it was read.
    enum Phase { Typing, Scrolling, Switching, Still, AtTheEnd, kPhases };
    const char* const phaseNames[kPhases]
        = { "typing", "scrolling", "switching windows", "still", "catching up at the end" };
    double phaseCpu[kPhases] = {};
    int phaseReads[kPhases] = {};
    double phasePixels[kPhases] = {};
    double lastCpu = firstCpu;
    const TextFeed::Counts first = bench.feed->counts();
    TextFeed::Counts lastCounts = first;
    int typedWords = 0;
    const int ticks = seconds * 1000 / 300;
    for (int tick = kFirstTick; tick < ticks + kFirstTick; ++tick) {
        const qint64 atMs = qint64(tick) * 300;
        const qint64 inCycleMs = atMs % 30'000;
        const Phase phase = inCycleMs < 10'000 ? Typing
            : inCycleMs < 13'000               ? Scrolling
            : inCycleMs < 20'000               ? Switching
                                               : Still;
        std::vector<QRect> changed { screen.playVideo(random) };
        if (phase == Typing && tick % 3 == 0) {
            const bool last = inCycleMs >= 9'000;
            const QString word = last ? QStringLiteral("Marker%1x").arg(typedWords)
                                      : kEnglish.at(typedWords % kEnglish.size());
            ++typedWords;
            changed.push_back(screen.type(word, last));
            if (last)
                pending.push_back({ word.toLower(), atMs, tick });
        } else if (phase == Scrolling) {
            changed.push_back(screen.scroll());
        } else if (phase == Switching && (inCycleMs == 14'100 || inCycleMs == 17'100)) {
            changed.push_back(screen.switchWindow());
        }
        // The wall clock follows the ticks.
        while (clock.elapsed() < atMs - (kFirstTick - 1) * 300)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ScreenPixels pixels = pixelsOf(screen.image(), QRect());
        for (const QRect& part : changed) {
            pixels.changed |= part;
            pixels.changedParts[std::size_t(pixels.changedPartCount++)] = part;
        }
        const double before = threadCpuMs();
        bench.feed->pictureTaken(tick, atMs, pixels);
        tickMs.push_back(threadCpuMs() - before);
        reader.look(bench.feed->readerPid());
        const TextFeed::Counts counts = bench.feed->counts();
        phaseCpu[phase] += reader.seconds() - lastCpu;
        phaseReads[phase] += counts.reads - lastCounts.reads;
        phasePixels[phase] += double(counts.pixelsRead - lastCounts.pixelsRead);
        lastCpu = reader.seconds();
        lastCounts = counts;
        // Freshness, looked at once a second.
        if (tick % 3 == 0) {
            for (auto it = pending.begin(); it != pending.end();) {
                if (foundAt(bench.search, it->word, it->frame)) {
                    freshnessS.push_back(double(clock.elapsed() + 300 - it->completeMs) / 1000.0);
                    it = pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    const double wallS = double(clock.elapsed()) / 1000.0;
    // What the session's changes cost includes what the reader still owes at its end.
    const double behindS = catchUp(bench, reader);
    phaseCpu[AtTheEnd] += reader.seconds() - lastCpu;
    const double cpuS = reader.seconds() - firstCpu;
    const TextFeed::Counts counts = bench.feed->counts();
    phaseReads[AtTheEnd] += counts.reads - lastCounts.reads;
    phasePixels[AtTheEnd] += double(counts.pixelsRead - lastCounts.pixelsRead);
    std::sort(tickMs.begin(), tickMs.end());
    std::sort(freshnessS.begin(), freshnessS.end());
    const auto at = [](const std::vector<double>& values, double share) {
        return values.empty() ? 0.0 : values[std::size_t(share * double(values.size() - 1))];
    };
    std::printf("session: the first screens: reader CPU %.2f s (the document %.2f s, the other "
                "window %.2f s)\n",
        firstCpu, documentCpu, firstCpu - documentCpu);
    std::printf("session: then %.0f s, %zu pictures handed over, all read %.1f s after the last; "
                "%d regions read (%d cut, %d without text, %d read before), %.1f Mpixels\n",
        wallS, tickMs.size(), behindS, counts.reads - first.reads, counts.cut - first.cut,
        counts.withoutText - first.withoutText, counts.readBefore - first.readBefore,
        double(counts.pixelsRead - first.pixelsRead) / 1e6);
    std::printf("session: reader CPU %.2f s = %.3f of one core (%.3f with the other window's first "
                "sight); peak resident %.0f MB\n",
        cpuS, cpuS / wallS, (cpuS + firstCpu - documentCpu) / wallS,
        double(reader.peakKb()) / 1024.0);
    for (int phase = 0; phase < kPhases; ++phase)
        std::printf("session:   %-22s reader CPU %6.2f s, %3d regions read, %6.1f Mpixels\n",
            phaseNames[phase], phaseCpu[phase], phaseReads[phase], phasePixels[phase] / 1e6);
    std::printf("session: recorder thread CPU per handed picture: median %.3f ms, p99 %.3f ms, "
                "max %.3f ms\n",
        at(tickMs, 0.5), at(tickMs, 0.99), tickMs.empty() ? 0.0 : tickMs.back());
    std::printf("session: typed words found after: median %.1f s, max %.1f s; %zu of %zu not "
                "found by the end\n",
        at(freshnessS, 0.5), freshnessS.empty() ? 0.0 : freshnessS.back(), pending.size(),
        pending.size() + freshnessS.size());
}

void coverage(const QString& lumetra)
{
    Bench bench(lumetra);
    constexpr int kScreens = 8;
    constexpr int kFlipMs = 4000;
    QRandomGenerator random(20261215);
    QStringList unused = kEnglish + kChinese;
    QList<QList<Placed>> shown;
    QList<QImage> screens;
    for (int n = 0; n < kScreens; ++n) {
        QImage image(QSize(1920, 1080), QImage::Format_RGB32);
        image.fill(n % 2 ? QColor(36, 38, 44) : QColor(248, 248, 246));
        QPainter painter(&image);
        painter.setPen(n % 2 ? QColor(220, 222, 226) : QColor(32, 33, 36));
        QList<Placed> words;
        for (int row = 0; row < 12; ++row) {
            const bool chinese = row % 2 == 1;
            QString word;
            while (word.isEmpty()) {
                const QString& candidate = unused.at(int(random.bounded(int(unused.size()))));
                if ((candidate.at(0).unicode() >= 0x2e80) == chinese)
                    word = candidate;
            }
            unused.removeOne(word);
            QFont font(
                chinese ? QStringLiteral("Noto Sans CJK SC") : QStringLiteral("DejaVu Sans"));
            font.setPixelSize(16);
            painter.setFont(font);
            painter.drawText(QPoint(200 + 60 * (row % 5), 120 + 70 * row), word);
            words.append({ word, chinese });
        }
        shown.append(words);
        screens.append(image);
    }
    // Both cores busy with other work while the screens flip.
    std::atomic<bool> spin { true };
    std::vector<std::thread> spinners;
    for (int i = 0; i < 2; ++i)
        spinners.emplace_back([&spin] {
            volatile std::uint64_t sink = 0;
            while (spin.load(std::memory_order_relaxed))
                for (int k = 0; k < 100000; ++k)
                    sink = sink + std::uint64_t(k);
        });
    ReaderCpu reader;
    QElapsedTimer clock;
    clock.start();
    const int ticks = kScreens * kFlipMs / 300;
    QList<qint32> frames;
    for (int tick = 1; tick <= ticks; ++tick) {
        while (clock.elapsed() < qint64(tick) * 300)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const int n = int(qint64(tick - 1) * 300 / kFlipMs);
        if (n < kScreens && frames.size() == n) {
            frames.append(tick);
            bench.feed->pictureTaken(
                tick, qint64(tick) * 300, pixelsOf(screens[n], screens[n].rect()));
        }
        reader.look(bench.feed->readerPid());
    }
    const TextFeed::Counts during = bench.feed->counts();
    spin = false;
    for (std::thread& spinner : spinners)
        spinner.join();
    const qint64 flippedMs = clock.elapsed();
    while (!bench.feed->waitUntilRead(std::chrono::milliseconds(250)))
        reader.look(bench.feed->readerPid());
    const qint64 caughtUpMs = clock.elapsed() - flippedMs;
    int storedAtItsFrame = 0;
    int english = 0, englishAll = 0, chinese = 0, chineseAll = 0;
    for (int n = 0; n < kScreens; ++n) {
        const std::optional<ScreenText> text
            = bench.store.textAt(FrameStore::frameDirectory, frames[n]);
        storedAtItsFrame += text && text->firstFrame == frames[n] ? 1 : 0;
        for (const Placed& placed : shown[n]) {
            const bool found = foundAt(bench.search, placed.word, frames[n]);
            (placed.chinese ? chineseAll : englishAll) += 1;
            (placed.chinese ? chinese : english) += found ? 1 : 0;
            if (!found)
                std::printf("coverage: screen %d missed %s\n", n + 1, qPrintable(placed.word));
        }
    }
    const TextFeed::Counts counts = bench.feed->counts();
    std::printf("coverage: %d screens flipped every %d ms, both cores busy: %d read while "
                "flipping, %d waited at most\n",
        kScreens, kFlipMs, during.reads, counts.mostWaiting);
    std::printf("coverage: caught up %.1f s after the flipping; reader CPU %.1f s\n",
        double(caughtUpMs) / 1000.0, reader.seconds());
    std::printf("coverage: %d of %d screens stored from the frame that showed them; words found "
                "there: english %d/%d, chinese %d/%d\n",
        storedAtItsFrame, kScreens, english, englishAll, chinese, chineseAll);
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(
            stderr, "usage: bench_text LUMETRA_BINARY [recall|session|video|coverage]...\n");
        return 2;
    }
    const QString lumetra = QString::fromLocal8Bit(argv[1]);
    const QStringList parts = argc > 2
        ? application.arguments().mid(2)
        : QStringList { QStringLiteral("recall"), QStringLiteral("session") };
    if (parts.contains(QStringLiteral("recall")))
        recall(lumetra);
    if (parts.contains(QStringLiteral("video")))
        video(lumetra,
            qEnvironmentVariableIntValue("VIDEO_SECONDS") > 0
                ? qEnvironmentVariableIntValue("VIDEO_SECONDS")
                : 60);
    if (parts.contains(QStringLiteral("coverage")))
        coverage(lumetra);
    if (parts.contains(QStringLiteral("session")))
        session(lumetra,
            qEnvironmentVariableIntValue("SESSION_SECONDS") > 0
                ? qEnvironmentVariableIntValue("SESSION_SECONDS")
                : 120);
    return 0;
}
