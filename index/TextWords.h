#pragma once

#include "index/ScreenText.h"

#include <QByteArray>
#include <QList>

#include <functional>

// The words of a stretch of text as the index stores them (texts.words): for each word its line,
// its box and its text in UTF-8, as variable-length numbers (7 bits a byte), a few bytes a word
// where a row of its own would cost tens.
namespace TextWords {

QByteArray encode(const QList<TextWord>& words);
// What encode() gave; what a damaged blob holds up to where it goes wrong.
QList<TextWord> decode(const char* bytes, qsizetype size);
// The same, a word at a time, its text as UTF-8 bytes in bytes, with no copy of it.
void forEach(const char* bytes, qsizetype size,
    const std::function<void(int line, const QRect& box, const char* text, qsizetype textSize)>&
        word);

} // namespace TextWords
