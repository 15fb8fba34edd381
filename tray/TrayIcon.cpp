/*
 * Keeps the tray icon's picture, tooltip and menu in line with AppState, the recorder and the lock
 * flag, all through follow(), which runs at construction, whenever the menu is about to show, on
 * the recorder's stateChanged and from setPausedByLock. Menu items hand their work to
 * RunningProgram or RecorderWindow. The player's items act on an open player at once; otherwise
 * they note the wanted use and queue the player's opening, and follow finishes that use once the
 * recorder reports the player open. While recording, a timer refreshes the tooltip, which reaches
 * the icon only when its text changes.
 */
#include "tray/TrayIcon.h"

#include "app/AppState.h"
#include "app/RunningProgram.h"
#include "platform/session/AutostartEntry.h"
#include "player/PlayerWindow.h"
#include "recorder/RecorderWindow.h"
#include "tray/TrayPictures.h"

#include <QAction>
#include <QMenu>
#include <QSignalBlocker>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

const QString kProgramName = QStringLiteral("Lumetra屏幕录像");

// The player's own actions that the tray reaches (their object names there).
const QString kPlayerSearchAction = QStringLiteral("searchText");
const QString kPlayerRunsAction = QStringLiteral("earlierRuns");

} // namespace

TrayIcon::TrayIcon(
    AppState& state, RecorderWindow& recorder, RunningProgram& program, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_recorder(recorder)
    , m_program(program)
    , m_icon(new QSystemTrayIcon(this))
    , m_menu(new QMenu)
    , m_recordAction(m_menu->addAction(kStartText))
    , m_playAction(m_menu->addAction(QStringLiteral("播放")))
    , m_searchAction(m_menu->addAction(QStringLiteral("搜索文字…")))
    , m_runsAction(m_menu->addAction(QStringLiteral("以前的录像…")))
    , m_programSeparator(m_menu->addSeparator())
    , m_autostartAction(m_menu->addAction(QStringLiteral("登录时启动")))
    , m_quitAction(m_menu->addAction(QStringLiteral("退出")))
    , m_countClock(new QTimer(this))
{
    // Fixed object names let the actions be found by name, as usePlayerNow finds the player's own
    // actions.
    m_recordAction->setObjectName(QStringLiteral("trayRecord"));
    m_playAction->setObjectName(QStringLiteral("trayPlay"));
    m_searchAction->setObjectName(QStringLiteral("traySearch"));
    m_runsAction->setObjectName(QStringLiteral("trayEarlierRuns"));
    m_autostartAction->setObjectName(QStringLiteral("trayAutostart"));
    m_quitAction->setObjectName(QStringLiteral("trayQuit"));
    m_autostartAction->setCheckable(true);
    // The check mark is read from the entry itself, and follow reads it again each time the menu
    // opens, so a change made outside the program shows too.
    m_autostartAction->setChecked(AutostartEntry::present());
    // Whole-second accuracy is enough for a count refreshed every kCountRefreshMs.
    m_countClock->setTimerType(Qt::VeryCoarseTimer);
    m_countClock->setInterval(kCountRefreshMs);
    m_icon->setContextMenu(m_menu);

    connect(m_recordAction, &QAction::triggered, this, &TrayIcon::toggleRecording);
    connect(m_playAction, &QAction::triggered, this, &TrayIcon::openPlayer);
    connect(m_searchAction, &QAction::triggered, this, &TrayIcon::searchText);
    connect(m_runsAction, &QAction::triggered, this, &TrayIcon::listEarlierRuns);
    // toggled fires on any change of the check mark, including ones made in code, which is why
    // follow and setAutostart block signals when they set it.
    connect(m_autostartAction, &QAction::toggled, this, &TrayIcon::setAutostart);
    connect(m_quitAction, &QAction::triggered, this, &TrayIcon::quit);
    connect(m_menu, &QMenu::aboutToShow, this, &TrayIcon::follow);
    connect(m_countClock, &QTimer::timeout, this, &TrayIcon::updateToolTip);
    connect(&m_recorder, &RecorderWindow::stateChanged, this, &TrayIcon::follow);
    // A click on the icon (where the panel does not open the menu for it) shows the windows.
    connect(
        m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger)
                m_program.bringToFront();
        });
    // m_look already starts as Idle, but the icon is still null here, so this first call sets a
    // picture anyway.
    follow();
}

// The menu has no parent widget (a tray's menu is a window of its own).
TrayIcon::~TrayIcon() { delete m_menu; }

void TrayIcon::show() { m_icon->show(); }

void TrayIcon::setPausedByLock(bool paused)
{
    m_pausedByLock = paused;
    follow();
}

