/*
 * Turns the program's arguments into one command-line action and its exit status. run removes Qt's
 * own options and parses the rest with QCommandLineParser. It then checks for --autostart,
 * --forget, --index, --runs, --search and finally --export in that order, and each branch rejects
 * options that do not go with it before calling the helper that does the work. The helpers reach
 * the frames, the run catalogue, the text index and the finder only through the PlatformServices
 * they are given; lists go to standard output, while progress, failures and the outcome of
 * --forget go to standard error. recorderLock tells --runs and --forget whether a running recorder
 * owns the frame folder, and wanted shares qtOption with the parser's filter so both agree on
 * which arguments belong to Qt.
 */
#include "app/CommandLine.h"

#include "export/VideoExporter.h"
#include "frames/FrameStore.h"
#include "index/EarlierRuns.h"
#include "index/RunCatalogue.h"
#include "index/SqliteTextSearch.h"
#include "index/SqliteTextStore.h"
#include "platform/PlatformServices.h"
#include "platform/files/FileFinder.h"
#include "platform/files/InstanceLock.h"
#include "platform/session/AutostartEntry.h"
#include "recorder/RecentForgetting.h"
#include "text/ReadTextSetting.h"
#include "text/ReaderProcess.h"
#include "text/TextBackfill.h"
#include "text/TextReaderMain.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

namespace CommandLine {

namespace {

    // The folder of the kept earlier runs as messages and the help name it, a subfolder of
    // kFrameFolder; it only ever appears in text, never as a path that is opened.
    const QString kKeptRunsFolder = kFrameFolder + QStringLiteral("/以前的录像");

    // Tells the message as one line on standard error and hands the status back, so a caller can
    // end with return complain(status, message).
    int complain(int status, const QString& message)
    {
        tell(message);
        return status;
    }

    // A whole number from minimum to maximum, or nothing.
    std::optional<qint32> wholeNumber(const QString& text, qint32 minimum, qint32 maximum)
    {
        // toInt fails on text that is not an integer or does not fit; both cases, and a value
        // outside the range, give nothing. With minimum 1, "0" gives nothing and "7" gives 7.
        bool ok = false;
        const qint32 value = text.toInt(&ok);
        if (!ok || value < minimum || value > maximum)
            return std::nullopt;
        return value;
    }

    // A name from the command line in a message of one line: control characters shown as '?'.
    QString printable(QString text)
    {
        // Keeps the message on one line whatever the user typed: "a\tb" is told as "a?b".
        for (QChar& c : text)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                c = QLatin1Char('?');
        return text;
    }

    // The folder of a run as the user knows it: the current run's, or a kept run's.
    QString folderText(const QString& keptRunName)
    {
        // An empty name stands for the current run, so the message names kFrameFolder; "x" gives
        // kKeptRunsFolder + "/x".
        return keptRunName.isEmpty() ? kFrameFolder
                                     : kKeptRunsFolder + QLatin1Char('/') + keptRunName;
    }

    // Whether name is one of the kept runs, exactly as --runs lists it.
    bool isKeptRun(RunCatalogue& runs, const QString& name)
    {
        // A name not shaped like a kept run's name is refused before the catalogue is asked for
        // its list.
        if (!FrameStore::isKeptRunName(name))
            return false;
        const std::vector<KeptRun> kept = runs.keptRuns();
        return std::any_of(
            kept.begin(), kept.end(), [&](const KeptRun& run) { return run.name == name; });
    }

    // Megabytes of 10^6 bytes, one decimal, as df -H and the log of deleted runs count them.
    QString megabytes(std::int64_t bytes) { return QString::number(double(bytes) / 1e6, 'f', 1); }

    // Milliseconds since the epoch shown in the local time zone, the format the help promises for
    // --runs and --search.
    QString localTime(qint64 ms)
    {
        return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }

