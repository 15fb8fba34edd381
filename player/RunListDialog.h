#pragma once

#include "index/RunCatalogue.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <vector>

class QLabel;
class QPushButton;
class QTreeWidget;

// "以前的录像": the kept runs as the catalogue gives them (newest first), a row each with its
// date, start, end, length and frames, the first one selected. Enter, a double click or "播放"
// chooses the selected run.
class RunListDialog : public QDialog {
    Q_OBJECT

public:
    RunListDialog(const std::vector<KeptRun>& runs, QWidget* parent);

    // The name of the selected run; empty when the list is empty.
    QString selectedRun() const;
    void accept() override;

    // A row's texts: 日期 (yyyy-MM-dd), 开始 and 结束 (HH:mm:ss, local time), 时长 (h:mm:ss) and
    // 帧数.
    static QStringList rowTexts(const KeptRun& run);
    static inline const QString kNoRunsText = QStringLiteral("没有以前的录像。");

signals:
    // After the dialog has closed.
    void runChosen(const QString& name);

private:
    QTreeWidget* m_list;
    QLabel* m_noRuns;
    QPushButton* m_play;
};
