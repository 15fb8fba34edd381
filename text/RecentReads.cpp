#include "text/RecentReads.h"

#include <QCryptographicHash>

QByteArray RecentReads::keyOf(const QSize& size, const QByteArray& packed)
{
    // The same pixels compress to the same bytes: qCompress at one level is deterministic.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const qint32 dimensions[2] = { size.width(), size.height() };
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(dimensions), sizeof dimensions));
    hash.addData(packed);
    return hash.result();
}

std::optional<QList<TextWord>> RecentReads::find(
    const QSize& size, const QByteArray& packed, const QPoint& origin) const
{
    if (m_reads.empty())
        return std::nullopt;
    const QByteArray key = keyOf(size, packed);
    for (const Read& read : m_reads)
        if (read.key == key) {
            QList<TextWord> words = read.words;
            for (TextWord& word : words)
                word.box.translate(origin);
            return words;
        }
    return std::nullopt;
}

void RecentReads::remember(
    const QSize& size, const QByteArray& packed, const QPoint& origin, const QList<TextWord>& words)
{
    Read read { keyOf(size, packed), words };
    for (TextWord& word : read.words)
        word.box.translate(-origin);
    m_reads.push_front(std::move(read));
    if (m_reads.size() > std::size_t(kRegions))
        m_reads.pop_back();
}
