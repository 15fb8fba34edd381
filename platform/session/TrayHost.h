#pragma once

#include <QObject>
#include <QString>

class QDBusServiceWatcher;

// Whether the desktop has a tray to show the program's icon in, and when one comes later (a panel
// that starts after the program, as at a login that starts both). A tray is a StatusNotifierItem
// host, registered with org.kde.StatusNotifierWatcher on the session bus, or on X11 an XEmbed tray
// (the owner of _NET_SYSTEM_TRAY_Sn). Asked here, before any tray icon is made, because Qt decides
// once a process whether its tray icons go over D-Bus, at the first it makes or asks about: a
// watcher that comes later is seen only where no icon was asked for before it.
class TrayHost : public QObject {
    Q_OBJECT

public:
    // platformName: QGuiApplication::platformName().
    explicit TrayHost(const QString& platformName, QObject* parent = nullptr);

    // Asks the session bus and the X server now.
    bool present() const;

signals:
    // A StatusNotifierItem host has come on the session bus (once).
    void arrived();

private slots:
    // The watcher's StatusNotifierHostRegistered, connected by name over the bus.
    void hostRegistered();

private:
    bool statusNotifierHost() const;
    bool xembedTray() const;
    void watcherRegistered();

    QString m_platformName;
    QDBusServiceWatcher* m_watcher = nullptr;
    bool m_arrived = false;
};