    // --runs: the kept runs, newest first, a line each of tab-separated fields (name, start, end,
    // frames, MB), then a line starting with '#' that tells their total and what is allowed, so a
    // script skips it with grep -v '^#'.
    int listKeptRuns(const PlatformServices& platform, InstanceLock& recorderLock)
    {
        // An interrupted keeping is finished, and the limits applied, before the list is made:
        // what it shows is what the next start of the recorder finds. Beside a recorder, which
        // does that itself (and spares the runs it has just kept), the list only reads.
        if (recorderLock.take() != InstanceLock::Outcome::Held) {
            // The lock is given back at once, so a recorder started meanwhile is not kept out;
            // only the clean-up of earlier runs is done here, and the list waits until it is idle.
            recorderLock.release();
            platform.earlierRuns.startUp();
            platform.earlierRuns.waitUntilIdle();
        }
        const std::vector<KeptRun> runs = platform.runs.keptRuns();
        QString text;
        std::int64_t totalBytes = 0;
        for (const KeptRun& run : runs) {
            // One line per run: name, start, end, frames and MB joined by tabs, so a script can
            // split on '\t'.
            text += QStringList { run.name, localTime(run.firstMs), localTime(run.lastMs),
                QString::number(run.frames), megabytes(run.bytes) }
                        .join(QLatin1Char('\t'))
                + QLatin1Char('\n');
            // The total feeds the '#' line; 1,234,567 bytes are shown as "1.2" MB by megabytes.
            totalBytes += run.bytes;
        }
        const HistoryLimits limits = platform.runs.limits();
        // One run gives "1 kept run", any other count "N kept runs"; keepDays 0 adds ": no limit"
        // inside the parentheses.
        text += QStringLiteral("# %1 kept run%2, %3 MB of %4 MB allowed (max-use-percent=%5, "
                               "keep-days=%6%7)\n")
                    .arg(runs.size())
                    .arg(runs.size() == 1 ? QString() : QStringLiteral("s"))
                    .arg(megabytes(totalBytes), megabytes(platform.runs.allowedBytes()))
                    .arg(limits.maxUsePercent)
                    .arg(limits.keepDays)
                    .arg(limits.keepDays == 0 ? QStringLiteral(": no limit") : QString());
        // What the limits deleted, so that a run that is gone is not a mystery.
        for (const DeletedRun& run : platform.runs.deletedRuns())
            text += QStringLiteral("# deleted %1 at %2 (%3 frames, %4 MB): %5\n")
                        .arg(run.name, localTime(run.deletedMs))
                        .arg(run.frames)
                        .arg(megabytes(run.bytes), run.reason());
        // Converted to the local 8-bit encoding, as the terminal expects, and written in one
        // piece.
        std::fputs(text.toLocal8Bit().constData(), stdout);
        return kDone;
    }

    // A line of the screen's text on one line of output: tabs and control characters as spaces.
    QString oneLine(QString text)
    {
        // Spaces rather than '?' so a tab in a window title or a line of text cannot add a field
        // to the tab-separated output.
        for (QChar& c : text)
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                c = QLatin1Char(' ');
        return text;
    }

    // --index: reads, one picture after another, what has no text yet; a line on the terminal
    // says how many pictures are left.
    int readUnreadText(const PlatformServices& platform)
    {
        // Checked first, so nothing is opened or started when reading text is switched off.
        if (!readTextEnabled())
            return complain(kWrongUsage,
                QStringLiteral("reading text is off ([search] read-text=false in "
                               "~/.config/lumetra/lumetra.conf)"));
        SqliteTextStore store(platform.files);
        // The process's index serves nothing else while the text is read.
        TextBackfill backfill({ store, platform.files, platform.finder, platform.decoder,
            platform.runs, platform.index });
        // The reader is given this same executable's path and the read-text option as its program
        // and argument.
        ReaderProcess reader(
            QCoreApplication::applicationFilePath(), { QString::fromLatin1(kReadTextOption) });
        int read = 0;
        int failures = 0;
        // Loops until the backfill has no step left; remaining is printed after '\r', so the count
        // overwrites itself on one terminal line.
        while (const std::optional<TextBackfill::Step> step = backfill.next()) {
            std::fprintf(stderr,
                "\rreading the text of frames recorded without it: %d pictures left ",
                step->remaining);
            std::fflush(stderr);
            // A success resets the count of failures; only three failures in a row stop the run,
            // so a single picture the reader cannot handle does not end it.
            if (backfill.read(*step, reader)) {
                ++read;
                failures = 0;
            } else if (++failures == 3) {
                // Ends the progress line before the error so the error starts on a line of its
                // own.
                std::fputs("\n", stderr);
                return complain(kExportFailed,
                    QStringLiteral("the text reader gives no answer (are its networks in "
                                   "/usr/share/lumetra/ocr-models?)"));
            }
        }
        // Stretches that an older version wrote get what finds their short terms quickly.
        store.indexShortTerms(FrameStore::frameDirectory);
        // Each kept run's directory is indexed in the same way as the current run's.
        for (const KeptRun& run : platform.runs.keptRuns())
            store.indexShortTerms(FrameStore::runDirectory(run.name));
        platform.finder.release();
        // The leading newline closes the progress line when at least one picture was read.
        std::fprintf(
            stderr, "%severy frame has its text (%d pictures read)\n", read > 0 ? "\n" : "", read);
        return kDone;
    }

