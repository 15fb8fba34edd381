/*
 * Adds the "导出视频…" action (Ctrl+E) to the player window, where it also shows in the picture's
 * right-click menu. On trigger it pauses playback, refuses when the run has no frame to export,
 * and opens a file dialog over the player. A chosen file becomes ExportSettings for frames 1 to
 * frameLimit - 1, and an ExportJob parented to the player is started. The job's finished signal
 * clears m_job and puts up a warning box for any failure other than a cancel. While a job runs or
 * a dialog is open, m_job or the dialog child blocks a second export.
 */
#include "player/ExportMenu.h"

#include "app/AppState.h"
#include "export/VideoExporter.h"
#include "player/ExportFileDialog.h"
#include "player/ExportJob.h"
#include "player/PlayerWindow.h"

#include <QAction>
#include <QMessageBox>

ExportMenu::ExportMenu(PlayerWindow& player, AppState& state, FileSystem& files)
    : QObject(&player)
    , m_player(player)
    , m_state(state)
    , m_files(files)
    , m_action(new QAction(QStringLiteral("导出视频…"), &player))
{
    m_action->setObjectName(QStringLiteral("exportVideo"));
    m_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    player.addAction(m_action);
    // A right click on the picture shows the window's actions.
    player.setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_action, &QAction::triggered, this, &ExportMenu::exportVideo);
}

void ExportMenu::exportVideo()
{
    // One export at a time; the dialogs are modal, but the shortcut may come twice.
    if (m_job || m_player.findChild<ExportFileDialog*>())
        return;
    if (m_state.playing == 1)
        m_player.togglePlayback();
    // frameLimit - 1 is the last frame exported, so frameLimit 1 or less leaves nothing. For
    // example, frameLimit 2 exports frame 1 alone.
    if (m_state.frameLimit - 1 < 1) {
        tell(QStringLiteral("没有可导出的帧。"));
        return;
    }
    auto* dialog = new ExportFileDialog(&m_player);
    // The dialog is deleted once closed, so the findChild guard above blocks a new export only
    // while it is open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this,
        [this, dialog](const QString& path) { startExport(path, dialog->squeezeStill()); });
    dialog->open();
}

ExportJob* ExportMenu::job() const { return m_job; }

void ExportMenu::startExport(const QString& path, bool squeezeStill)
{
    ExportSettings settings;
    settings.outputPath = path;
    settings.runDirectory = m_player.runDirectory();
    settings.firstFrame = 1;
    settings.lastFrame = m_state.frameLimit - 1;
    // The dialog asks whether to squeeze still stretches, and the settings take the opposite as
    // keepStill.
    settings.keepStill = !squeezeStill;
    // m_job is a QPointer, so it reads null if the job is destroyed together with the player.
    m_job = new ExportJob(&m_player, m_files, settings);
    connect(m_job, &ExportJob::finished, this, &ExportMenu::showResult);
    m_job->start();
}

void ExportMenu::showResult(const ExportResult& result)
{
    // The job is deleted later rather than now, because this slot runs inside the job's own
    // finished emission.
    m_job->deleteLater();
    m_job = nullptr;
    const QString text = failureText(result);
    if (!text.isEmpty())
        tell(text);
}

QString ExportMenu::failureText(const ExportResult& result)
{
    // None and Cancelled break out to the empty text, so neither shows a box. Other failures embed
    // result.detail where the text has %1.
    switch (result.failure) {
    case ExportFailure::None:
    case ExportFailure::Cancelled:
        break;
    case ExportFailure::NoReadableFrame:
        return QStringLiteral("没有一帧可以读取，视频没有导出。");
    case ExportFailure::CannotCreate:
        return QStringLiteral("无法在所选的文件夹中写入视频（%1）。").arg(result.detail);
    case ExportFailure::DiskFull:
        return QStringLiteral("磁盘已满，视频没有导出。");
    case ExportFailure::CannotWrite:
        return QStringLiteral("写入视频时出错（%1），视频没有导出。").arg(result.detail);
    case ExportFailure::EncoderFailed:
        return QStringLiteral("视频编码失败（%1），视频没有导出。").arg(result.detail);
    }
    return {};
}

void ExportMenu::tell(const QString& text)
{
    // The box is window-modal and opened without blocking, and it deletes itself when closed.
    auto* box = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("导出视频"), text, QMessageBox::Ok, &m_player);
    box->setObjectName(QStringLiteral("exportMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
}
