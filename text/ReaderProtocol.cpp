/*
 * Sends and receives the recorder's requests, a grey picture with its id, origin and scale, and
 * the reader's replies, words with line numbers and boxes, over blocking pipe descriptors. Each
 * side checks the same limits before writing and again after reading, and any mismatch gives false
 * or nullopt for the whole message, never a part of it. readMessage checks the header and collects
 * the payload, and Cursor then takes the fields off it in the order the writer put them in.
 * waitForRequest only polls, so the reader can give up after a while without work.
 */
#include "text/ReaderProtocol.h"

#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <poll.h>
#include <unistd.h>

// A message is a header (magic, version, kind, payload length in bytes) and its payload, every
// number in the byte order of the machine: both ends are the same program on the same machine.
// Lengths are checked before anything is allocated for them, and the payload's buffer grows only
// as bytes arrive, so a lying or cut-off message costs no more memory than what was sent.
namespace {

// A header with another magic, version or kind is refused whole by readMessage.
constexpr quint32 kMagic = 0x4c54524d; // "MRTL"
constexpr quint16 kVersion = 1;
enum class Kind : quint16 { Request = 1, Reply = 2 };

// Each side of a picture is bounded, so a request's pixels are at most 16384 × 16384 = 268435456
// bytes.
constexpr int kMaxSide = 16384;
constexpr qsizetype kMaxWords = 100000;
constexpr qsizetype kMaxWordBytes = 1024;
// Scale must be finite, above 0 and at most this, checked on both writing and reading.
constexpr double kMaxScale = 16.0;
// Words' boxes are screen coordinates; far beyond any screen, a box is garbage.
constexpr qint32 kMaxCoordinate = 1 << 20;

// id, origin x and y, scale, width, height
constexpr qsizetype kRequestFieldsBytes = 4 + 4 + 4 + 8 + 4 + 4;
// 28 + 268435456 = 268435484 bytes at most, and a reply at most 8 + 100000 × (24 + 1024) =
// 104800008 bytes.
constexpr qsizetype kMaxRequestBytes = kRequestFieldsBytes + qsizetype(kMaxSide) * kMaxSide;
// line, box x, y, width, height, text length
constexpr qsizetype kWordFieldsBytes = 6 * 4;
// id, word count
constexpr qsizetype kMaxReplyBytes = 8 + kMaxWords * (kWordFieldsBytes + kMaxWordBytes);
// The payload grows by at most 1 MiB per read, so a header claiming a large length costs memory
// only as bytes actually come.
constexpr qsizetype kGrowBytes = qsizetype(1) << 20;

bool withinScreens(qint32 coordinate)
{
    return coordinate >= -kMaxCoordinate && coordinate <= kMaxCoordinate;
}

struct Header {
    quint32 magic = 0;
    quint16 version = 0;
    quint16 kind = 0;
    quint32 length = 0;
};
// The header is written and read as raw struct bytes, so it must have no padding: 4 + 2 + 2 + 4 =
// 12.
static_assert(sizeof(Header) == 12);
// Both limits must fit the header's 32-bit length field.
static_assert(kMaxReplyBytes <= std::numeric_limits<quint32>::max());
static_assert(kMaxRequestBytes <= std::numeric_limits<quint32>::max());

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        // A write cut short by a signal is retried; a short write carries on from where it
        // stopped.
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is taken as failure so the loop cannot spin.
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Reads exactly size bytes; false at the end of the stream or on an error before that.
bool readAll(int fd, char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

// Header and fields go out in one buffer, and the tail, the picture's pixels, is written from its
// own buffer after them.
bool writeMessage(int fd, Kind kind, const QByteArray& fields, const QByteArray& tail = {})
{
    const qsizetype length = fields.size() + tail.size();
    if (length > std::numeric_limits<quint32>::max())
        return false;
    Header header { kMagic, kVersion, quint16(kind), quint32(length) };
    QByteArray head(reinterpret_cast<const char*>(&header), sizeof header);
    head += fields;
    return writeAll(fd, head.constData(), head.size())
        && writeAll(fd, tail.constData(), tail.size());
}

std::optional<QByteArray> readMessage(int fd, Kind kind, qsizetype maxLength)
{
    Header header;
    if (!readAll(fd, reinterpret_cast<char*>(&header), sizeof header))
        return std::nullopt;
    // Length is checked against maxLength before any payload is allocated.
    if (header.magic != kMagic || header.version != kVersion || header.kind != quint16(kind)
        || header.length > maxLength)
        return std::nullopt;
    QByteArray payload;
    const qsizetype length = header.length;
    // With a 2.5 MiB payload the steps read 1 MiB, 1 MiB and then 0.5 MiB; a stream that ends
    // early gives nullopt.
    while (payload.size() < length) {
        const qsizetype have = payload.size();
        const qsizetype chunk = std::min(kGrowBytes, length - have);
        payload.resize(have + chunk);
        if (!readAll(fd, payload.data() + have, chunk))
            return std::nullopt;
    }
    return payload;
}

// Raw bytes in the machine's own order, matching Cursor::take on the other end.
template <typename T> void put(QByteArray& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads numbers off a payload; any read past its end marks it bad.
class Cursor {
public:
    // Holds a reference: the payload must outlive the cursor.
    explicit Cursor(const QByteArray& data)
        : m_data(data)
    {
    }
    template <typename T> T take()
    {
        T value {};
        // Once bad, has() stays false, so every later take gives a zero value and the caller
        // checks bad() once after a run of takes.
        if (!has(sizeof value)) {
            m_bad = true;
            return value;
        }
        std::memcpy(&value, m_data.constData() + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }
    QByteArray takeBytes(qsizetype size)
    {
        if (size < 0 || !has(size)) {
            m_bad = true;
            return {};
        }
        QByteArray bytes = m_data.mid(m_at, size);
        m_at += size;
        return bytes;
    }
    // Subtracting keeps m_at + size from overflowing on a huge size.
    bool has(qsizetype size) const { return !m_bad && m_data.size() - m_at >= size; }
    bool bad() const { return m_bad; }
    bool atEnd() const { return !m_bad && m_at == m_data.size(); }

private:
    const QByteArray& m_data;
    qsizetype m_at = 0;
    bool m_bad = false;
};

} // namespace

namespace ReaderProtocol {

bool waitForRequest(int fd, std::chrono::milliseconds idle)
{
    pollfd request { fd, POLLIN, 0 };
    for (;;) {
        // A negative idle makes poll wait without a time limit.
        const int ready = ::poll(&request, 1, int(idle.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        // An error is for the read that follows to find.
        return ready != 0;
    }
}

bool writeRequest(int fd, const ReadRequest& request)
{
    const GreyPicture& picture = request.picture;
    // The same limits readRequest enforces, so a request the reader would refuse never goes out;
    // pixels must be exactly width × height bytes.
    if (picture.width < 0 || picture.height < 0 || picture.width > kMaxSide
        || picture.height > kMaxSide
        || picture.pixels.size() != qsizetype(picture.width) * picture.height
        || !std::isfinite(request.scale) || request.scale <= 0 || request.scale > kMaxScale)
        return false;
    QByteArray fields;
    put<quint32>(fields, request.id);
    put<qint32>(fields, request.origin.x());
    put<qint32>(fields, request.origin.y());
    put<double>(fields, request.scale);
    put<qint32>(fields, picture.width);
    put<qint32>(fields, picture.height);
    return writeMessage(fd, Kind::Request, fields, picture.pixels);
}

std::optional<ReadRequest> readRequest(int fd)
{
    const std::optional<QByteArray> payload = readMessage(fd, Kind::Request, kMaxRequestBytes);
    if (!payload)
        return std::nullopt;
    Cursor in(*payload);
    ReadRequest request;
    request.id = in.take<quint32>();
    const qint32 x = in.take<qint32>();
    const qint32 y = in.take<qint32>();
    request.origin = QPoint(x, y);
    request.scale = in.take<double>();
    const qint32 width = in.take<qint32>();
    const qint32 height = in.take<qint32>();
    // Fields are taken first and tested together, since a short payload only shows up in bad().
    if (in.bad() || width < 0 || height < 0 || width > kMaxSide || height > kMaxSide
        || !std::isfinite(request.scale) || request.scale <= 0 || request.scale > kMaxScale)
        return std::nullopt;
    request.picture.width = width;
    request.picture.height = height;
    // At most 16384 × 16384, so the product fits; a payload short of it marks the cursor bad.
    request.picture.pixels = in.takeBytes(qsizetype(width) * height);
    // Refuses a short payload and trailing bytes alike, since atEnd() is false once the cursor is
    // bad.
    if (!in.atEnd())
        return std::nullopt;
    return request;
}

bool writeReply(int fd, const ReadReply& reply)
{
    // Too many words, or one word over 1024 UTF-8 bytes, fails the whole reply; nothing is cut
    // short.
    if (reply.words.size() > kMaxWords)
        return false;
    QByteArray fields;
    put<quint32>(fields, reply.id);
    put<quint32>(fields, quint32(reply.words.size()));
    for (const TextWord& word : reply.words) {
        const QByteArray text = word.text.toUtf8();
        if (text.size() > kMaxWordBytes)
            return false;
        put<qint32>(fields, word.line);
        put<qint32>(fields, word.box.x());
        put<qint32>(fields, word.box.y());
        put<qint32>(fields, word.box.width());
        put<qint32>(fields, word.box.height());
        put<quint32>(fields, quint32(text.size()));
        fields += text;
    }
    return writeMessage(fd, Kind::Reply, fields);
}

std::optional<ReadReply> readReply(int fd)
{
    const std::optional<QByteArray> payload = readMessage(fd, Kind::Reply, kMaxReplyBytes);
    if (!payload)
        return std::nullopt;
    Cursor in(*payload);
    ReadReply reply;
    reply.id = in.take<quint32>();
    const quint32 count = in.take<quint32>();
    // Every word takes at least its fields, so the count is checked against what arrived too.
    if (in.bad() || count > kMaxWords || !in.has(qsizetype(count) * kWordFieldsBytes))
        return std::nullopt;
    reply.words.reserve(count);
    for (quint32 i = 0; i < count; ++i) {
        TextWord word;
        word.line = in.take<qint32>();
        const qint32 x = in.take<qint32>();
        const qint32 y = in.take<qint32>();
        const qint32 width = in.take<qint32>();
        const qint32 height = in.take<qint32>();
        const quint32 length = in.take<quint32>();
        // Coordinates must lie within ±2^20 and sizes must not be negative, before any text is
        // taken.
        if (in.bad() || !withinScreens(x) || !withinScreens(y) || !withinScreens(width)
            || !withinScreens(height) || width < 0 || height < 0 || length > kMaxWordBytes)
            return std::nullopt;
        word.box = QRect(x, y, width, height);
        const QByteArray text = in.takeBytes(length);
        // A fresh stateless decoder for each word, so one word's bad UTF-8 cannot carry into the
        // next, and hasError refuses it.
        QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        word.text = decode(text);
        if (in.bad() || decode.hasError())
            return std::nullopt;
        reply.words.append(word);
    }
    // Bytes left over after the last word make the reply invalid.
    if (!in.atEnd())
        return std::nullopt;
    return reply;
}

} // namespace ReaderProtocol