    // --search: a line each for the stretches of frames whose text matches (adjacent ones that
    // show the matching line merged), newest first; fields separated by tabs (run, first frame,
    // last frame, capture time, the line of text, the program and the title of the window that had
    // the keyboard, empty where not known), or with json one object a line.
    int searchText(const PlatformServices& platform, const QString& query, bool allRuns,
        const QString& runName, bool json)
    {
        // With allRuns false, only runName is searched; run has already checked that it names a
        // kept run.
        const TextSearchResult result = platform.search.search(query, allRuns, runName);
        // The warning goes to standard error and does not change the exit status; the hits found
        // are still listed.
        if (result.rebuilding)
            complain(kDone,
                QStringLiteral("the text index of some runs is being rebuilt; results may be "
                               "incomplete"));
        QByteArray out;
        for (const TextHit& hit : result.hits) {
            // The current run has an empty name in a hit; it is shown as "current", the word the
            // help promises.
            const QString run = hit.run.isEmpty() ? QStringLiteral("current") : hit.run;
            if (json) {
                QJsonArray boxes;
                // Each box becomes [x, y, width, height], the order the help for --json names.
                for (const QRect& box : hit.boxes)
                    boxes.append(QJsonArray { box.x(), box.y(), box.width(), box.height() });
                // Compact JSON puts each object on one line, so a reader can take the output one
                // line at a time.
                out += QJsonDocument(
                    QJsonObject { { QStringLiteral("run"), run },
                        { QStringLiteral("first"), hit.firstFrame },
                        { QStringLiteral("last"), hit.lastFrame },
                        { QStringLiteral("captured"), localTime(hit.capturedMs) },
                        { QStringLiteral("line"), hit.line }, { QStringLiteral("boxes"), boxes },
                        { QStringLiteral("app"), hit.app },
                        { QStringLiteral("window"), hit.windowTitle } })
                           .toJson(QJsonDocument::Compact);
            } else {
                out += QStringList { oneLine(run), QString::number(hit.firstFrame),
                    QString::number(hit.lastFrame), localTime(hit.capturedMs), oneLine(hit.line),
                    oneLine(hit.app), oneLine(hit.windowTitle) }
                           .join(QLatin1Char('\t'))
                           .toUtf8();
            }
            // Both forms end each hit with '\n', and the whole output is written as UTF-8 bytes in
            // one fwrite.
            out += '\n';
        }
        std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
        // No hits gives kNothingFound, so a script can test for a match with the exit status
        // alone.
        return result.hits.isEmpty() ? kNothingFound : kDone;
    }

    // A duration as --forget takes it: a whole number and its unit, s, m, h or d (30s, 15m, 2h,
    // 1d), at most kMaxForgetDays; nothing for anything else.
    constexpr qint64 kMaxForgetDays = 3650;
    std::optional<qint64> durationMs(const QString& text)
    {
        // Built once and reused; one to seven digits and one unit letter, with the surrounding
        // blanks trimmed off before matching.
        static const QRegularExpression pattern(
            QStringLiteral("^(\\d{1,7})([smhd])$"), QRegularExpression::CaseInsensitiveOption);
        const QRegularExpressionMatch match = pattern.match(text.trimmed());
        if (!match.hasMatch())
            return std::nullopt;
        const qint64 count = match.captured(1).toLongLong();
        // Lower-cased so "2H" means the same as "2h".
        const QChar unit = match.captured(2).at(0).toLower();
        const qint64 unitMs = unit == QLatin1Char('s') ? 1000
            : unit == QLatin1Char('m')                 ? 60'000
            : unit == QLatin1Char('h')                 ? 3'600'000
                                                       : 86'400'000;
        // "2h" gives 2 × 3,600,000 = 7,200,000 ms. The cap is 3650 × 86,400,000 = 315,360,000,000
        // ms, and seven digits of days stay far inside qint64, so the product cannot overflow
        // before it is checked.
        const qint64 duration = count * unitMs;
        // "0s" matches the pattern but is refused here, as is anything beyond the cap.
        if (count <= 0 || duration > kMaxForgetDays * 86'400'000)
            return std::nullopt;
        return duration;
    }

