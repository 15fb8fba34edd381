/*
 * Adds two actions to the player window's context menu. Listing runs opens a RunListDialog
 * parented to the player, and the run chosen there is turned into a folder through FrameStore and
 * shown. Returning to the current run shows FrameStore::frameDirectory. The player's runShown
 * signal keeps that return action enabled only while another folder shows.
 */
#include "player/RunsMenu.h"

#include "frames/FrameStore.h"
#include "index/RunCatalogue.h"
#include "player/PlayerWindow.h"
#include "player/RunListDialog.h"

#include <QAction>

RunsMenu::RunsMenu(PlayerWindow& player, RunCatalogue& runs)
    : QObject(&player)
    , m_player(player)
    , m_runs(runs)
    , m_listAction(new QAction(QStringLiteral("以前的录像…"), &player))
    , m_currentAction(new QAction(QStringLiteral("返回当前录像"), &player))
{
    auto* separator = new QAction(&player);
    separator->setSeparator(true);
    m_listAction->setObjectName(QStringLiteral("earlierRuns"));
    m_listAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_currentAction->setObjectName(QStringLiteral("currentRun"));
    player.addActions({ separator, m_listAction, m_currentAction });
    // A right click on the picture shows the window's actions.
    player.setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(m_listAction, &QAction::triggered, this, &RunsMenu::listRuns);
    connect(m_currentAction, &QAction::triggered, this, &RunsMenu::showCurrentRun);
    connect(&player, &PlayerWindow::runShown, this, &RunsMenu::followRunShown);
    // Called once directly, so the return action matches the folder already shown before any
    // runShown arrives.
    followRunShown(player.runDirectory());
}

void RunsMenu::listRuns()
{
    // One list at a time: the dialog is modal, but the shortcut may come twice.
    if (m_player.findChild<RunListDialog*>())
        return;
    auto* dialog = new RunListDialog(m_runs.keptRuns(), &m_player);
    // The dialog is deleted after it closes, after which findChild no longer finds it and a new
    // list can open.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &RunListDialog::runChosen, this,
        [this](const QString& name) { m_player.showRun(FrameStore::runDirectory(name)); });
    dialog->open();
}

void RunsMenu::showCurrentRun() { m_player.showRun(FrameStore::frameDirectory); }

void RunsMenu::followRunShown(const QString& runDirectory)
{
    m_currentAction->setEnabled(runDirectory != FrameStore::frameDirectory);
}
