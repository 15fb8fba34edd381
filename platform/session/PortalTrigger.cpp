#include "platform/session/PortalTrigger.h"

#include <QStringList>

namespace {

// xkbcommon's names of the printable ASCII keysyms that are not letters or digits, from space
// (0x20) to asciitilde (0x7e); a letter or a digit is its own name.
const char* const kPunctuation[]
    = { "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "apostrophe",
          "parenleft", "parenright", "asterisk", "plus", "comma", "minus", "period", "slash" };
const char* const kBetweenDigitsAndLetters[]
    = { "colon", "semicolon", "less", "equal", "greater", "question", "at" };
const char* const kBetweenLetters[]
    = { "bracketleft", "backslash", "bracketright", "asciicircum", "underscore", "grave" };
const char* const kAfterLetters[] = { "braceleft", "bar", "braceright", "asciitilde" };

QString keyName(int key)
{
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return QString(QChar(key - Qt::Key_A + 'a'));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return QString(QChar(key));
    if (key >= Qt::Key_Space && key <= Qt::Key_Slash)
        return QLatin1String(kPunctuation[key - Qt::Key_Space]);
    if (key >= Qt::Key_Colon && key <= Qt::Key_At)
        return QLatin1String(kBetweenDigitsAndLetters[key - Qt::Key_Colon]);
    if (key >= Qt::Key_BracketLeft && key <= Qt::Key_QuoteLeft)
        return QLatin1String(kBetweenLetters[key - Qt::Key_BracketLeft]);
    if (key >= Qt::Key_BraceLeft && key <= Qt::Key_AsciiTilde)
        return QLatin1String(kAfterLetters[key - Qt::Key_BraceLeft]);
    if (key >= Qt::Key_F1 && key <= Qt::Key_F35)
        return QStringLiteral("F%1").arg(key - Qt::Key_F1 + 1);
    switch (key) {
    case Qt::Key_Pause:
        return QStringLiteral("Pause");
    case Qt::Key_Print:
        return QStringLiteral("Print");
    case Qt::Key_Insert:
        return QStringLiteral("Insert");
    case Qt::Key_Delete:
        return QStringLiteral("Delete");
    case Qt::Key_Home:
        return QStringLiteral("Home");
    case Qt::Key_End:
        return QStringLiteral("End");
    case Qt::Key_PageUp:
        return QStringLiteral("Page_Up");
    case Qt::Key_PageDown:
        return QStringLiteral("Page_Down");
    default:
        return {};
    }
}

} // namespace

namespace PortalTrigger {

QString of(const QKeySequence& key)
{
    if (key.count() != 1)
        return {};
    const QString name = keyName(key[0].key());
    if (name.isEmpty())
        return {};
    const Qt::KeyboardModifiers modifiers = key[0].keyboardModifiers();
    QStringList parts;
    if (modifiers & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (modifiers & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (modifiers & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (modifiers & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << name;
    return parts.join(QLatin1Char('+'));
}

} // namespace PortalTrigger