    // --forget: what was recorded in the last duration, forgotten (RecentForgetting). Never beside
    // a recorder, which writes the same frames and index: it takes the recorder's lock, and where
    // a recorder holds it, asks that recorder, which forgets between two of its ticks, and waits.
    int forgetRecent(const PlatformServices& platform, InstanceLock& recorderLock,
        const AskRecorderToForget& askRecorder, qint64 duration)
    {
        // Held means another process holds the lock, so the work is handed to that recorder
        // instead of touching its frames.
        if (recorderLock.take() == InstanceLock::Outcome::Held) {
            // Without a way to ask, the answer counts as no answer at all.
            const std::optional<bool> done
                = askRecorder ? askRecorder(duration) : std::optional<bool>();
            if (!done)
                return complain(kExportFailed,
                    QStringLiteral("the recorder running on %1 does not answer: nothing was "
                                   "forgotten")
                        .arg(kFrameFolder));
            if (!*done)
                return complain(kExportFailed,
                    QStringLiteral("the recorder running on %1 could not forget everything (its "
                                   "log says why)")
                        .arg(kFrameFolder));
            tell(QStringLiteral("the recorder running on %1 forgot the last %2")
                     .arg(kFrameFolder, RecentForgetting::durationText(duration)));
            return kDone;
        }
        // Everything captured since now minus the duration is forgotten: for 15m the cutoff is now
        // − 900,000 ms.
        const RecentForgetting::Outcome outcome = RecentForgetting(platform).forgetSince(
            QDateTime::currentMSecsSinceEpoch() - duration);
        // The lock is released only after the forgetting, so no recorder can start on the folder
        // while frames are being rewritten.
        recorderLock.release();
        if (!outcome.succeeded)
            return complain(kExportFailed,
                QStringLiteral("some frames or their text could not be forgotten (run with "
                               "QT_LOGGING_RULES=\"lumetra.*=true\" to see why)"));
        tell(QStringLiteral("forgot %1 frames of the last %2 in %3 run%4")
                 .arg(outcome.frames)
                 .arg(RecentForgetting::durationText(duration))
                 .arg(outcome.runs)
                 .arg(outcome.runs == 1 ? QString() : QStringLiteral("s")));
        return kDone;
    }

    // Turns a failed export into the one line that is told; None, and any value not listed, gives
    // an empty string.
    QString describe(
        const ExportResult& result, const ExportSettings& settings, const QString& folder)
    {
        switch (result.failure) {
        case ExportFailure::None:
            break;
        case ExportFailure::Cancelled:
            return QStringLiteral("the export was cancelled");
        case ExportFailure::NoReadableFrame:
            // Names the requested range and the folder as the user knows it, so the user can see
            // which frames were tried.
            return QStringLiteral("none of frames %1 to %2 in %3 could be read")
                .arg(settings.firstFrame)
                .arg(settings.lastFrame)
                .arg(folder);
        case ExportFailure::CannotCreate:
        case ExportFailure::DiskFull:
        case ExportFailure::CannotWrite:
            return QStringLiteral("cannot write %1: %2").arg(settings.outputPath, result.detail);
        case ExportFailure::EncoderFailed:
            return QStringLiteral("the video encoder failed: %1").arg(result.detail);
        }
        return {};
    }

    // What an argument is to Qt: QApplication takes its own options off the line before the
    // recorder sees it, some with the next argument as their value.
    enum class QtOption { None, Whole, WithNextValue };

