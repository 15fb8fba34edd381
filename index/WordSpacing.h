#pragma once

// How the words of a line are joined in the text of a screen (ScreenText::content): by a space,
// but for words that meet at a Chinese, Japanese or Korean character or at their punctuation. The
// reader gives such characters as words of their own, one or a few at a time, where a space
// would break apart what the screen showed together. The lines join the words read so, and a
// phrase searched for is written so: one rule for both, or a phrase is not found where it shows.
namespace WordSpacing {

struct Range {
    char32_t first;
    char32_t last;
};

// The characters that join without a space. From U+2E80 to U+9FFF: CJK and Kangxi radicals,
// ideographic description, CJK symbols and punctuation, kana, bopomofo, Hangul compatibility
// jamo, kanbun, strokes, enclosed letters and months, CJK compatibility, Extension A and the
// unified ideographs.
inline constexpr Range kUnspaced[] = {
    { 0x1100, 0x11FF }, // Hangul jamo
    { 0x2E80, 0x9FFF }, // radicals to the unified ideographs (below)
    { 0xA960, 0xA97F }, // Hangul jamo extended-A
    { 0xAC00, 0xD7FF }, // Hangul syllables, jamo extended-B
    { 0xF900, 0xFAFF }, // compatibility ideographs
    { 0xFE10, 0xFE1F }, // vertical forms
    { 0xFE30, 0xFE4F }, // CJK compatibility forms
    { 0xFF00, 0xFFEF }, // halfwidth and fullwidth forms
    { 0x16FE0, 0x16FFF }, // ideographic symbols and punctuation
    { 0x1AFF0, 0x1B16F }, // kana extended and supplement
    { 0x20000, 0x3FFFF }, // Extension B and after, compatibility supplement
};

constexpr bool isCjk(char32_t c)
{
    for (const Range& range : kUnspaced)
        if (c >= range.first && c <= range.last)
            return true;
    return false;
}

// Whether a space goes between two words of a line: one that ends with last, and the next, which
// begins with first (whole characters, not UTF-16 units).
constexpr bool spaceBetween(char32_t last, char32_t first) { return !isCjk(last) && !isCjk(first); }

} // namespace WordSpacing
