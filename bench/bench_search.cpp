// What a search of the frames' text costs: a working week of one run (100,000 frames, 20,000
// stretches of 1 to 2 KB of English and Chinese text with their words' boxes, the words drawn
// with the long tail of real text's frequencies, a clock ticking in the first line), in the frame
// folder of a home of the benchmark's own (BenchHome): a temporary one, where the week is made
// anew at every run, or FOLDER, where it is made once and kept for the next runs.
//
//   bench_search [REPEATS [FOLDER]]    (11 repeats by default)
// prints a line per kind of query: its results, the median CPU ms of the process for the first
// page (100 results) and for the count of all, and beside them the floor: a page (100 rows) of the
// index's own MATCH for the query's first word, and how many rows it gave.

#include "frames/FrameStore.h"
#include "index/RunCatalogue.h"
#include "index/SqliteFrameIndex.h"
#include "index/SqliteTextSearch.h"
#include "index/TextGrams.h"
#include "index/TextWords.h"
#include "index/WordSpacing.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"

#include "BenchHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace {

constexpr int kFrames = 100'000;
constexpr int kStretches = 20'000;
constexpr int kLines = 24; // of a screen's text
constexpr int kPage = 100; // results of a first page, as the player asks for them (kPageSize)
constexpr int kTailWords = 20'000; // rarer words of each language, beyond the lists below

// Words of office and programming screens.
const char* const kEnglish
    = "the of and to in is for on with that this from by at as be are or it an file edit view "
      "window help tools insert format table data report meeting agenda project budget review "
      "draft final version update status schedule deadline client server request response error "
      "warning message notice settings options preferences account profile password login logout "
      "search filter sort export import print save open close new delete rename copy paste undo "
      "redo select all none cancel apply confirm submit send receive inbox outbox archive folder "
      "document spreadsheet presentation slide chart graph figure image picture video audio music "
      "calendar monday tuesday wednesday thursday friday saturday sunday january february march "
      "april may june july august september october november december today tomorrow yesterday "
      "morning afternoon evening quarterly annual monthly weekly daily revenue expense profit loss "
      "invoice payment order customer supplier product service price quantity total subtotal tax "
      "discount shipping delivery address phone email contact company department team manager "
      "engineer designer developer analyst director president function class struct return void "
      "const static public private protected virtual override template typename namespace include "
      "define ifdef endif while switch case break continue default try catch throw string vector "
      "list map set queue stack array pointer reference value index count size length width "
      "height color font style layout margin padding border button label input output dialog "
      "menu toolbar statusbar sidebar panel tab page section chapter paragraph sentence word "
      "character line column row cell range sheet workbook terminal console debug release build "
      "compile link test commit push pull merge branch checkout rebase clone fetch diff patch "
      "issue ticket bug feature sprint backlog kanban roadmap milestone estimate priority "
      "critical major minor trivial blocked done progress pending approved rejected closed "
      "welcome hello thanks regards best sincerely please attached below above following "
      "previous next first last more less other another every each some many few several";
