/*
 * Builds the export's save dialog: Qt's own widget dialog with a single MP4 filter and a file name
 * proposed from the given time. A "squeeze still stretches" check box, checked by default, is
 * added below the dialog's rows. squeezeStill() reads that check box once the dialog has closed.
 */
#include "player/ExportFileDialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QStandardPaths>

ExportFileDialog::ExportFileDialog(QWidget* parent, const QDateTime& now)
    : QFileDialog(parent, QStringLiteral("导出视频"))
    , m_squeezeStill(new QCheckBox(QStringLiteral("压缩静止片段"), this))
{
    setObjectName(QStringLiteral("exportFileDialog"));
    // Only this widget dialog has a layout that the check box can be added to.
    setOption(QFileDialog::DontUseNativeDialog);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilter(QStringLiteral("MP4 视频 (*.mp4)"));
    // A name typed without a suffix gets .mp4 appended.
    setDefaultSuffix(QStringLiteral("mp4"));
    const QFileInfo proposed(defaultPath(now));
    setDirectory(proposed.absolutePath());
    // The folder and the name are set apart, so the dialog opens in the folder with the name
    // already filled in.
    selectFile(proposed.fileName());
    setWindowModality(Qt::WindowModal);

    m_squeezeStill->setObjectName(QStringLiteral("squeezeStill"));
    m_squeezeStill->setChecked(true);
    m_squeezeStill->setToolTip(QStringLiteral("画面静止时，每段在视频中最多保留一秒"));
    // Below the dialog's own rows, across all its columns.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(m_squeezeStill, grid->rowCount(), 0, 1, grid->columnCount());
}

bool ExportFileDialog::squeezeStill() const { return m_squeezeStill->isChecked(); }

QString ExportFileDialog::defaultPath(const QDateTime& now)
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // Falls back to the home folder when the Videos location is empty or is not an existing
    // folder.
    const QString folder
        = !videos.isEmpty() && QFileInfo(videos).isDir() ? videos : QDir::homePath();
    return QDir(folder).filePath(
        QStringLiteral("Lumetra-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss")) + ".mp4");
}
