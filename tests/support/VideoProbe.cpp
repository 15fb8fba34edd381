#include "VideoProbe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

namespace {

QByteArray runTool(const QString& program, const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::SeparateChannels);
    tool.start(program, arguments);
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0) {
        qWarning().noquote() << program << "failed:" << tool.readAllStandardError();
        return {};
    }
    return tool.readAllStandardOutput();
}

} // namespace

VideoInfo probeVideo(const QString& path)
{
    const QByteArray json = runTool(QStringLiteral("ffprobe"),
        { "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_streams", "-show_format",
            "-of", "json", path });
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QJsonArray streams = root.value("streams").toArray();
    VideoInfo info;
    if (streams.size() != 1)
        return info;
    const QJsonObject stream = streams.first().toObject();
    info.valid = true;
    info.codec = stream.value("codec_name").toString();
    info.profile = stream.value("profile").toString();
    info.pixelFormat = stream.value("pix_fmt").toString();
    info.colorRange = stream.value("color_range").toString();
    info.colorSpace = stream.value("color_space").toString();
    info.frameRate = stream.value("r_frame_rate").toString();
    info.size = QSize(stream.value("width").toInt(), stream.value("height").toInt());
    info.frames = stream.value("nb_read_frames").toString().toInt();
    info.durationSeconds = root.value("format").toObject().value("duration").toString().toDouble();
    return info;
}

QList<QImage> videoFrames(const QString& path, const QList<int>& numbers)
{
    QTemporaryDir folder;
    QStringList picks;
    for (const int number : numbers)
        picks << QStringLiteral("eq(n\\,%1)").arg(number);
    runTool(QStringLiteral("ffmpeg"),
        { "-v", "error", "-nostdin", "-i", path, "-vf", "select=" + picks.join('+'), "-fps_mode",
            "passthrough", "-pix_fmt", "rgb24", folder.filePath("f%d.png") });
    // ffmpeg writes the picked frames in the order of the video, numbered from 1.
    QList<int> sorted = numbers;
    std::sort(sorted.begin(), sorted.end());
    QList<QImage> frames;
    for (const int number : numbers) {
        const auto at = std::find(sorted.cbegin(), sorted.cend(), number) - sorted.cbegin();
        frames << QImage(folder.filePath(QStringLiteral("f%1.png").arg(at + 1)));
    }
    return frames;
}

QStringList topLevelBoxes(const QString& path)
{
    QFile file(path);
    QStringList boxes;
    if (!file.open(QIODevice::ReadOnly))
        return boxes;
    qint64 at = 0;
    while (at + 8 <= file.size()) {
        file.seek(at);
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            break;
        const auto byte = [&](int i) { return quint64(quint8(header[i])); };
        quint64 size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (size == 1 && header.size() == 16) { // a 64-bit size follows the type
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = size << 8 | byte(i);
        } else if (size == 0) { // to the end of the file
            size = quint64(file.size() - at);
        }
        boxes << QString::fromLatin1(header.mid(4, 4));
        if (size < 8)
            break;
        at += qint64(size);
    }
    return boxes;
}
