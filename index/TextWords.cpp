/*
 * Packs a stretch's words into a blob and reads them back. encode writes, for each word, its line,
 * x, y, width and height as zigzag varints, then the UTF-8 byte length, then the bytes. Reader
 * walks the blob field by field. forEach stops at the first field it cannot read whole, so a cut
 * or damaged blob yields only the whole words before the damage; decode collects what forEach
 * gives.
 */
#include "index/TextWords.h"

#include <cstdint>

namespace {

void putNumber(QByteArray& bytes, std::uint64_t value)
{
    // Low 7 bits first, with the high bit set while more bytes follow: 300 becomes 0xAC 0x02.
    while (value >= 0x80) {
        bytes.append(char(0x80 | (value & 0x7f)));
        value >>= 7;
    }
    bytes.append(char(value));
}

// Signed numbers folded onto unsigned ones so that small negative ones stay short.
std::uint64_t zigzag(qint64 value)
{
    // Maps 0, -1, 1, -2 to 0, 1, 2, 3.
    return (std::uint64_t(value) << 1) ^ std::uint64_t(value >> 63);
}
// Reverses zigzag: 3 gives 1 ^ -1, which is -2.
qint64 unzigzag(std::uint64_t value) { return qint64(value >> 1) ^ -qint64(value & 1); }

class Reader {
public:
    Reader(const char* bytes, qsizetype size)
        : m_at(reinterpret_cast<const unsigned char*>(bytes))
        , m_end(m_at + size)
    {
    }
    bool number(std::uint64_t& value)
    {
        value = 0;
        // Reads at most ten bytes; a number whose last byte never comes, within that limit or the
        // blob, gives false.
        for (int shift = 0; shift < 64 && m_at < m_end; shift += 7) {
            const unsigned char byte = *m_at++;
            value |= std::uint64_t(byte & 0x7f) << shift;
            if (!(byte & 0x80))
                return true;
        }
        return false;
    }
    bool signedNumber(qint64& value)
    {
        std::uint64_t raw = 0;
        if (!number(raw))
            return false;
        value = unzigzag(raw);
        return true;
    }
    bool text(std::uint64_t size, const char*& text)
    {
        // The length is checked against the bytes left, so a bad length cannot read past the end.
        if (std::uint64_t(m_end - m_at) < size)
            return false;
        text = reinterpret_cast<const char*>(m_at);
        m_at += size;
        return true;
    }
    bool atEnd() const { return m_at >= m_end; }

private:
    const unsigned char* m_at;
    const unsigned char* m_end;
};

} // namespace

namespace TextWords {

QByteArray encode(const QList<TextWord>& words)
{
    QByteArray bytes;
    bytes.reserve(words.size() * 12);
    for (const TextWord& word : words) {
        const QByteArray text = word.text.toUtf8();
        putNumber(bytes, zigzag(word.line));
        putNumber(bytes, zigzag(word.box.x()));
        putNumber(bytes, zigzag(word.box.y()));
        putNumber(bytes, zigzag(word.box.width()));
        putNumber(bytes, zigzag(word.box.height()));
        putNumber(bytes, std::uint64_t(text.size()));
        bytes.append(text);
    }
    return bytes;
}

void forEach(const char* bytes, qsizetype size,
    const std::function<void(int line, const QRect& box, const char* text, qsizetype textSize)>&
        word)
{
    Reader reader(bytes, size);
    // Ends at the blob's end or at the first word that cannot be read whole; a partial word is
    // dropped.
    while (!reader.atEnd()) {
        qint64 line = 0, x = 0, y = 0, width = 0, height = 0;
        std::uint64_t length = 0;
        const char* text = nullptr;
        if (!reader.signedNumber(line) || !reader.signedNumber(x) || !reader.signedNumber(y)
            || !reader.signedNumber(width) || !reader.signedNumber(height) || !reader.number(length)
            || !reader.text(length, text))
            return;
        word(int(line), QRect(int(x), int(y), int(width), int(height)), text, qsizetype(length));
    }
}

QList<TextWord> decode(const char* bytes, qsizetype size)
{
    QList<TextWord> words;
    forEach(bytes, size, [&](int line, const QRect& box, const char* text, qsizetype textSize) {
        // The text is copied into a QString here; forEach itself hands out pointers into bytes.
        words.append({ QString::fromUtf8(text, textSize), box, line });
    });
    return words;
}

} // namespace TextWords