// Two-character words of the same screens in Chinese.
const char* const kChinese
    = "文件 编辑 视图 窗口 帮助 工具 插入 格式 表格 数据 报告 会议 议程 项目 预算 审核 草稿 最终 "
      "版本 更新 状态 计划 期限 客户 服务 请求 响应 错误 警告 消息 通知 设置 选项 首选 账户 资料 "
      "密码 登录 注销 搜索 筛选 排序 导出 导入 打印 保存 打开 关闭 新建 删除 重命名 复制 粘贴 "
      "撤销 重做 选择 全部 取消 应用 确认 提交 发送 接收 收件 发件 归档 文件夹 文档 表单 演示 "
      "幻灯 图表 图形 图片 视频 音频 音乐 日历 星期 今天 明天 昨天 上午 下午 晚上 季度 年度 "
      "月度 每周 每日 收入 支出 利润 亏损 发票 付款 订单 顾客 供应 产品 价格 数量 合计 小计 "
      "税额 折扣 运输 配送 地址 电话 邮件 联系 公司 部门 团队 经理 工程 设计 开发 分析 主任 "
      "总裁 函数 类型 结构 返回 静态 公共 私有 保护 虚拟 模板 名称 空间 包含 定义 循环 分支 "
      "默认 尝试 捕获 字符 向量 列表 映射 集合 队列 堆栈 数组 指针 引用 数值 索引 计数 大小 "
      "长度 宽度 高度 颜色 字体 样式 布局 边距 边框 按钮 标签 输入 输出 对话 菜单 工具栏 侧栏 "
      "面板 页面 章节 段落 句子 词语 字符 行列 单元 范围 工作 终端 控制 调试 发布 构建 编译 "
      "链接 测试 推送 拉取 合并 克隆 获取 差异 补丁 问题 工单 缺陷 功能 冲刺 积压 看板 路线 "
      "里程 估计 优先 严重 主要 次要 阻塞 完成 进度 待定 批准 拒绝 欢迎 你好 谢谢 此致 敬礼 "
      "附件 以下 以上 如下 上一 下一 第一 最后 更多 更少 其他 每个 一些 许多 几个 蜻蜓 池塘 "
      "飞过 春天 夏天 秋天 冬天 北京 上海 广州 深圳 杭州 南京 成都 武汉 西安 重庆 天津 苏州 "
      "中国 世界 经济 社会 文化 教育 科学 技术 历史 地理 政治 法律 医疗 健康 体育 娱乐 旅游 "
      "天气 温度 湿度 风力 降雨 阴天 晴天 多云 雷雨 大雪 新闻 头条 评论 点赞 分享 收藏 关注";

