#pragma once

#include <QString>

#include <cstdint>

// A key as X11 and xkbcommon know it: its keysym (X11/keysymdef.h) and its keysym name, which the
// desktop portal's triggers use. Only for the keys a shortcut here can have: printable ASCII
// (letters as their lower case, the keysym that the unshifted key gives), F1-F35, and Pause,
// Print, Insert, Delete, Home, End, Page Up and Page Down.
struct KeySymbol {
    std::uint32_t keysym = 0; // 0: a key this does not know
    QString name;
};

KeySymbol keySymbolOf(int qtKey);
