#pragma once

#include "platform/session/GlobalShortcut.h"

#include <cstdint>
#include <vector>

class QSocketNotifier;
struct xcb_connection_t;

// The key as a passive grab on the root window of the X server, through a connection of its own
// whose events the event loop reads when they come (no clock). The grab is taken for every
// combination of the lock keys' modifiers (Caps Lock, Num Lock, Scroll Lock), which X counts as
// modifiers too, so that the key works whichever of them is on. A change of the keyboard's layout
// (MappingNotify) takes the key again where it now lies.
class X11GlobalShortcut : public GlobalShortcut {
    Q_OBJECT

public:
    // displayName: as DISPLAY (null for DISPLAY itself).
    explicit X11GlobalShortcut(const char* displayName = nullptr);
    ~X11GlobalShortcut() override;

    bool take(const QKeySequence& key) override;

private:
    void release();
    void readEvents();
    // The modifier mask that a key of this keysym sets, 0 where none does.
    std::uint16_t modifierOf(std::uint32_t keysym) const;
    std::vector<std::uint8_t> keycodesOf(std::uint32_t keysym) const;

    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_root = 0;
    QSocketNotifier* m_notifier = nullptr;
    // What is grabbed: the keys (a keysym may sit on several) and the modifiers, each with every
    // combination of the lock modifiers.
    std::vector<std::uint8_t> m_keycodes;
    std::uint16_t m_modifiers = 0;
    std::uint16_t m_lockModifiers = 0;
    std::vector<std::uint16_t> m_grabbedCombinations;
    // A key held down repeats as a release and a press at the same time: not a new press.
    std::uint32_t m_lastReleaseTime = 0;
    // The key taken, taken again on its new keys when the keyboard's layout changes.
    QKeySequence m_key;
};
