#pragma once

#include <QDateTime>
#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QWidget;

// "删除最近…": a submenu of 5 分钟, 15 分钟, 1 小时 and 今天 that forgets what was recorded in that
// time, once the user has said yes in a message box. The player puts it in its context menu; the
// tray's menu may take it too. What forgets is given: the player's forgetting while it shows, the
// recorder's handler (RecorderWindow::forgetRecent) while recording.
class ForgetMenu : public QObject {
    Q_OBJECT

public:
    enum class Span { FiveMinutes, FifteenMinutes, OneHour, Today };
    // Forgets what was recorded in the last durationMs; whether every step succeeded.
    using Forget = std::function<bool(qint64 durationMs)>;

    ForgetMenu(QWidget& owner, Forget forget);

    QMenu* menu() const { return m_menu; }
    QAction* action(Span span) const;

    // The actions' handler: asks, then forgets.
    void forgetRecent(Span span);

    // How far back a span reaches from now: today, back to the local midnight.
    static qint64 durationMs(Span span, const QDateTime& now);
    static QString spanText(Span span);

private:
    QWidget& m_owner;
    Forget m_forget;
    QMenu* m_menu;
};
