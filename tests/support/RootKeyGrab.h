#pragma once

#include <QString>

#include <cstdint>

struct xcb_connection_t;

// Another program's hold on a key of an X display: a passive grab on the root window of a
// connection of its own, for as long as the object lives. Also tells the display's modifier state
// (to see a lock key on).
class RootKeyGrab {
public:
    // keysym: as X names it (0x72 for 'r'); modifiers: X's mask (Control 0x4, Mod1 0x8).
    RootKeyGrab(const QString& display, std::uint32_t keysym, std::uint16_t modifiers);
    ~RootKeyGrab();
    RootKeyGrab(const RootKeyGrab&) = delete;
    RootKeyGrab& operator=(const RootKeyGrab&) = delete;

    bool grabbed() const { return m_grabbed; }

    // The modifiers and lock keys on now (X's mask: Lock 0x2, Mod2 0x10, the usual Num Lock).
    static std::uint16_t modifierState(const QString& display);

private:
    xcb_connection_t* m_connection = nullptr;
    bool m_grabbed = false;
};
