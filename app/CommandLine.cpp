#include "app/CommandLine.h"

#include "export/VideoExporter.h"
#include "frames/FrameStore.h"
#include "platform/PlatformServices.h"
#include "platform/files/FileFinder.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>

namespace CommandLine {

namespace {

    const QString kFrameFolder = QStringLiteral("~/Ostrel");

    int complain(int status, const QString& message)
    {
        std::fputs(qPrintable(QStringLiteral("lumetra: ") + message + QLatin1Char('\n')), stderr);
        return status;
    }

    // A whole number from minimum to maximum, or nothing.
    std::optional<qint32> wholeNumber(const QString& text, qint32 minimum, qint32 maximum)
    {
        bool ok = false;
        const qint32 value = text.toInt(&ok);
        if (!ok || value < minimum || value > maximum)
            return std::nullopt;
        return value;
    }

    QString describe(const ExportResult& result, const ExportSettings& settings)
    {
        switch (result.failure) {
        case ExportFailure::None:
            break;
        case ExportFailure::Cancelled:
            return QStringLiteral("the export was cancelled");
        case ExportFailure::NoReadableFrame:
            return QStringLiteral("none of frames %1 to %2 in %3 could be read")
                .arg(settings.firstFrame)
                .arg(settings.lastFrame)
                .arg(kFrameFolder);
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

    QtOption qtOption(std::string_view argument)
    {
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
        const auto equals = argument.find('=');
        const std::string_view name = argument.substr(0, equals);
        if (std::find(std::begin(kWithValue), std::end(kWithValue), name) != std::end(kWithValue))
            return equals == std::string_view::npos ? QtOption::WithNextValue : QtOption::Whole;
        if (equals == std::string_view::npos
            && std::find(std::begin(kAlone), std::end(kAlone), name) != std::end(kAlone))
            return QtOption::Whole;
        return QtOption::None;
    }

    // The arguments without Qt's own options: on the command line, with no window, they change
    // nothing, and the parser would take them for unknown ones.
    QStringList withoutQtOptions(const QStringList& arguments)
    {
        QStringList kept = arguments.mid(0, 1);
        for (qsizetype i = 1; i < arguments.size(); ++i) {
            const QByteArray argument = arguments.at(i).toLocal8Bit();
            switch (qtOption(std::string_view(argument.constData(), argument.size()))) {
            case QtOption::None:
                kept.append(arguments.at(i));
                break;
            case QtOption::WithNextValue:
                ++i;
                break;
            case QtOption::Whole:
                break;
            }
        }
        return kept;
    }

} // namespace

bool wanted(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        switch (qtOption(argv[i])) {
        case QtOption::None:
            return true;
        case QtOption::WithNextValue:
            ++i;
            break;
        case QtOption::Whole:
            break;
        }
    }
    return false;
}

int run(const QStringList& arguments, const PlatformServices& platform)
{
    QCoreApplication::setApplicationName(QStringLiteral("lumetra"));
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMETRA_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Lumetra屏幕录像, a time-lapse screen recorder. Without options it starts the recorder; "
        "with --export it writes the recording in ~/Ostrel as an H.264 MP4 video and exits, "
        "with no display needed."));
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
    parser.addOptions({ exportTo, fps, from, to, keepStill });

    if (!parser.parse(withoutQtOptions(arguments)))
        return complain(kWrongUsage, parser.errorText());
    // Only process() prints the help with Qt's own options; it exits.
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(QStringList { arguments.first(), QStringLiteral("--help-all") });
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(kDone);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return complain(kWrongUsage,
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    if (!parser.isSet(exportTo)) {
        // A lone "--" names no option at all.
        if (parser.optionNames().isEmpty())
            return complain(kWrongUsage, QStringLiteral("no option before '--'"));
        return complain(
            kWrongUsage, QStringLiteral("--fps, --from, --to and --keep-still go with --export"));
    }
    if (parser.value(exportTo).isEmpty())
        return complain(kWrongUsage, QStringLiteral("--export needs the name of a file"));
    // The muxer goes back to put the index at the front of the file, which a pipe cannot do.
    if (parser.value(exportTo) == QLatin1String("-"))
        return complain(kWrongUsage,
            QStringLiteral("cannot write the video to standard output: --export needs the name "
                           "of a file (./- for a file named -)"));

    ExportSettings settings;
    settings.outputPath = QFileInfo(parser.value(exportTo)).absoluteFilePath();
    settings.keepStill = parser.isSet(keepStill);
    if (parser.isSet(fps)) {
        const auto value = wholeNumber(parser.value(fps), 1, ExportSettings::kMaxFramesPerSecond);
        if (!value)
            return complain(kWrongUsage,
                QStringLiteral("--fps takes a whole number from 1 to %1, not '%2'")
                    .arg(ExportSettings::kMaxFramesPerSecond)
                    .arg(parser.value(fps)));
        settings.framesPerSecond = *value;
    }

    const qint32 lastFrame = FrameStore::probeFrameLimit(platform.finder) - 1;
    platform.finder.release();
    if (lastFrame < 1)
        return complain(
            kExportFailed, QStringLiteral("no frames to export in %1").arg(kFrameFolder));
    settings.firstFrame = 1;
    settings.lastFrame = lastFrame;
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
    if (settings.firstFrame > settings.lastFrame)
        return complain(kWrongUsage,
            QStringLiteral("--from %1 comes after --to %2")
                .arg(settings.firstFrame)
                .arg(settings.lastFrame));

    const ExportResult result = VideoExporter(platform.files).run(settings);
    if (!result.succeeded())
        return complain(kExportFailed, describe(result, settings));
    return kDone;
}

} // namespace CommandLine
