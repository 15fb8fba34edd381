#pragma once

#include <QString>

// Letters without regard to case, as the search compares them: one UTF-16 unit for one, so that
// places in the folded text are places in the text. The search's terms, the texts it scans and
// the characters the index keeps for short terms (TextGrams) are folded alike.
namespace TextFolding {

inline void fold(QString& text)
{
    for (QChar& c : text) {
        const char16_t unit = c.unicode();
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z')
                c = QChar(char16_t(unit + (u'a' - u'A')));
        } else if (!c.isSurrogate()) {
            c = c.toCaseFolded();
        }
    }
}

inline QString folded(QString text)
{
    fold(text);
    return text;
}

} // namespace TextFolding
