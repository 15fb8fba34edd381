#pragma once

#include <QKeySequence>
#include <QObject>

#include <memory>

// A key that reaches the program whatever window has the keyboard: one key with its modifiers
// (Ctrl+Alt+R), taken from the display system as a whole. One implementation per display system,
// chosen at run time (forPlatform): X11's passive grab on the root window, the desktop portal's
// GlobalShortcuts on Wayland, and none elsewhere.
class GlobalShortcut : public QObject {
    Q_OBJECT

public:
    // For the display system Qt runs on (QGuiApplication::platformName()).
    static std::unique_ptr<GlobalShortcut> forPlatform(const QString& platformName);

    // Takes the key; false, with the cause logged once, where it cannot be had (none on this
    // display system, a key it has no code for, another program holding it). A key taken before
    // is given back first. Where the display system answers later (the portal), true means asked,
    // and a refusal that comes is logged once all the same.
    virtual bool take(const QKeySequence& key) = 0;

signals:
    // The key was pressed (once for a press held down).
    void pressed();
};