    // Decides whether one argument is a Qt option and whether it takes the next argument as its
    // value.
    QtOption qtOption(std::string_view argument)
    {
        // kWithValue holds the Qt options that take a value and kAlone those that take none.
        static constexpr std::string_view kWithValue[]
            = { "platform", "platformpluginpath", "platformtheme", "plugin", "display", "geometry",
                  "qwindowgeometry", "qwindowicon", "icon", "qwindowtitle", "title", "name",
                  "style", "stylesheet", "session", "fontengine", "visual", "qmljsdebugger" };
        static constexpr std::string_view kAlone[]
            = { "reverse", "nograb", "dograb", "sync", "widgetcount", "testability" };
        // Qt takes them with one dash or two.
        if (argument.starts_with("--"))
            argument.remove_prefix(2);
        else if (argument.starts_with('-'))
            argument.remove_prefix(1);
        else
            return QtOption::None;
        // Only the part before '=' is compared: "-style=fusion" is name "style" with its value
        // inline, so Whole; "-style" alone takes the next argument.
        const auto equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        if (std::find(std::begin(kWithValue), std::end(kWithValue), name) != std::end(kWithValue))
            return equals == std::string_view::npos ? QtOption::WithNextValue : QtOption::Whole;
        // An option from kAlone given with '=' is not Qt's, so it stays for the parser, which
        // reports it as unknown.
        if (equals == std::string_view::npos
            && std::find(std::begin(kAlone), std::end(kAlone), name) != std::end(kAlone))
            return QtOption::Whole;
        return QtOption::None;
    }

    // The arguments without Qt's own options: on the command line, with no window, they change
    // nothing, and the parser would take them for unknown ones.
    QStringList withoutQtOptions(const QStringList& arguments)
    {
        // The program's name is kept first, where QCommandLineParser expects it.
        QStringList kept = arguments.mid(0, 1);
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            // Qt's option names are ASCII, so comparing the local 8-bit form is enough.
            const QByteArray argument = arguments.at(i).toLocal8Bit();
            switch (qtOption(std::string_view(argument.constData(), argument.size()))) {
            case QtOption::None:
                kept.append(arguments.at(i));
                break;
            case QtOption::WithNextValue:
                // The value that follows is skipped too; if nothing follows, the loop simply ends.
                ++i;
                break;
            case QtOption::Whole:
                break;
            }
        }
        return kept;
    }

} // namespace

// qPrintable converts to the local 8-bit encoding; the whole line goes out in one fputs.
void tell(const QString& message)
{
    std::fputs(qPrintable(QStringLiteral("lumetra: ") + message + QLatin1Char('\n')), stderr);
}

// Works on the raw argv strings with the same test as withoutQtOptions.
bool wanted(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        // The first argument that is not Qt's settles it: {"prog","-style","fusion"} gives false,
        // and {"prog","-style","fusion","--runs"} gives true.
        switch (qtOption(argv[i])) {
        case QtOption::None:
            return true;
        case QtOption::WithNextValue:
            // The value is skipped even if it looks like an option, so in
            // {"prog","-style","--runs"} "--runs" is taken as the style and the answer is false.
            ++i;
            break;
        case QtOption::Whole:
            break;
        }
    }
    return false;
}

