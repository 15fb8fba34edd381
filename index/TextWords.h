#pragma once

#include "index/ScreenText.h"

#include <QByteArray>
#include <QList>

// The words of a stretch of text as the index stores them (texts.words): for each word its line,
// its box and its text in UTF-8, as variable-length numbers (7 bits a byte), a few bytes a word
// where a row of its own would cost tens.
namespace TextWords {

QByteArray encode(const QList<TextWord>& words);
// What encode() gave; what a damaged blob holds up to where it goes wrong.
QList<TextWord> decode(const char* bytes, qsizetype size);

} // namespace TextWords