double median(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double cpuMs()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

QStringList words(const char* list)
{
    return QString::fromUtf8(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Words by rank, drawn with Zipf's law (the r-th word about 1/(r + 2.7) as often as the first),
// as the words of real text are: the lists above, in about the order of how common they are, and
// a long tail of rarer ones made from them (English words with affixes and compounds, Chinese
// pairs of their characters), each of which is seldom seen.
class Vocabulary {
public:
    Vocabulary(QStringList ranked, const QStringList& tail, int tailSize)
        : m_words(std::move(ranked))
    {
        QSet<QString> seen(m_words.begin(), m_words.end());
        for (const QString& word : tail) {
            if (m_extra >= tailSize)
                break;
            if (!seen.contains(word)) {
                seen.insert(word);
                m_words.append(word);
                ++m_extra;
            }
        }
        double total = 0;
        for (qsizetype r = 0; r < m_words.size(); ++r) {
            total += 1.0 / (double(r) + 2.7);
            m_cumulative.push_back(total);
        }
        for (double& c : m_cumulative)
            c /= total;
    }
    const QString& draw(QRandomGenerator& random) const
    {
        const auto at
            = std::lower_bound(m_cumulative.begin(), m_cumulative.end(), random.generateDouble());
        return m_words[std::min<qsizetype>(at - m_cumulative.begin(), m_words.size() - 1)];
    }
    qsizetype size() const { return m_words.size(); }
    const QString& at(qsizetype rank) const { return m_words[rank]; }

private:
    QStringList m_words;
    std::vector<double> m_cumulative;
    int m_extra = 0;
};

QStringList englishTail(const QStringList& head, QRandomGenerator& random)
{
    QStringList tail;
    for (const QString& word : head)
        for (const char* suffix : { "s", "ed", "ing", "er", "ly" })
            tail.append(word + QLatin1String(suffix));
    for (const QString& word : head)
        for (const char* prefix : { "re", "un", "pre", "sub" })
            tail.append(QLatin1String(prefix) + word);
    for (int i = 0; i < 30'000; ++i)
        tail.append(
            head[random.bounded(int(head.size()))] + head[random.bounded(int(head.size()))]);
    std::shuffle(tail.begin(), tail.end(), std::mt19937(7));
    return tail;
}

QStringList chineseTail(const QStringList& head)
{
    QList<QChar> characters;
    for (const QString& word : head)
        for (const QChar c : word)
            if (!characters.contains(c))
                characters.append(c);
    QStringList tail;
    for (const QChar a : characters)
        for (const QChar b : characters)
            tail.append(QString(a) + b);
    std::shuffle(tail.begin(), tail.end(), std::mt19937(11));
    return tail;
}

// A line of a screen: English words with spaces, or Chinese words without.
QString makeLine(QRandomGenerator& random, const Vocabulary& english, const Vocabulary& chinese,
    int lineIndex, QList<TextWord>& lineWords)
{
    const bool isChinese = random.bounded(10) < 4;
    const Vocabulary& source = isChinese ? chinese : english;
    const int count = isChinese ? 6 + random.bounded(10) : 5 + random.bounded(8);
    QString line;
    for (int i = 0; i < count; ++i) {
        const QString& word = source.draw(random);
        if (!isChinese && !line.isEmpty())
            line += QLatin1Char(' ');
        line += random.bounded(8) == 0 ? word.toUpper() : word;
        lineWords.append({ word, QRect(20 + 70 * i, 20 + 38 * lineIndex, 64, 18), lineIndex });
    }
    return line;
}

struct Vocabularies {
    Vocabulary english;
    Vocabulary chinese;
};

Vocabularies vocabularies()
{
    QRandomGenerator random(7);
    const QStringList englishHead = words(kEnglish);
    const QStringList chineseHead = words(kChinese);
    return { Vocabulary(englishHead, englishTail(englishHead, random), kTailWords),
        Vocabulary(chineseHead, chineseTail(chineseHead), kTailWords) };
}

bool makeWeek(const QString& indexPath, FileSystem& files, const Vocabularies& vocabulary)
{
    {
        // The schema as the recorder makes it.
        SqliteFrameIndex index(files);
        const OpenIndex open(index);
        if (!index.isOpen())
            return false;
    }
    sqlite3* database = nullptr;
    if (sqlite3_open(QFile::encodeName(indexPath).constData(), &database) != SQLITE_OK)
        return false;
    sqlite3_exec(database, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* frame = nullptr;
    sqlite3_prepare_v2(database,
        "INSERT INTO frames(number, captured_ms, kind, file_inode, file_size, file_mtime_ns) "
        "VALUES(?1, ?2, 1, 1, 1, 1)",
        -1, &frame, nullptr);
    const qint64 startMs = 1'800'000'000'000;
    for (int n = 1; n <= kFrames; ++n) {
        sqlite3_bind_int(frame, 1, n);
        sqlite3_bind_int64(frame, 2, startMs + n * 300LL);
        sqlite3_step(frame);
        sqlite3_reset(frame);
    }
    sqlite3_finalize(frame);
    sqlite3_stmt* text = nullptr;
    sqlite3_prepare_v2(database,
        "INSERT INTO texts(first_frame, last_frame, captured_ms, content, words) "
        "VALUES(?1, ?2, ?3, ?4, ?5)",
        -1, &text, nullptr);
    QRandomGenerator random(2026);
    const Vocabulary& english = vocabulary.english;
    const Vocabulary& chinese = vocabulary.chinese;
    // A screen changes a few lines at a time, beside a clock (its first line) that ticks at each
    // stretch.
    QStringList lines;
    QList<QList<TextWord>> lineWords;
    for (int l = 0; l < kLines; ++l) {
        lineWords.append(QList<TextWord> {});
        lines.append(makeLine(random, english, chinese, l, lineWords.back()));
    }
    const int framesPerStretch = kFrames / kStretches;
    for (int s = 0; s < kStretches; ++s) {
        for (int changed = 0; changed < 6; ++changed) {
            const int l = 1 + random.bounded(kLines - 1);
            lineWords[l].clear();
            lines[l] = makeLine(random, english, chinese, l, lineWords[l]);
        }
        const int first = 1 + s * framesPerStretch;
        const qint64 capturedMs = startMs + first * 300LL;
        lines[0] = QStringLiteral("%1 clock").arg(capturedMs / 1000 % 86'400);
        lineWords[0] = { { lines[0], QRect(1800, 4, 100, 16), 0 } };
        QList<TextWord> all;
        for (const QList<TextWord>& line : lineWords)
            all += line;
        const QByteArray content = lines.join(QLatin1Char('\n')).toUtf8();
        const QByteArray boxes = TextWords::encode(all);
        sqlite3_bind_int(text, 1, first);
        if (s + 1 < kStretches)
            sqlite3_bind_int(text, 2, first + framesPerStretch - 1);
        else
            sqlite3_bind_null(text, 2);
        sqlite3_bind_int64(text, 3, capturedMs);
        sqlite3_bind_text(text, 4, content.constData(), int(content.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(text, 5, boxes.constData(), int(boxes.size()), SQLITE_TRANSIENT);
        sqlite3_step(text);
        sqlite3_reset(text);
    }
    sqlite3_finalize(text);
    // Their characters for short terms, as the recorder's writes give them: what that costs a
    // stretch, for the writes' share of it.
    const double before = cpuMs();
    const bool done = TextGrams::indexPending(database, -1) == SQLITE_OK
        && sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    std::printf(
        "characters for short terms: %.3f CPU ms a stretch\n", (cpuMs() - before) / kStretches);
    sqlite3_close(database);
    return done;
}

// A quoted phrase that a stretch of the week shows over `lines` lines: the last word of one line,
// the lines between whole and the first word of the last, joined as the lines join their words
// (WordSpacing); the first stretch from `from` on whose lines are all Chinese, or all English.
QString phraseOverLines(sqlite3* database, int from, int lines, int firstLine, bool chinese = false)
{
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(
        database, "SELECT content FROM texts WHERE id >= ?1 ORDER BY id", -1, &statement, nullptr);
    sqlite3_bind_int(statement, 1, from);
    QString phrase;
    while (phrase.isEmpty() && sqlite3_step(statement) == SQLITE_ROW) {
        const QStringList all
            = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)))
                  .split(QLatin1Char('\n'));
        const QStringList shown = all.mid(firstLine, lines);
        if (shown.size() < lines
            || std::any_of(shown.begin(), shown.end(), [&](const QString& line) {
                   return WordSpacing::isCjk(line.toUcs4().front()) != chinese;
               }))
            continue;
        // Chinese lines hold their words without a space: two characters of the ends, a word's
        // worth.
        const QString first = chinese ? shown.front().right(2) : shown.front().section(' ', -1);
        const QString last = chinese ? shown.back().left(2) : shown.back().section(' ', 0, 0);
        QStringList parts { first };
        parts += shown.mid(1, lines - 2);
        parts += last;
        phrase = '"' + parts.join(chinese ? QString() : QStringLiteral(" ")) + '"';
    }
    sqlite3_finalize(statement);
    return phrase;
}

} // namespace

int main(int argc, char** argv)
{
    const QCoreApplication application(argc, argv);
    const int repeats = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 11;
    const BenchHome home(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
    if (!home.isValid())
        return 2;
    QDir().mkpath(home.path() + QStringLiteral("/Ostrel"));
    PathMapping paths(home.path());
    LocalFileSystem files(paths);
    files.makeDirectory(FrameStore::indexDirectory);
    const QString indexPath = files.localPath(FrameStore::indexPath);
    const Vocabularies vocabulary = vocabularies();
    std::printf("words: %lld English, %lld Chinese\n",
        static_cast<long long>(vocabulary.english.size()),
        static_cast<long long>(vocabulary.chinese.size()));
    if (!QFile::exists(indexPath)) {
        std::printf("making a week of text in %s …\n", qPrintable(indexPath));
        if (!makeWeek(indexPath, files, vocabulary)) {
            std::fprintf(stderr, "bench_search: cannot make %s\n", qPrintable(indexPath));
            return 1;
        }
    }
    std::printf("index: %.1f MB\n", double(QFile(indexPath).size()) / 1e6);

    NoKeptRuns runs;
    SqliteTextSearch search(files, runs);
    // The floor: the trigram index alone, a page of its rows for the same word.
    sqlite3* floorDatabase = nullptr;
    sqlite3_open_v2(
        QFile::encodeName(indexPath).constData(), &floorDatabase, SQLITE_OPEN_READONLY, nullptr);
    // A phrase over four lines of a stretch, as the screen broke it: the last word of a line, the
    // two lines after it whole and the first word of the next, joined as the lines join words.
    const QByteArray acrossLines = phraseOverLines(floorDatabase, kStretches / 2, 4, 3).toUtf8();
    const QByteArray acrossLinesChinese
        = phraseOverLines(floorDatabase, kStretches / 2, 4, 3, true).toUtf8();
    // Words of the long tail, by rank.
    const QByteArray rareEnglish = vocabulary.english.at(5'000).toUtf8();
    const QByteArray rareChinese = vocabulary.chinese.at(5'000).toUtf8();
    const QByteArray rarerEnglish = vocabulary.english.at(15'000).toUtf8();
    const struct {
        const char* kind;
        const char* query;
    } queries[] = {
        { "1 character, Chinese, common", "文" },
        { "1 character, Chinese, rare", "蜻" },
        { "2 characters, Chinese, common", "文件" },
        { "2 characters, Chinese, rare", "蜻蜓" },
        { "1 letter", "q" },
        { "2 letters", "qu" },
        { "3 characters, Chinese", "工具栏" },
        { "a common word", "the" },
        { "a word", "quarterly" },
        { "a less common word", "sincerely" },
        { "a rare word (rank 5,000)", rareEnglish.constData() },
        { "a rarer word (rank 15,000)", rarerEnglish.constData() },
        { "a rare Chinese word", rareChinese.constData() },
        { "two words", "budget 会议" },
        { "two words, one short", "deadline 蜻" },
        { "a phrase", "\"review draft\"" },
        { "a phrase, Chinese", "\"文件编辑\"" },
        { "a phrase over 4 lines", acrossLines.constData() },
        { "the same, Chinese", acrossLinesChinese.constData() },
        { "nothing", "zebra" },
        { "1 character, in none", "龘" },
        { "2 letters, in none", "zq" },
    };
    std::printf("%-30s %8s %10s %10s %10s %10s\n", "query", "results", "page_ms", "count_ms",
        "floor_ms", "stretches");
    for (const auto& [kind, query] : queries) {
        std::vector<double> pageTimes;
        std::vector<double> countTimes;
        std::vector<double> floorTimes;
        qsizetype results = 0;
        int stretches = 0;
        const QString text = QString::fromUtf8(query);
        for (int i = 0; i < repeats; ++i) {
            double before = cpuMs();
            const TextSearchResult page = search.searchPage(text, nullptr, kPage);
            pageTimes.push_back(cpuMs() - before);
            before = cpuMs();
            results = search.count(text);
            countTimes.push_back(cpuMs() - before);
            // A page of the trigram index's rows for a word of three characters or more, the
            // first word's; for shorter ones the same of texts_short.
            const QStringList terms = SqliteTextSearch::terms(text);
            const bool isShort = terms.first().toUcs4().size() < 3;
            const QByteArray sql = isShort
                ? "SELECT rowid FROM texts_short WHERE texts_short MATCH ?1 LIMIT 100"
                : "SELECT rowid FROM texts_fts WHERE texts_fts MATCH ?1 ORDER BY rowid DESC "
                  "LIMIT 100";
            const QByteArray match = '"'
                + (isShort ? TextGrams::token(terms.first().toLower())
                           : QString(terms.first()).replace(QLatin1Char('"'), QString()).toUtf8())
                + '"';
            before = cpuMs();
            sqlite3_stmt* floor = nullptr;
            sqlite3_prepare_v2(floorDatabase, sql.constData(), -1, &floor, nullptr);
            sqlite3_bind_text(floor, 1, match.constData(), int(match.size()), SQLITE_STATIC);
            stretches = 0;
            while (sqlite3_step(floor) == SQLITE_ROW)
                ++stretches;
            sqlite3_finalize(floor);
            floorTimes.push_back(cpuMs() - before);
        }
        std::printf("%-30s %8lld %10.1f %10.1f %10.2f %10d   (%s)\n", kind,
            static_cast<long long>(results), median(pageTimes), median(countTimes),
            median(floorTimes), stretches, query);
    }
    sqlite3_close(floorDatabase);
    return 0;
}
