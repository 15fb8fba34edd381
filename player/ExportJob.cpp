#include "player/ExportJob.h"

#include <QProgressDialog>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

// Often enough that the count runs smoothly, seldom enough to cost the event thread nothing.
constexpr int kProgressIntervalMs = 200;
// Before this much of the work, the time left would be a guess.
constexpr qint64 kFirstEstimateMs = 1000;

QString durationText(qint64 seconds)
{
    if (seconds < 60)
        return QStringLiteral("%1 秒").arg(seconds);
    return QStringLiteral("%1 分 %2 秒").arg(seconds / 60).arg(seconds % 60);
}

} // namespace

ExportJob::ExportJob(QWidget* window, FileSystem& files, const ExportSettings& settings)
    : QObject(window)
    , m_files(files)
    , m_settings(settings)
    , m_frames(settings.lastFrame - settings.firstFrame + 1)
    , m_dialog(new QProgressDialog(window))
    , m_timer(new QTimer(this))
{
    m_dialog->setObjectName(QStringLiteral("exportProgress"));
    m_dialog->setWindowTitle(QStringLiteral("导出视频"));
    m_dialog->setLabelText(progressText(0, m_frames, 0));
    m_dialog->setCancelButtonText(QStringLiteral("取消"));
    m_dialog->setRange(0, m_frames);
    m_dialog->setValue(0);
    // Shown at once and until the thread has ended, not on QProgressDialog's own schedule.
    m_dialog->setMinimumDuration(0);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setWindowModality(Qt::WindowModal);
    connect(m_dialog, &QProgressDialog::canceled, this, &ExportJob::cancel);
    connect(m_timer, &QTimer::timeout, this, &ExportJob::showProgress);
}

ExportJob::~ExportJob()
{
    if (m_thread) {
        m_stop.request_stop();
        disconnect(m_thread, nullptr, this, nullptr);
        m_thread->wait();
        delete m_thread;
    }
    delete m_dialog;
}

void ExportJob::start()
{
    m_clock.start();
    m_thread = QThread::create([this] {
        m_result = VideoExporter(m_files).run(
            m_settings,
            [this](
                qint32 framesDone) { m_framesDone.store(framesDone, std::memory_order_relaxed); },
            m_stop.get_token());
    });
    // The thread object lives on the event thread: its finished signal arrives here as an event.
    connect(m_thread, &QThread::finished, this, &ExportJob::end);
    m_thread->start();
    m_timer->start(kProgressIntervalMs);
    m_dialog->show();
}

void ExportJob::cancel() { m_stop.request_stop(); }

QProgressDialog* ExportJob::progressDialog() const { return m_dialog; }

QString ExportJob::progressText(qint32 framesDone, qint32 frames, qint64 elapsedMs)
{
    QString text = QStringLiteral("已处理 %1 / %2 帧").arg(framesDone).arg(frames);
    if (framesDone > 0 && elapsedMs >= kFirstEstimateMs) {
        const qint64 leftMs = elapsedMs * (frames - framesDone) / framesDone;
        text += QStringLiteral("\n剩余时间约 ") + durationText((leftMs + 999) / 1000);
    } else {
        text += QStringLiteral("\n正在估算剩余时间…");
    }
    return text;
}

void ExportJob::showProgress()
{
    if (!m_dialog || m_stop.stop_requested())
        return;
    const qint32 done = m_framesDone.load(std::memory_order_relaxed);
    m_dialog->setLabelText(progressText(done, m_frames, m_clock.elapsed()));
    m_dialog->setValue(done);
}

void ExportJob::end()
{
    m_timer->stop();
    if (m_dialog)
        m_dialog->hide();
    emit finished(m_result);
}
