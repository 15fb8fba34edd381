#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class RecorderWindow;
class RunningProgram;
struct AppState;

// The program's icon in the desktop's tray (Qt's QSystemTrayIcon: StatusNotifierItem over D-Bus
// where a panel hosts those, XEmbed elsewhere), beside the windows, which it leaves as they are:
// its picture says whether the program records, is paused by a locked screen or is idle, its
// tooltip says so with the frames of this run, and its menu reaches the recorder's and the
// player's handlers without their windows.
//
// It wakes for nothing while nothing changes: the recorder tells it when recording starts or
// stops or the player opens or closes (RecorderWindow::stateChanged), the lock watcher calls
// setPausedByLock, and only while recording does a coarse clock bring the tooltip's count of
// frames up to date, every kCountRefreshMs.
class TrayIcon : public QObject {
    Q_OBJECT

public:
    enum class Look { Idle, Recording, PausedByLock };
    Q_ENUM(Look)

    static constexpr int kCountRefreshMs = 5000;

    // Texts of the menu.
    static inline const QString kStartText = QStringLiteral("开始录像");
    static inline const QString kStopText = QStringLiteral("停止录像");

    TrayIcon(AppState& state, RecorderWindow& recorder, RunningProgram& program,
        QObject* parent = nullptr);
    ~TrayIcon() override;

    // Puts the icon in the tray (made where the desktop has one: TrayHost).
    void show();

    // While the screen is locked, recording holds its last picture: the icon says so.
    void setPausedByLock(bool paused);

    Look look() const { return m_look; }
    // What the tooltip says now.
    QString toolTip() const;
    QMenu* menu() const { return m_menu; }
    QSystemTrayIcon& icon() const { return *m_icon; }
    QAction* recordAction() const { return m_recordAction; }
    QAction* autostartAction() const { return m_autostartAction; }

    // Where "删除最近…" goes: after "以前的录像…", before the program's own items.
    void addForgetMenu(QMenu* forgetMenu);

    // The menu's handlers; public so that tests can drive them.
    // "开始录像"/"停止录像": the recorder's toggleRecording, as 按钮1; nothing while the player
    // is open (RunningProgram::toggleRecording).
    void toggleRecording();
    // "播放": the recorder's openPlayer, as 按钮2; an open player comes to the front.
    void openPlayer();
    // "搜索文字…": the player, with its search field open (its Ctrl+F).
    void searchText();
    // "以前的录像…": the player, with its list of the kept runs (its Ctrl+O).
    void listEarlierRuns();
    // "登录时启动": writes or removes the autostart entry; where that fails, the item shows what
    // is so and the desktop is told why.
    void setAutostart(bool wanted);
    // "退出": ends the program as a signal does.
    void quit();

    // Brings picture, tooltip and menu up to what the program does now.
    void follow();

private:
    // What the player is opened for from the tray.
    enum class PlayerUse { Play, Search, EarlierRuns };
    void usePlayer(PlayerUse use);
    void usePlayerNow(PlayerUse use);
    void updateToolTip();

    AppState& m_state;
    RecorderWindow& m_recorder;
    RunningProgram& m_program;
    QSystemTrayIcon* m_icon;
    QMenu* m_menu;
    QAction* m_recordAction;
    QAction* m_playAction;
    QAction* m_searchAction;
    QAction* m_runsAction;
    // The place of "删除最近…": it goes before this separator.
    QAction* m_programSeparator;
    QAction* m_autostartAction;
    QAction* m_quitAction;
    QTimer* m_countClock;
    Look m_look = Look::Idle;
    bool m_pausedByLock = false;
    QString m_toolTip;
    // A use asked for while the player was still to be opened.
    bool m_useWaiting = false;
    PlayerUse m_waitingUse = PlayerUse::Play;
};
