#pragma once

#include <QDateTime>
#include <QFileDialog>
#include <QString>

class QCheckBox;

// Where the export writes its video: Qt's own save dialog (the desktop's dialog takes no control of
// ours), proposing Lumetra-YYYYMMDD-HHMMSS.mp4 in the Videos folder, with the check box
// "压缩静止片段" (at most a second of video per still stretch), on by default.
class ExportFileDialog : public QFileDialog {
    Q_OBJECT

public:
    explicit ExportFileDialog(QWidget* parent, const QDateTime& now = QDateTime::currentDateTime());

    bool squeezeStill() const;

    // In the user's Videos folder (~/Videos unless the desktop names another), or in the home
    // folder when there is none.
    static QString defaultPath(const QDateTime& now);

private:
    QCheckBox* m_squeezeStill;
};
