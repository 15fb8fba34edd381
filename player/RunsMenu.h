#pragma once

#include <QObject>

class PlayerWindow;
class QAction;
class RunCatalogue;

// The earlier runs in the player's context menu: "以前的录像…" (Ctrl+O) lists the kept runs in a
// dialog of their own and plays the one chosen; "返回当前录像", enabled while a kept run shows,
// plays the current run again.
class RunsMenu : public QObject {
    Q_OBJECT

public:
    RunsMenu(PlayerWindow& player, RunCatalogue& runs);

    QAction* listAction() const { return m_listAction; }
    QAction* currentAction() const { return m_currentAction; }
    // The actions' handlers.
    void listRuns();
    void showCurrentRun();

private:
    void followRunShown(const QString& runDirectory);

    PlayerWindow& m_player;
    RunCatalogue& m_runs;
    QAction* m_listAction;
    QAction* m_currentAction;
};
