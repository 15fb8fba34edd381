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

} // namespace

bool wanted(int argc, const char* const* argv)
{
    static constexpr std::string_view kLongOptions[]
        = { "export", "fps", "from", "to", "keep-still", "help", "help-all", "version" };
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "-h" || argument == "-?" || argument == "-v")
            return true;
        if (argument.size() <= 2 || !argument.starts_with("--"))
            continue;
        const std::string_view name = argument.substr(2, argument.find('=') - 2);
        if (std::find(std::begin(kLongOptions), std::end(kLongOptions), name)
            != std::end(kLongOptions))
            return true;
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

    if (!parser.parse(arguments))
        return complain(kWrongUsage, parser.errorText());
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(kDone);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    if (!parser.positionalArguments().isEmpty())
        return complain(kWrongUsage,
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    if (!parser.isSet(exportTo))
        return complain(
            kWrongUsage, QStringLiteral("--fps, --from, --to and --keep-still go with --export"));
    if (parser.value(exportTo).isEmpty())
        return complain(kWrongUsage, QStringLiteral("--export needs the name of a file"));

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