int run(const QStringList& arguments, const PlatformServices& platform, InstanceLock& recorderLock,
    const AskRecorderToForget& askRecorderToForget)
{
    // The name and version are what showVersion prints.
    QCoreApplication::setApplicationName(QStringLiteral("lumetra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMETRA_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lumetra屏幕录像, a time-lapse screen recorder. Without options it starts the recorder; "
        "with --export it writes the recording in ~/Ostrel (with --run, an earlier run kept in "
        "~/Ostrel/以前的录像) as an H.264 MP4 video and exits; --runs lists the earlier runs "
        "kept; --search lists the stretches of frames whose text matches. None needs a display."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption exportTo(QStringLiteral("export"),
        QStringLiteral("Write the frames to <file> as a video, then exit."),
        QStringLiteral("file"));
    const QCommandLineOption fps(QStringLiteral("fps"),
        QStringLiteral("Frames per second of the video, 1 to %1 (default %2: a second of video "
                       "is 9 s of the day).")
            .arg(ExportSettings::kMaxFramesPerSecond)
            .arg(ExportSettings::kDefaultFramesPerSecond),
        QStringLiteral("n"));
    const QCommandLineOption from(QStringLiteral("from"),
        QStringLiteral("The first frame to export (default 1)."), QStringLiteral("a"));
    const QCommandLineOption to(QStringLiteral("to"),
        QStringLiteral("The last frame to export (default the last frame)."), QStringLiteral("b"));
    const QCommandLineOption keepStill(QStringLiteral("keep-still"),
        QStringLiteral("Keep every frame of a still screen (by default a still stretch makes at "
                       "most one second of video)."));
    const QCommandLineOption run(QStringLiteral("run"),
        QStringLiteral("With --export: the earlier run <name> (as --runs lists it), not the "
                       "current one; with --search: that run alone."),
        QStringLiteral("name"));
    const QCommandLineOption runs(QStringLiteral("runs"),
        QStringLiteral("List the earlier runs kept in %1, newest first, then exit. A line each, "
                       "fields separated by tabs: name, start, end (yyyy-MM-dd HH:mm:ss), frames, "
                       "MB; a last line starting with # tells their number, their MB and the MB "
                       "allowed.")
            .arg(kKeptRunsFolder));
    const QCommandLineOption search(QStringLiteral("search"),
        QStringLiteral("List the stretches of frames whose text (as read on the screen) has every "
                       "word of <text>, \"quoted words\" as a phrase (also across a line break), "
                       "letters without regard to case, Chinese by characters; a line that stays "
                       "while the rest of the screen changes is one stretch; newest first, the "
                       "current run first, then the kept runs; then exit. A line each, fields "
                       "separated by tabs: run "
                       "(\"current\" or its name), first frame, last frame, capture time "
                       "(yyyy-MM-dd HH:mm:ss), the line of text, the program and the title of the "
                       "window that had the keyboard (empty where not known). A word app:NAME "
                       "is as --app NAME. Exit status 1 when nothing is found."),
        QStringLiteral("text"));
    const QCommandLineOption json(QStringLiteral("json"),
        QStringLiteral("With --search: a JSON object a line, keys run, first, last, captured, "
                       "line, boxes (where the words found are in the frame: [x, y, width, "
                       "height] each), app and window."));
    const QCommandLineOption app(QStringLiteral("app"),
        QStringLiteral("With --search: only where a window of the program <name> had the keyboard "
                       "(a part of its name, e.g. firefox, without regard to case; known on X11 "
                       "only)."),
        QStringLiteral("name"));
    const QCommandLineOption index(QStringLiteral("index"),
        QStringLiteral("Read the text of every frame recorded without it (the reader was busy or "
                       "missing, frames of an older version, the kept runs; newest first), which "
                       "the recorder does not read on its own, and complete the search's tables "
                       "of text indexed by an older version, then exit; the progress on "
                       "standard error."));
    const QCommandLineOption autostart(QStringLiteral("autostart"),
        QStringLiteral("on: start the recorder at login (writes %1); off: no longer (removes "
                       "it); then exit. Off unless asked for.")
            .arg(AutostartEntry::path()),
        QStringLiteral("on|off"));
    const QCommandLineOption forget(QStringLiteral("forget"),
        QStringLiteral("Forget what was recorded in the last <duration> (30s, 15m, 2h, 1d): its "
                       "frames, in the current run and the kept runs it reaches, become copies of "
                       "the frame before it, and their text is deleted from the index; exported "
                       "videos are not touched; then exit. Beside a recorder running on %1, that "
                       "recorder does it between two of its ticks.")
            .arg(kFrameFolder),
        QStringLiteral("duration"));
    // The names compared as strings further down ("runs", "search", "run", "json", "app") must
    // stay the same as the names given here.
    parser.addOptions({ exportTo, fps, from, to, keepStill, run, runs, search, json, app, index,
        autostart, forget });

    // parse reports an error by returning false instead of exiting, so an unknown option is told
    // as one line with kWrongUsage.
    if (!parser.parse(withoutQtOptions(arguments)))
        return complain(kWrongUsage, parser.errorText());
    // Only process() prints the help with Qt's own options; it exits.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(QStringList { arguments.first(), QStringLiteral("--help-all") });
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(kDone);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    // A bare word such as "runs" without dashes lands here.
    if (!parser.positionalArguments().isEmpty())
        return complain(kWrongUsage,
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    if (parser.isSet(autostart)) {
        // optionNames counts each occurrence, so "--autostart on --autostart off" is refused in
        // the same way as "--autostart on --runs".
        if (parser.optionNames().size() != 1)
            return complain(kWrongUsage, QStringLiteral("--autostart takes no other option"));
        const QString value = parser.value(autostart);
        if (value != QLatin1String("on") && value != QLatin1String("off"))
            return complain(kWrongUsage,
                QStringLiteral("--autostart takes on or off, not '%1'").arg(printable(value)));
        if (!AutostartEntry::set(value == QLatin1String("on")))
            return complain(kAutostartFailed,
                QStringLiteral("cannot %1 the autostart entry: %2")
                    .arg(value == QLatin1String("on") ? QStringLiteral("write")
                                                      : QStringLiteral("remove"),
                        AutostartEntry::lastError()));
        return kDone;
    }
    if (parser.isSet(forget)) {
        if (parser.optionNames().size() != 1)
            return complain(kWrongUsage, QStringLiteral("--forget takes no other option"));
        // The raw value is shown through printable so a control character cannot break the
        // one-line message.
        const std::optional<qint64> duration = durationMs(parser.value(forget));
        if (!duration)
            return complain(kWrongUsage,
                QStringLiteral("--forget takes a duration such as 30s, 15m, 2h or 1d (at most "
                               "%1d), not '%2'")
                    .arg(kMaxForgetDays)
                    .arg(printable(parser.value(forget))));
        return forgetRecent(platform, recorderLock, askRecorderToForget, *duration);
    }
    if (parser.isSet(index)) {
        if (parser.optionNames().size() != 1)
            return complain(kWrongUsage, QStringLiteral("--index takes no other option"));
        return readUnreadText(platform);
    }
    // Unlike the checks above, any number of --runs is accepted; only other options are refused.
    if (parser.isSet(runs)) {
        const QStringList names = parser.optionNames();
        if (std::any_of(names.begin(), names.end(),
                [](const QString& name) { return name != QLatin1String("runs"); }))
            return complain(kWrongUsage, QStringLiteral("--runs takes no other option"));
        return listKeptRuns(platform, recorderLock);
    }
    if (parser.isSet(search)) {
        const QStringList names = parser.optionNames();
        if (std::any_of(names.begin(), names.end(), [](const QString& name) {
                return name != QLatin1String("search") && name != QLatin1String("run")
                    && name != QLatin1String("json") && name != QLatin1String("app");
            }))
            return complain(
                kWrongUsage, QStringLiteral("--search takes only --run, --json and --app"));
        QString query = parser.value(search);
        // The program filter is added to the query as one more term, so a name with a space or a
        // quote would break into other terms and is refused.
        if (parser.isSet(app)) {
            const QString name = parser.value(app).trimmed();
            if (name.isEmpty() || name.contains(QLatin1Char(' '))
                || name.contains(QLatin1Char('"')))
                return complain(kWrongUsage, QStringLiteral("--app takes a program's name"));
            query += QLatin1Char(' ') + SqliteTextSearch::kAppPrefix + name;
        }
        // A query made only of blanks or quote marks leaves no term and is refused before any
        // search.
        if (SqliteTextSearch::terms(query).isEmpty())
            return complain(kWrongUsage, QStringLiteral("--search needs a word to look for"));
        const QString runName = parser.value(run);
        if (parser.isSet(run) && !isKeptRun(platform.runs, runName))
            return complain(kWrongUsage,
                QStringLiteral("no earlier run is kept as '%1': lumetra --runs lists them")
                    .arg(printable(runName)));
        // Without --run every run is searched; with it, only the named kept run.
        return searchText(platform, query, !parser.isSet(run), runName, parser.isSet(json));
    }
    // Reached only without --search, where --json and --app have no meaning.
    if (parser.isSet(json) || parser.isSet(app))
        return complain(kWrongUsage,
            QStringLiteral("--%1 goes with --search")
                .arg(parser.isSet(json) ? QStringLiteral("json") : QStringLiteral("app")));
    // The branches above returned, so nothing but export options can remain; without --export they
    // are a wrong use.
    if (!parser.isSet(exportTo)) {
        // A lone "--" names no option at all.
        if (parser.optionNames().isEmpty())
            return complain(kWrongUsage, QStringLiteral("no option before '--'"));
        return complain(kWrongUsage,
            QStringLiteral("--run, --fps, --from, --to and --keep-still go with --export"));
    }
    // "--export=" with an empty value is refused before any frame is probed.
    if (parser.value(exportTo).isEmpty())
        return complain(kWrongUsage, QStringLiteral("--export needs the name of a file"));
    // The muxer goes back to put the index at the front of the file, which a pipe cannot do.
    if (parser.value(exportTo) == QLatin1String("-"))
        return complain(kWrongUsage,
            QStringLiteral("cannot write the video to standard output: --export needs the name "
                           "of a file (./- for a file named -)"));

    // Empty for the current run.
    const QString runName = parser.value(run);
    // The run is checked before any frame is probed, so a mistyped name fails with kWrongUsage
    // rather than "no frames".
    if (parser.isSet(run) && !isKeptRun(platform.runs, runName))
        return complain(kWrongUsage,
            QStringLiteral("no earlier run is kept as '%1': lumetra --runs lists them")
                .arg(printable(runName)));
    const QString folder = folderText(runName);

    ExportSettings settings;
    // A relative name is made absolute against the current directory, so the messages and the
    // exporter see the full path.
    settings.outputPath = QFileInfo(parser.value(exportTo)).absoluteFilePath();
    settings.runDirectory = FrameStore::runDirectory(runName);
    settings.keepStill = parser.isSet(keepStill);
    if (parser.isSet(fps)) {
        // The range is checked here; without --fps, framesPerSecond keeps its default from
        // ExportSettings.
        const auto value = wholeNumber(parser.value(fps), 1, ExportSettings::kMaxFramesPerSecond);
        if (!value)
            return complain(kWrongUsage,
                QStringLiteral("--fps takes a whole number from 1 to %1, not '%2'")
                    .arg(ExportSettings::kMaxFramesPerSecond)
                    .arg(parser.value(fps)));
        settings.framesPerSecond = *value;
    }

    // The probe returns one past the last frame: a limit of 101 gives lastFrame 100, and a limit
    // of 1 or less gives no frames to export.
    const qint32 lastFrame
        = FrameStore::probeFrameLimit(platform.finder, settings.runDirectory) - 1;
    // The finder is only needed for the probe and is released before the long export.
    platform.finder.release();
    if (lastFrame < 1)
        return complain(kExportFailed, QStringLiteral("no frames to export in %1").arg(folder));
    settings.firstFrame = 1;
    settings.lastFrame = lastFrame;
    // --from and --to are checked against the same range, 1 to lastFrame, each writing into its
    // own settings field; one that is not given keeps 1 or lastFrame.
    for (const auto& [option, frame] :
        { std::pair { &from, &settings.firstFrame }, std::pair { &to, &settings.lastFrame } }) {
        if (!parser.isSet(*option))
            continue;
        const auto value = wholeNumber(parser.value(*option), 1, lastFrame);
        if (!value)
            return complain(kWrongUsage,
                QStringLiteral("--%1 takes a frame number from 1 to %2, the last frame, not '%3'")
                    .arg(option->names().first())
                    .arg(lastFrame)
                    .arg(parser.value(*option)));
        *frame = *value;
    }
    // Each bound is valid on its own, but "--from 5 --to 3" is still refused here.
    if (settings.firstFrame > settings.lastFrame)
        return complain(kWrongUsage,
            QStringLiteral("--from %1 comes after --to %2")
                .arg(settings.firstFrame)
                .arg(settings.lastFrame));

    // The limits of the history leave a kept run alone while it is exported.
    const std::unique_ptr<RunUse> inUse = platform.runs.useRun(settings.runDirectory);
    // inUse lives until the return, so the run stays protected for the whole export.
    const ExportResult result = VideoExporter(platform.files).run(settings);
    // Any failure, including a cancelled export, is told through describe with kExportFailed.
    if (!result.succeeded())
        return complain(kExportFailed, describe(result, settings, folder));
    return kDone;
}

} // namespace CommandLine
