/*
 * Turns a Qt key code into its X11 keysym and xkbcommon name by range. Qt's codes for printable
 * ASCII are the characters themselves, so each range indexes a name table by its offset from the
 * range's first key. Function keys count up from F1, a few other keys are looked up in a list, and
 * any other key gives the empty KeySymbol.
 */
#include "platform/session/KeySymbol.h"

#include <qnamespace.h>

namespace {

// xkbcommon's names of the printable ASCII keysyms that are not letters or digits, from space
// (0x20) to asciitilde (0x7e); a letter or a digit is its own name. Each keysym is its character.
const char* const kPunctuation[]
    = { "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "apostrophe",
          "parenleft", "parenright", "asterisk", "plus", "comma", "minus", "period", "slash" };
// Colon (0x3a) to at (0x40): the seven names that lie between the digits and the upper-case
// letters.
const char* const kBetweenDigitsAndLetters[]
    = { "colon", "semicolon", "less", "equal", "greater", "question", "at" };
const char* const kBetweenLetters[]
    = { "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave" };
const char* const kAfterLetters[] = { "braceleft", "bar", "braceright", "asciitilde" };

constexpr std::uint32_t kFirstFunctionKey = 0xffbe; // F1

struct OtherKey {
    int qtKey;
    std::uint32_t keysym;
    const char* name;
};
const OtherKey kOtherKeys[] = {
    { Qt::Key_Pause, 0xff13, "Pause" },
    { Qt::Key_Print, 0xff61, "Print" },
    { Qt::Key_Insert, 0xff63, "Insert" },
    { Qt::Key_Delete, 0xffff, "Delete" },
    { Qt::Key_Home, 0xff50, "Home" },
    { Qt::Key_End, 0xff57, "End" },
    { Qt::Key_PageUp, 0xff55, "Page_Up" },
    { Qt::Key_PageDown, 0xff56, "Page_Down" },
};

} // namespace

KeySymbol keySymbolOf(int qtKey)
{
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        // Qt's letter codes are the upper-case characters, while the keysym is the lower-case one:
        // Key_R gives 'r', keysym 0x72, name "r".
        const char lower = char(qtKey - Qt::Key_A + 'a');
        return { std::uint32_t(lower), QString(QChar(lower)) };
    }
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9)
        return { std::uint32_t(qtKey), QString(QChar(qtKey)) };
    const auto ascii = [qtKey](const char* name) {
        return KeySymbol { std::uint32_t(qtKey), name };
    };
    // The index is the key's offset from the range's first key: Key_Comma (0x2c) minus Key_Space
    // (0x20) is 12, which gives "comma".
    if (qtKey >= Qt::Key_Space && qtKey <= Qt::Key_Slash)
        return ascii(kPunctuation[qtKey - Qt::Key_Space]);
    if (qtKey >= Qt::Key_Colon && qtKey <= Qt::Key_At)
        return ascii(kBetweenDigitsAndLetters[qtKey - Qt::Key_Colon]);
    if (qtKey >= Qt::Key_BracketLeft && qtKey <= Qt::Key_QuoteLeft)
        return ascii(kBetweenLetters[qtKey - Qt::Key_BracketLeft]);
    if (qtKey >= Qt::Key_BraceLeft && qtKey <= Qt::Key_AsciiTilde)
        return ascii(kAfterLetters[qtKey - Qt::Key_BraceLeft]);
    // Qt's and X11's function keys both run in one unbroken row: F5 is number 5, keysym 0xffbe + 4
    // = 0xffc2, name "F5".
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F35) {
        const int number = qtKey - Qt::Key_F1 + 1;
        return { kFirstFunctionKey + std::uint32_t(number - 1), QStringLiteral("F%1").arg(number) };
    }
    for (const OtherKey& other : kOtherKeys)
        if (other.qtKey == qtKey)
            return { other.keysym, QLatin1String(other.name) };
    // Keysym 0 and an empty name, which PortalTrigger::of reads as a key with no trigger.
    return {};
}
