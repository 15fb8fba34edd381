#pragma once

// How the words of a line are joined in the text of a screen (ScreenText::content): by a space,
// but for words that meet at a Chinese, Japanese or Korean character or at their punctuation. The
// reader gives such characters as words of their own, one or a few at a time, where a space
// would break apart what the screen showed together. The lines join the words read so, and a
// phrase searched for is written so: one rule for both, or a phrase is not found where it shows.
namespace WordSpacing {

constexpr bool isCjk(char32_t c)
{
    return (c >= 0x1100
               && c <= 0x11FF) // Hangul jamo
                               // CJK and Kangxi radicals, ideographic description, CJK symbols and
                               // punctuation, kana, bopomofo, Hangul compatibility jamo, kanbun,
                               // strokes, enclosed letters and months, CJK compatibility, Extension
                               // A, the unified ideographs
        || (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xA960 && c <= 0xA97F) // Hangul jamo extended-A
        || (c >= 0xAC00 && c <= 0xD7FF) // Hangul syllables, jamo extended-B
        || (c >= 0xF900 && c <= 0xFAFF) // compatibility ideographs
        || (c >= 0xFE10 && c <= 0xFE1F) // vertical forms
        || (c >= 0xFE30 && c <= 0xFE4F) // CJK compatibility forms
        || (c >= 0xFF00 && c <= 0xFFEF) // halfwidth and fullwidth forms
        || (c >= 0x16FE0 && c <= 0x16FFF) // ideographic symbols and punctuation
        || (c >= 0x1AFF0 && c <= 0x1B16F) // kana extended and supplement
        || (c >= 0x20000 && c <= 0x3FFFF); // Extension B and after, compatibility supplement
}

// Whether a space goes between two words of a line: one that ends with last, and the next, which
// begins with first (whole characters, not UTF-16 units).
constexpr bool spaceBetween(char32_t last, char32_t first) { return !isCjk(last) && !isCjk(first); }

} // namespace WordSpacing
