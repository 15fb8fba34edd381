#include "recorder/RecordingHealth.h"

#include "platform/notify/Notifier.h"

namespace {

QString captureProblemText(ScreenCapture::Problem problem)
{
    switch (problem) {
    case ScreenCapture::Problem::NotYet:
        return QStringLiteral("屏幕共享还没有送来第一个画面，桌面也许正在询问要共享哪个屏幕。"
                              "画面到来之前，录像不占用帧号。");
    case ScreenCapture::Problem::SourceGone:
        return QStringLiteral("屏幕来源已断开，或屏幕共享已结束、已被撤销。录像继续计时，"
                              "每一格保留最后录到的画面；停止后重新开始录像可以再次共享屏幕。");
    case ScreenCapture::Problem::None:
    case ScreenCapture::Problem::Failed:
        break;
    }
    return QStringLiteral("截屏一再失败。录像继续计时，每一格保留最后录到的画面。");
}

} // namespace

RecordingHealth::RecordingHealth(Notifier& notifier)
    : m_notifier(notifier)
{
}

void RecordingHealth::start()
{
    m_capture = {};
    m_writing = {};
}

void RecordingHealth::tick(
    qint32 number, const ScreenCapture& capture, const RecordingFrames::Written& written)
{
    if (capture.kind == ScreenCapture::Kind::Nothing) {
        troubled(m_capture,
            capture.problem == ScreenCapture::Problem::NotYet ? kWaitingTicks : kTroubleTicks,
            QStringLiteral("录像取不到屏幕画面"), captureProblemText(capture.problem));
    } else {
        recovered(m_capture, QStringLiteral("录像又取得到屏幕画面了"), number);
    }

    // Writing is judged by the ticks that had a new picture to write (or could not hold one).
    const bool refused
        = written.pictureRefused || written.outcome == RecordingFrames::Written::Outcome::NoFile;
    if (refused) {
        troubled(m_writing, kTroubleTicks, QStringLiteral("录像写不进新画面"),
            written.belowReserve
                ? QStringLiteral("存放画面的磁盘剩余空间已到保留量（~/Ostrel）。新画面不再写入，"
                                 "每一格保留最后写入的画面；腾出空间后自动恢复。")
                : QStringLiteral("无法在 ~/Ostrel 中写入新的画面文件。每一格尽量保留最后写入的"
                                 "画面；原因见诊断日志。"));
    } else if (written.outcome == RecordingFrames::Written::Outcome::Frame
        && written.kind == FrameKind::NewPicture) {
        recovered(m_writing, QStringLiteral("录像又能写入新画面了"), number);
    }
}

void RecordingHealth::troubled(
    Episode& episode, int threshold, const QString& summary, const QString& body)
{
    if (++episode.ticks < threshold || episode.told)
        return;
    episode.told = true;
    m_notifier.notify(summary, body);
}

void RecordingHealth::recovered(Episode& episode, const QString& summary, qint32 number)
{
    if (episode.told)
        m_notifier.notify(summary, QStringLiteral("从第 %1 格起恢复正常。").arg(number));
    episode = {};
}
