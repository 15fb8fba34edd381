#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>

// A desktop's screen saver on a session bus of the test's own, on a connection of its own: the
// freedesktop one (org.freedesktop.ScreenSaver on /org/freedesktop/ScreenSaver and /ScreenSaver)
// or GNOME's (org.gnome.ScreenSaver on /org/gnome/ScreenSaver). It answers GetActive and says
// ActiveChanged when the test locks or unlocks.
class FakeScreenSaver : public QDBusVirtualObject {
    Q_OBJECT

public:
    enum class Flavour { Freedesktop, Gnome };

    FakeScreenSaver(const QString& busAddress, Flavour flavour, bool active = false);
    ~FakeScreenSaver() override;
    FakeScreenSaver(const FakeScreenSaver&) = delete;
    FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

    bool registered() const { return m_registered; }
    // The paths it serves, the first the main one.
    QStringList paths() const;
    // Locks or unlocks, said on path (the main one when empty).
    void setActive(bool active, const QString& path = {});
    int getActiveCalls() const { return m_getActiveCalls; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString service() const;
    QString interface() const;

    Flavour m_flavour;
    bool m_active;
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;
    int m_getActiveCalls = 0;
};
