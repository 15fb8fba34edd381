/*
 * Builds a dialog that lists kept runs. The constructor turns each KeptRun into a row through
 * rowTexts, stores the run's name on the row's Date cell under kNameRole, and shows either the
 * list or the no-runs label. accept reads that stored name through selectedRun before closing,
 * then emits runChosen, so a listener gets the name only after the dialog has closed.
 */
#include "player/RunListDialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

enum Column { Date, Start, End, Length, Frames, ColumnCount };

constexpr int kNameRole = Qt::UserRole;

QString lengthText(qint64 milliseconds)
{
    // A negative length, as when lastMs is before firstMs, clamps to 0. For example, 3725000 ms
    // gives 3725 s, shown as 1:02:05; hours are neither padded nor capped at 24.
    const qint64 seconds = std::max<qint64>(0, milliseconds) / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

RunListDialog::RunListDialog(const std::vector<KeptRun>& runs, QWidget* parent)
    : QDialog(parent)
    , m_list(new QTreeWidget(this))
    , m_noRuns(new QLabel(kNoRunsText, this))
    , m_play(nullptr)
{
    setWindowTitle(QStringLiteral("以前的录像"));
    resize(480, 360);

    m_list->setObjectName(QStringLiteral("runList"));
    m_list->setColumnCount(ColumnCount);
    m_list->setHeaderLabels({ QStringLiteral("日期"), QStringLiteral("开始"),
        QStringLiteral("结束"), QStringLiteral("时长"), QStringLiteral("帧数") });
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows are collected first and added in one addTopLevelItems call, keeping the order of runs.
    QList<QTreeWidgetItem*> rows;
    rows.reserve(qsizetype(runs.size()));
    for (const KeptRun& run : runs) {
        auto* row = new QTreeWidgetItem(rowTexts(run));
        // The name is kept on the row rather than in a column, so selectedRun reads it back
        // whatever the texts show.
        row->setData(Date, kNameRole, run.name);
        for (const int column : { Length, Frames })
            row->setTextAlignment(column, Qt::AlignRight | Qt::AlignVCenter);
        rows.append(row);
    }
    m_list->addTopLevelItems(rows);
    for (int column = 0; column < ColumnCount; ++column)
        m_list->resizeColumnToContents(column);
    // The first row, if any, starts as current; with no rows the 播放 button is disabled and only
    // the label shows.
    if (!rows.isEmpty())
        m_list->setCurrentItem(rows.first());
    m_noRuns->setObjectName(QStringLiteral("noRuns"));

    auto* buttons = new QDialogButtonBox(this);
    m_play = buttons->addButton(QStringLiteral("播放"), QDialogButtonBox::AcceptRole);
    m_play->setObjectName(QStringLiteral("play"));
    m_play->setDefault(true);
    m_play->setEnabled(!rows.isEmpty());
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_noRuns);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    m_noRuns->setVisible(rows.isEmpty());
    m_list->setVisible(!rows.isEmpty());

    // Enter in the list reaches the dialog, whose default button is 播放.
    connect(buttons, &QDialogButtonBox::accepted, this, &RunListDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &RunListDialog::reject);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &RunListDialog::accept);
}

QString RunListDialog::selectedRun() const
{
    const QTreeWidgetItem* row = m_list->currentItem();
    // A current row that is not selected yields an empty name, which accept treats as no choice.
    return row && row->isSelected() ? row->data(Date, kNameRole).toString() : QString();
}

void RunListDialog::accept()
{
    const QString name = selectedRun();
    // Closing comes first and runChosen follows; an empty name closes the dialog without the
    // signal.
    QDialog::accept();
    if (!name.isEmpty())
        emit runChosen(name);
}

QStringList RunListDialog::rowTexts(const KeptRun& run)
{
    // Start and end come from epoch milliseconds as local date-times; the date column is taken
    // from the start alone.
    const QDateTime first = QDateTime::fromMSecsSinceEpoch(run.firstMs);
    const QDateTime last = QDateTime::fromMSecsSinceEpoch(run.lastMs);
    return { first.toString(QStringLiteral("yyyy-MM-dd")),
        first.toString(QStringLiteral("HH:mm:ss")), last.toString(QStringLiteral("HH:mm:ss")),
        lengthText(run.lastMs - run.firstMs), QString::number(run.frames) };
}