QString TrayIcon::toolTip() const
{
    const QString frames = QStringLiteral("本次 %1 帧").arg(m_state.shotNumber);
    switch (m_look) {
    case Look::Recording:
        return kProgramName + QStringLiteral("：正在录像，") + frames;
    case Look::PausedByLock:
        return kProgramName + QStringLiteral("：屏幕已锁定，录像暂停，") + frames;
    case Look::Idle:
        break;
    }
    // When idle, the frame count appears only if this run has taken frames.
    return kProgramName + QStringLiteral("：未在录像")
        + (m_state.shotNumber > 0 ? QStringLiteral("，") + frames : QString());
}

void TrayIcon::addForgetMenu(QMenu* forgetMenu)
{
    // Inserting before the separator puts the submenu after the player's items and before the
    // autostart and quit items.
    m_menu->insertMenu(m_programSeparator, forgetMenu);
}

void TrayIcon::toggleRecording() { m_program.toggleRecording(); }

void TrayIcon::openPlayer() { usePlayer(PlayerUse::Play); }

void TrayIcon::searchText() { usePlayer(PlayerUse::Search); }

void TrayIcon::listEarlierRuns() { usePlayer(PlayerUse::EarlierRuns); }

void TrayIcon::setAutostart(bool wanted)
{
    // On failure the item goes back to what is really so; the blocker keeps that setChecked from
    // emitting toggled and calling this method again.
    if (!AutostartEntry::set(wanted)) {
        const QSignalBlocker programmatic(m_autostartAction);
        m_autostartAction->setChecked(AutostartEntry::present());
        m_icon->showMessage(QStringLiteral("登录时启动未能设定"), AutostartEntry::lastError(),
            QSystemTrayIcon::Warning);
    }
}

void TrayIcon::quit()
{
    // After the menu's event has been answered: ending runs the nested loops of the player out.
    QMetaObject::invokeMethod(&m_program, &RunningProgram::end, Qt::QueuedConnection);
}

void TrayIcon::follow()
{
    // Only a value of exactly 1 counts as recording.
    const bool recording = m_state.recording == 1;
    const Look look = !recording ? Look::Idle
        : m_pausedByLock         ? Look::PausedByLock
                                 : Look::Recording;
    // Drawing a picture renders six pixmaps, so it is redone only when the look changes or no
    // picture has been set yet.
    if (look != m_look || m_icon->icon().isNull()) {
        m_look = look;
        switch (look) {
        case Look::Idle:
            m_icon->setIcon(TrayPictures::idle());
            break;
        case Look::Recording:
            m_icon->setIcon(TrayPictures::recording());
            break;
        case Look::PausedByLock:
            m_icon->setIcon(TrayPictures::pausedByLock());
            break;
        }
    }
    m_recordAction->setText(recording ? kStopText : kStartText);
    // The recording item is greyed out while the player is open.
    m_recordAction->setEnabled(!m_recorder.openedPlayer());
    {
        const QSignalBlocker programmatic(m_autostartAction);
        m_autostartAction->setChecked(AutostartEntry::present());
    }
    // The clock is started or stopped only on a change, so a running clock is not restarted on
    // every follow.
    if (recording != m_countClock->isActive()) {
        if (recording)
            m_countClock->start();
        else
            m_countClock->stop();
    }
    updateToolTip();
    // The player has opened for a use asked from the tray: it runs inside the player's loop.
    if (m_useWaiting && m_recorder.openedPlayer()) {
        m_useWaiting = false;
        QMetaObject::invokeMethod(
            this, [this, use = m_waitingUse] { usePlayerNow(use); }, Qt::QueuedConnection);
    }
}

void TrayIcon::usePlayer(PlayerUse use)
{
    if (m_recorder.openedPlayer()) {
        usePlayerNow(use);
        return;
    }
    // If a use is already waiting, the open is already queued: the newer use replaces the older
    // one without a second open. For example, searchText then listEarlierRuns before the player
    // opens gives one open and then the list of runs.
    const bool opening = m_useWaiting;
    m_useWaiting = true;
    m_waitingUse = use;
    // Opened after the menu's event has been answered: openPlayer returns only when the player
    // closes.
    if (!opening)
        QMetaObject::invokeMethod(&m_recorder, &RecorderWindow::openPlayer, Qt::QueuedConnection);
}

void TrayIcon::usePlayerNow(PlayerUse use)
{
    PlayerWindow* player = m_recorder.openedPlayer();
    if (!player)
        return;
    m_program.bringToFront();
    // Play maps to no action: bringing the player to the front is all it needs.
    const QString actionName = use == PlayerUse::Search ? kPlayerSearchAction
        : use == PlayerUse::EarlierRuns                 ? kPlayerRunsAction
                                                        : QString();
    if (actionName.isEmpty())
        return;
    // If the player has no action of that name, nothing happens.
    if (auto* action = player->findChild<QAction*>(actionName))
        action->trigger();
}

void TrayIcon::updateToolTip()
{
    const QString text = toolTip();
    // Skips resetting the tooltip when a timer tick finds the same count.
    if (text == m_toolTip)
        return;
    m_toolTip = text;
    m_icon->setToolTip(text);
}
