// Reading the text of a picture: the engine on text drawn here, the screen's lines kept up to date,
// the reader's messages and the reader process itself.

#include "TextPictures.h"
#include "WindowChrome.h"
#include "frames/FrameStore.h"
#include "text/OcrModelFolder.h"
#include "text/PpOcrEngine.h"
#include "text/ReaderProtocol.h"
#include "text/ScreenLines.h"
#include "text/TextReaderMain.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tests the text reader in four parts. The first is the binary protocol of requests and replies,
// written to and read back from real pipes, including truncated, garbled and lying input. The
// second is ScreenLines, which keeps words in numbered lines and picks the region to read again
// after a change. The third is PpOcrEngine on text drawn with Qt fonts, whose counters show that
// unchanged ink is neither searched nor recognised twice. The last is the reader process, run by
// fork and as the binary, checked for its replies, its priorities and its exit when the networks
// are missing. One engine is made in initTestCase and every engine test uses it, comparing its
// counters only with values taken within the same test.
const QString kLatin = QStringLiteral("DejaVu Sans");
const QString kChinese = QStringLiteral("Noto Sans CJK SC");
const QString kWenQuanYi = QStringLiteral("WenQuanYi Micro Hei");
// What the engine reads in fixtures/ocr-lines.png.
constexpr const char* kFixtureText = "打开最近的文件Open recent files\n下载完成3 items, 12.5 MB";
// How far a word's box may stand from the ink QFontMetrics gives for it, in pixels: the box is
// the ink as the line is brought to the network's height, and back.
constexpr int kBoxSlackPx = 4;
// For example, 12 px text may stand 4 + 4 = 8 px off, and 16 px text at scale 0.65 is int(10.4) =
// 10 px, which gives 4 + 3 = 7.
int slackPx(int pixelSize) { return kBoxSlackPx + pixelSize / 3; }

// The line defaults to 0, the first one.
TextWord word(const QString& text, int x, int y, int width, int height, int line = 0)
{
    return { text, QRect(x, y, width, height), line };
}

// The input width of a recognition network's file, rec-<width>.onnx.
int widthOf(const QString& file) { return file.section(u'-', 1).section(u'.', 0, 0).toInt(); }

// With nothing known, replacing an empty region takes all the words, which ScreenLines sorts and
// numbers into lines, as the rows of replace() show.
ScreenLines linesOf(const QList<TextWord>& words)
{
    ScreenLines lines;
    lines.replace(QRect(), words);
    return lines;
}

// Each word becomes text@line, such as "Hello@0", in the order given, so one comparison checks the
// texts, their order and the line numbers together.
QStringList textsAndLines(const QList<TextWord>& words)
{
    QStringList out;
    for (const TextWord& w : words)
        out << QStringLiteral("%1@%2").arg(w.text).arg(w.line);
    return out;
}

// Each end is -1 when pipe() fails or once it is closed; because each close resets its end to -1,
// closing twice closes nothing a second time.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe()
    {
        int fds[2];
        if (::pipe(fds) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe()
    {
        closeRead();
        closeWrite();
    }
    void closeRead()
    {
        if (read >= 0)
            ::close(read);
        read = -1;
    }
    void closeWrite()
    {
        if (write >= 0)
            ::close(write);
        write = -1;
    }
};

// The bytes a writer puts on a pipe, read back whole (a thread writes, so any size fits).
template <typename Write> QByteArray bytesOf(Write write)
{
    Pipe pipe;
    // The writer runs on its own thread because a pipe holds only so much: written from this
    // thread, a larger message would block before anything read it.
    std::thread writer([&] {
        write(pipe.write);
        pipe.closeWrite();
    });
    QByteArray bytes;
    char buffer[65536];
    // The loop reads until the end of the stream, which comes only once the writer has closed its
    // end.
    for (ssize_t n; (n = ::read(pipe.read, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    writer.join();
    return bytes;
}

// Feeds bytes to a reader of the protocol over a pipe, from a thread, then closes it.
template <typename Read> auto readFrom(const QByteArray& bytes, Read read)
{
    Pipe pipe;
    std::thread writer([&] {
        // This loops over partial writes; a failed write stops the feeding, and the reader then
        // sees the stream end early.
        for (qsizetype at = 0; at < bytes.size();) {
            const ssize_t n = ::write(pipe.write, bytes.constData() + at, bytes.size() - at);
            if (n <= 0)
                break;
            at += n;
        }
        pipe.closeWrite();
    });
    // read is given the pipe's read end, and its result is returned as it is, to be tested for
    // being empty.
    auto result = read(pipe.read);
    // A reader that gave up early leaves bytes in the pipe: closing it ends the writer.
    pipe.closeRead();
    writer.join();
    return result;
}

GreyPicture noisePicture(int width, int height)
{
    // The bytes start uninitialised because the loop below overwrites every one of them.
    GreyPicture picture { width, height, QByteArray(qsizetype(width) * height, Qt::Uninitialized) };
    // The generator is seeded by the size, so the same width and height always give the same
    // pixels.
    QRandomGenerator random(width * 7919 + height);
    for (char& pixel : picture.pixels)
        pixel = char(random.bounded(256));
    return picture;
}

template <typename T> void patch(QByteArray& bytes, qsizetype at, T value)
{
    // The value's bytes are written as this machine lays them out, over whatever the writer put
    // there; the caller must keep at + sizeof value within the array.
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

long peakRssKb()
{
    // On Linux, ru_maxrss is the peak resident size in kilobytes, so it only grows, and the
    // difference between two readings is new peak memory.
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The byte offsets of a message: the header (magic, version, kind, length), then its fields.
constexpr qsizetype kVersionAt = 4;
constexpr qsizetype kKindAt = 6;
// The length counts the bytes after the 12-byte header, which is why the "more bytes than the
// picture" row sets it to the size + 3 - 12.
constexpr qsizetype kLengthAt = 8;
// The request fields are the scale, a double, at 24, then the width and height at 32 and 36, and
// the pixels from 40, as protocolLyingLengthCostsNoMemory counts them.
constexpr qsizetype kScaleAt = 24;
constexpr qsizetype kWidthAt = 32;
// The reply fields are the word count at 16, then the first word's x at 24, the byte length of its
// text at 40 and the text itself from 44. kFirstWordXAt shares 24 with kScaleAt because the two
// belong to different kinds of message.
constexpr qsizetype kCountAt = 16;
constexpr qsizetype kFirstWordXAt = 24;
constexpr qsizetype kFirstWordLengthAt = 40;
constexpr qsizetype kFirstWordTextAt = 44;

// This is the request that most of the protocol tests garble: its origin lies off the screen's
// left edge, its scale is not 1, and its picture is 13 × 5.
ReadRequest sampleRequest() { return { 7, QPoint(-20, 300), 0.65, noisePicture(13, 5) }; }

// A reply of one Chinese word; the garbage rows treat its last bytes as that word's text.
ReadReply sampleReply() { return { 9, { word(QStringLiteral("蜻蜓"), 10, 20, 30, 16, 0) } }; }

} // namespace

class TstText : public QObject {
    Q_OBJECT

private:
    // Made once in initTestCase; every engine test uses this one.
    std::unique_ptr<PpOcrEngine> m_engine;

private slots:
    void initTestCase();

    void protocolRequestRoundTrip_data();
    void protocolRequestRoundTrip();
    void protocolReplyRoundTrip_data();
    void protocolReplyRoundTrip();
    void protocolMessagesInTurn();
    void protocolRefusesWhatItCannotSend();
    void protocolGarbage_data();
    void protocolGarbage();
    void protocolLyingLengthCostsNoMemory();
    void protocolRandomBytes();

    void regionToRead_data();
    void regionToRead();
    void replace_data();
    void replace();
    void content_data();
    void content();
    void clear();

    void engineFindsDrawnWords_data();
    void engineFindsDrawnWords();
    void engineReadsSmallWordsAsDrawn_data();
    void engineReadsSmallWordsAsDrawn();
    void engineReadsNoWordsInIcons_data();
    void engineReadsNoWordsInIcons();
    void engineKnowsLinesThatMoved();
    void engineFindsTheLinesOfAStripOnce();
    void engineNumbersLinesTopToBottom();
    void engineReadsTallPicturesInBands();
    void engineReadsTheFixture();
    void engineFindsNothingInEmptyPictures();

    void readerAnswersAtIdlePriority();
    void readerWithoutNetworksExits_data();
    void readerWithoutNetworksExits();
};

void TstText::initTestCase()
{
    m_engine = std::make_unique<PpOcrEngine>();
    // If the networks do not load, initTestCase fails and QtTest runs none of this class's tests.
    QVERIFY2(m_engine->ready(), "the OCR networks should load");
}

void TstText::protocolRequestRoundTrip_data()
{
    QTest::addColumn<ReadRequest>("request");
    QTest::newRow("one pixel") << ReadRequest { 1, QPoint(0, 0), 1.0, noisePicture(1, 1) };
    QTest::newRow("scaled, off the left") << sampleRequest();
    QTest::newRow("no picture") << ReadRequest { 3, QPoint(5, 6), 1.0, {} };
    // The largest id and a full frame's picture, more than a pipe holds, so the writing and the
    // reading must overlap.
    QTest::newRow("larger than a pipe holds")
        << ReadRequest { std::numeric_limits<quint32>::max(), QPoint(1919, 1079), 2.0,
               noisePicture(FrameStore::kFrameSize.width(), FrameStore::kFrameSize.height()) };
}

void TstText::protocolRequestRoundTrip()
{
    QFETCH(ReadRequest, request);
    const QByteArray bytes
        = bytesOf([&](int fd) { QVERIFY(ReaderProtocol::writeRequest(fd, request)); });
    // readFrom is given readRequest as the reader; back is empty when the read fails in any way.
    const auto back = readFrom(bytes, ReaderProtocol::readRequest);
    QVERIFY(back);
    QCOMPARE(back->id, request.id);
    QCOMPARE(back->origin, request.origin);
    QCOMPARE(back->scale, request.scale);
    QCOMPARE(back->picture.width, request.picture.width);
    QCOMPARE(back->picture.height, request.picture.height);
    // The pixels are compared byte for byte; the seeded noise gives every byte a value of its own.
    QCOMPARE(back->picture.pixels, request.picture.pixels);
}

void TstText::protocolReplyRoundTrip_data()
{
    QTest::addColumn<ReadReply>("reply");
    QTest::newRow("no words") << ReadReply { 4, {} };
    // Multibyte text, an emoji outside the basic plane, a negative x, and an empty word with an
    // empty box must all come back as sent.
    QTest::newRow("Chinese and an emoji") << ReadReply { 5,
        { word(QStringLiteral("蜻蜓"), 10, 20, 30, 16, 0),
            word(QStringLiteral("Ünïcode 😀"), -4, 0, 1, 1, 1), word(QString(), 0, 0, 0, 0, 2) } };
    // 20000 words, each with an x and a line of its own, far more than a pipe holds.
    QList<TextWord> many;
    for (int i = 0; i < 20000; ++i)
        many.append(word(QStringLiteral("word%1").arg(i), i, i / 3, 50, 14, i / 10));
    QTest::newRow("more than a pipe holds") << ReadReply { 6, many };
}

void TstText::protocolReplyRoundTrip()
{
    QFETCH(ReadReply, reply);
    const QByteArray bytes
        = bytesOf([&](int fd) { QVERIFY(ReaderProtocol::writeReply(fd, reply)); });
    const auto back = readFrom(bytes, ReaderProtocol::readReply);
    QVERIFY(back);
    QCOMPARE(back->id, reply.id);
    QCOMPARE(back->words, reply.words);
}

void TstText::protocolMessagesInTurn()
{
    // Three requests, with pictures 1, 2 and 3 pixels wide, written one after another into one
    // stream.
    const QByteArray bytes = bytesOf([](int fd) {
        for (quint32 id = 1; id <= 3; ++id)
            ReaderProtocol::writeRequest(fd, { id, QPoint(), 1.0, noisePicture(int(id), 2) });
    });
    Pipe pipe;
    // The three pictures are tiny, so the whole stream fits in the pipe and can be written here
    // before anything is read.
    QCOMPARE(::write(pipe.write, bytes.constData(), bytes.size()), ssize_t(bytes.size()));
    pipe.closeWrite();
    // Each read takes exactly one message and leaves the next in place; the widths 1, 2 and 3 show
    // which message was read.
    for (quint32 id = 1; id <= 3; ++id) {
        const auto request = ReaderProtocol::readRequest(pipe.read);
        QVERIFY(request);
        QCOMPARE(request->id, id);
        QCOMPARE(request->picture.width, int(id));
    }
    QVERIFY(!ReaderProtocol::readRequest(pipe.read)); // the end of the stream
}

void TstText::protocolRefusesWhatItCannotSend()
{
    Pipe pipe;
    // Every write below must be refused before any byte goes out, because all of them share the
    // one pipe that is checked at the end.
    ReadRequest wrongSize = sampleRequest();
    // One byte short of width × height: 13 × 5 = 65 is needed and 64 are given.
    wrongSize.picture.pixels.chop(1);
    QVERIFY(!ReaderProtocol::writeRequest(pipe.write, wrongSize));
    ReadRequest tooWide = sampleRequest();
    // 16385 pixels wide, one more than the 16384 that protocolLyingLengthCostsNoMemory writes.
    tooWide.picture = { 16385, 1, QByteArray(16385, 'x') };
    QVERIFY(!ReaderProtocol::writeRequest(pipe.write, tooWide));
    ReadRequest noScale = sampleRequest();
    noScale.scale = std::nan("");
    QVERIFY(!ReaderProtocol::writeRequest(pipe.write, noScale));
    ReadReply longWord = sampleReply();
    // A word of 2000 characters is too long to send.
    longWord.words[0].text = QString(2000, u'x');
    QVERIFY(!ReaderProtocol::writeReply(pipe.write, longWord));
    pipe.closeWrite();
    char byte;
    QCOMPARE(::read(pipe.read, &byte, 1), ssize_t(0)); // nothing half written
}

void TstText::protocolGarbage_data()
{
    QTest::addColumn<bool>("isRequest");
    QTest::addColumn<QByteArray>("bytes");
    // The garbled messages start from real ones made by the writer, so each row changes only one
    // thing.
    const QByteArray request
        = bytesOf([](int fd) { QVERIFY(ReaderProtocol::writeRequest(fd, sampleRequest())); });
    const QByteArray reply
        = bytesOf([](int fd) { QVERIFY(ReaderProtocol::writeReply(fd, sampleReply())); });
    // This makes sure that every offset patched below lies within the messages.
    QVERIFY(request.size() > kWidthAt + 8 && reply.size() > kFirstWordTextAt);

    QTest::newRow("nothing") << true << QByteArray();
    // 6 bytes, half of the 12-byte header.
    QTest::newRow("half a header") << true << request.left(6);
    QTest::newRow("cut in the picture") << true << request.left(request.size() - 1);
    QTest::newRow("cut in a word") << false << reply.left(reply.size() - 2);
    QByteArray bytes = request;
    bytes[0] = 'X';
    QTest::newRow("wrong magic") << true << bytes;
    bytes = request;
    patch<quint16>(bytes, kVersionAt, 2);
    QTest::newRow("another version") << true << bytes;
    // A whole, well-formed reply read as a request, and a request read as a reply: the kind must
    // match what the reader expects.
    QTest::newRow("a reply for a request") << true << reply;
    QTest::newRow("a request for a reply") << false << request;
    bytes = request;
    patch<quint16>(bytes, kKindAt, 9);
    QTest::newRow("unknown kind") << true << bytes;
    bytes = request;
    patch<quint32>(bytes, kLengthAt, std::numeric_limits<quint32>::max());
    QTest::newRow("length beyond any picture") << true << bytes;
    // Three extra bytes after the pixels, with the length raised by three to cover them: the
    // header agrees with the stream, but not with the picture's size.
    bytes = request + QByteArray(3, 'x');
    patch<quint32>(bytes, kLengthAt, quint32(request.size() + 3 - 12));
    QTest::newRow("more bytes than the picture") << true << bytes;
    bytes = request;
    // A width of 14 against 13 × 5 pixels.
    patch<qint32>(bytes, kWidthAt, 14);
    QTest::newRow("width against the pixels") << true << bytes;
    bytes = request;
    patch<qint32>(bytes, kWidthAt, -13);
    QTest::newRow("negative width") << true << bytes;
    bytes = request;
    patch<double>(bytes, kScaleAt, std::nan(""));
    QTest::newRow("scale not a number") << true << bytes;
    bytes = request;
    patch<double>(bytes, kScaleAt, -1.0);
    QTest::newRow("negative scale") << true << bytes;
    bytes = reply;
    // 100001 words, while 20000 made a round trip above.
    patch<quint32>(bytes, kCountAt, 100001);
    QTest::newRow("too many words") << false << bytes;
    bytes = reply;
    // The sample has one word: a count of 3 runs out of bytes, and a count of 0 leaves that word's
    // bytes over.
    patch<quint32>(bytes, kCountAt, 3);
    QTest::newRow("more words than bytes") << false << bytes;
    bytes = reply;
    patch<quint32>(bytes, kCountAt, 0);
    QTest::newRow("fewer words than bytes") << false << bytes;
    bytes = reply;
    // A length of 5000 bytes for the first word's text.
    patch<quint32>(bytes, kFirstWordLengthAt, 5000);
    QTest::newRow("word too long") << false << bytes;
    bytes = reply;
    patch<qint32>(bytes, kFirstWordXAt, std::numeric_limits<qint32>::min());
    QTest::newRow("box beyond any screen") << false << bytes;
    bytes = reply;
    // The first byte of the text becomes 0xff, which never occurs in UTF-8.
    bytes[kFirstWordTextAt] = char(0xff);
    QTest::newRow("not UTF-8") << false << bytes;
    bytes = reply;
    bytes[bytes.size() - 1] = char(0xe4); // the first byte of a three-byte character, alone
    QTest::newRow("UTF-8 cut short") << false << bytes;
}

void TstText::protocolGarbage()
{
    QFETCH(bool, isRequest);
    QFETCH(QByteArray, bytes);
    // Every row must be refused, that is, the reader must return empty.
    if (isRequest)
        QVERIFY(!readFrom(bytes, ReaderProtocol::readRequest));
    else
        QVERIFY(!readFrom(bytes, ReaderProtocol::readReply));
}

void TstText::protocolLyingLengthCostsNoMemory()
{
    // A real request with a 16384 × 16 picture, which is 262144 pixel bytes.
    QByteArray bytes = bytesOf([](int fd) {
        ReaderProtocol::writeRequest(fd, { 1, QPoint(), 1.0, noisePicture(16384, 16) });
    });
    patch<qint32>(bytes, kWidthAt, 16384);
    // The header now claims a picture of 16384 × 16384: 28 field bytes after the header plus
    // 268435456 pixels, of which only the first 262144 follow.
    patch<qint32>(bytes, kWidthAt + 4, 16384);
    patch<quint32>(bytes, kLengthAt, quint32(40 - 12 + 16384 * 16384));
    const long before = peakRssKb();
    // The stream ends long before the claimed length, so the read fails.
    QVERIFY(!readFrom(bytes, ReaderProtocol::readRequest));
    // The 256 MB it claims were never taken: the buffer grows only with what arrives.
    QCOMPARE_LT(peakRssKb() - before, 16 * 1024);
}

void TstText::protocolRandomBytes()
{
    const QByteArray reply
        = bytesOf([](int fd) { QVERIFY(ReaderProtocol::writeReply(fd, sampleReply())); });
    // The fixed seed makes the 2000 rounds the same on every run.
    QRandomGenerator random(1234);
    int accepted = 0;
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes = reply;
        // Between 1 and 4 bytes are replaced with random values, and the message is then cut to a
        // random length from 0 bytes to all of it.
        for (int flips = 1 + random.bounded(4); flips > 0; --flips)
            bytes[random.bounded(bytes.size())] = char(random.bounded(256));
        bytes.truncate(random.bounded(bytes.size() + 1));
        const auto back = readFrom(bytes, ReaderProtocol::readReply);
        accepted += back.has_value();
        if (back) {
            // A garbled reply may still be accepted, but none of its boxes may have a negative
            // size.
            for (const TextWord& w : back->words)
                QVERIFY(w.box.width() >= 0 && w.box.height() >= 0);
        }
    }
    // At least one round must be refused.
    QVERIFY(accepted < 2000);
}

void TstText::regionToRead_data()
{
    QTest::addColumn<QList<TextWord>>("known");
    QTest::addColumn<QRect>("changed");
    QTest::addColumn<QRect>("bounds");
    QTest::addColumn<QRect>("expected");
    const QRect screen(0, 0, 1920, 1080);
    // Hello and world stand on one line, from x 10 to 120 and from y 10 to 26.
    const QList<TextWord> helloWorld
        = { word("Hello", 10, 10, 50, 16), word("world", 70, 10, 50, 16) };
    // Three rows: the first reaches the second once it is widened; the third stays out of it.
    const QList<TextWord> stairs = { word("first", 0, 0, 100, 20), word("second", 50, 22, 200, 20),
        word("third", 300, 44, 50, 20) };

    // The change is widened by 4 px on each side, so (100,100,10,10) becomes (96,96,18,18).
    QTest::newRow("nothing known: the margin")
        << QList<TextWord>() << QRect(100, 100, 10, 10) << screen << QRect(96, 96, 18, 18);
    // The region is cut to the screen: the left and top stop at 0, and the right edge is 5 + 4 =
    // 9.
    QTest::newRow("margin within the screen")
        << QList<TextWord>() << QRect(0, 0, 5, 5) << screen << QRect(0, 0, 9, 9);
    QTest::newRow("margin within the screen's far corner")
        << QList<TextWord>() << QRect(1915, 1075, 5, 5) << screen << QRect(1911, 1071, 9, 9);
    // Widened to (76,8,13,13), the change meets the line, so the region is their union: from left
    // 10 and top 8 to right 120 and bottom 26.
    QTest::newRow("a word's change reads its whole line")
        << helloWorld << QRect(80, 12, 5, 5) << screen << QRect(10, 8, 110, 18);
    // Widened to (119,8,13,13), the change still touches the line's right edge at 120, which gives
    // x from 10 to 132.
    QTest::newRow("a change beside a line, within the margin")
        << helloWorld << QRect(123, 12, 5, 5) << screen << QRect(10, 8, 122, 18);
    // Widened to (126,8,13,13), the change stops short of 120, so only the margin is read.
    QTest::newRow("a change clear of the line")
        << helloWorld << QRect(130, 12, 5, 5) << screen << QRect(126, 8, 13, 13);
    // (6,17,9,9) meets the first row, y 0 to 20, and the second, y 22 to 42; the third row starts
    // at 44 and stays out.
    QTest::newRow("lines the widening reaches")
        << stairs << QRect(10, 21, 1, 1) << screen << QRect(0, 0, 250, 42);
    // The same union as above, cut to the bounds: with the right edge at 100 the width is 90.
    QTest::newRow("the widening stays within bounds")
        << helloWorld << QRect(80, 12, 5, 5) << QRect(0, 0, 100, 100) << QRect(10, 8, 90, 18);
    // A change that is empty, or wholly off the screen, gives nothing to read; in these rows only
    // the emptiness is compared.
    QTest::newRow("no change") << helloWorld << QRect() << screen << QRect();
    QTest::newRow("a change off the screen")
        << helloWorld << QRect(3000, 12, 5, 5) << screen << QRect();
}

void TstText::regionToRead()
{
    QFETCH(QList<TextWord>, known);
    QFETCH(QRect, changed);
    QFETCH(QRect, bounds);
    QFETCH(QRect, expected);
    const QRect region = linesOf(known).regionToRead(changed, bounds);
    QCOMPARE(region.isEmpty(), expected.isEmpty());
    if (!expected.isEmpty())
        QCOMPARE(region, expected);
}

void TstText::replace_data()
{
    QTest::addColumn<QList<TextWord>>("known");
    QTest::addColumn<QRect>("region");
    QTest::addColumn<QList<TextWord>>("read");
    QTest::addColumn<QStringList>("expected"); // text@line, in the order words() gives them

    // Lines are numbered again from 0 by their place on the screen, whatever line the words
    // carried: a and b make one row, c and d the next.
    QTest::newRow("words out of order: top to bottom, left to right")
        << QList<TextWord>() << QRect(0, 0, 500, 500)
        << QList<TextWord> { word("d", 80, 40, 20, 16, 7), word("b", 80, 10, 20, 16, 3),
               word("a", 10, 12, 20, 16, 9), word("c", 10, 40, 20, 16, 1) }
        << QStringList { "a@0", "b@0", "c@1", "d@1" };
    // old, whose centre lies in the region, gives way to new; kept lies below the region and
    // remains.
    QTest::newRow("the region's words give way")
        << QList<TextWord> { word("old", 10, 10, 40, 16), word("kept", 10, 40, 40, 16) }
        << QRect(0, 0, 100, 30) << QList<TextWord> { word("new", 12, 10, 50, 16) }
        << QStringList { "new@0", "kept@1" };
    // wide spans x 80 to 180 and is centred at 130, outside the region's 0 to 100, so it stays
    // beside new, after it by x.
    QTest::newRow("a word reaching in but centred outside stays")
        << QList<TextWord> { word("wide", 80, 10, 100, 16) } << QRect(0, 0, 100, 30)
        << QList<TextWord> { word("new", 10, 10, 40, 16) } << QStringList { "new@0", "wide@0" };
    QTest::newRow("reading nothing clears the region")
        << QList<TextWord> { word("gone", 10, 10, 40, 16), word("kept", 300, 10, 40, 16) }
        << QRect(0, 0, 100, 30) << QList<TextWord>() << QStringList { "kept@0" };
    // Tops of 13, 10 and 15 with heights of 16, 14 and 10 still make one line.
    QTest::newRow("boxes of one row standing a little apart")
        << QList<TextWord>() << QRect()
        << QList<TextWord> { word("jumpy", 10, 13, 60, 16), word("Top", 80, 10, 40, 14),
               word("a", 130, 15, 10, 10) }
        << QStringList { "jumpy@0", "Top@0", "a@0" };
    // upper spans y 10 to 26 and lower y 20 to 36, so they share 6 of their 16 px.
    QTest::newRow("boxes overlapping less than half are two lines")
        << QList<TextWord>() << QRect()
        << QList<TextWord> { word("upper", 10, 10, 60, 16), word("lower", 80, 20, 60, 16) }
        << QStringList { "upper@0", "lower@1" };
    QTest::newRow("columns far apart on one row are lines of their own")
        << QList<TextWord>() << QRect()
        << QList<TextWord> { word("right", 900, 10, 60, 16), word("left", 10, 10, 60, 16),
               word("pane", 80, 10, 60, 16), word("lower", 10, 40, 60, 16) }
        << QStringList { "left@0", "pane@0", "right@1", "lower@2" };
}

void TstText::replace()
{
    QFETCH(QList<TextWord>, known);
    QFETCH(QRect, region);
    QFETCH(QList<TextWord>, read);
    QFETCH(QStringList, expected);
    ScreenLines lines = linesOf(known);
    lines.replace(region, read);
    QCOMPARE(textsAndLines(lines.words()), expected);
}

void TstText::content_data()
{
    QTest::addColumn<QList<TextWord>>("words");
    QTest::addColumn<QString>("expected");
    // Words 20 px wide at x 0, 30, 60 and so on, 10 px apart, on one line.
    auto row = [](const QStringList& texts) {
        QList<TextWord> words;
        int x = 0;
        for (const QString& text : texts) {
            words.append(word(text, x, 10, 20, 16));
            x += 30;
        }
        return words;
    };
    QTest::newRow("English") << row({ "Hello", "world" }) << QStringLiteral("Hello world");
    QTest::newRow("Chinese read apart") << row({ "蜻", "蜓" }) << QStringLiteral("蜻蜓");
    // No space is put between Chinese and Latin, but one space stands between the two Latin words
    // API and v1.2.
    QTest::newRow("Chinese beside Latin")
        << row({ "Qt", "的", "窗口", "API", "v1.2" }) << QStringLiteral("Qt的窗口API v1.2");
    // Fullwidth punctuation joins its neighbours without spaces, as Chinese does.
    QTest::newRow("CJK punctuation and fullwidth forms")
        << row({ "你好", "，", "world", "（", "ok", "）" }) << QStringLiteral("你好，world（ok）");
    QTest::newRow("ideographic full stop")
        << row({ "end", "。", "Next" }) << QStringLiteral("end。Next");
    QTest::newRow("kana and hangul")
        << row({ "カタ", "カナ", "한", "국" }) << QStringLiteral("カタカナ한국");
    // 𠀀 lies outside the basic plane, and it still joins like the other Chinese.
    QTest::newRow("beyond the basic plane")
        << row({ "abc", "𠀀", "字", "x" }) << QStringLiteral("abc𠀀字x");
    QTest::newRow("Latin punctuation keeps its space")
        << row({ "Hello,", "world!" }) << QStringLiteral("Hello, world!");
    // The lines are joined by a newline: one line is at y 10, the other at y 40.
    QTest::newRow("lines") << QList<TextWord> { word("one", 10, 10, 30, 16),
        word("two", 50, 10, 30, 16), word("蜻蜓", 10, 40, 30, 16), word("飞", 50, 40, 30, 16) }
                           << QStringLiteral("one two\n蜻蜓飞");
    QTest::newRow("nothing") << QList<TextWord>() << QString();
}

void TstText::content()
{
    QFETCH(QList<TextWord>, words);
    QFETCH(QString, expected);
    QCOMPARE(linesOf(words).content(), expected);
}

void TstText::clear()
{
    ScreenLines lines = linesOf({ word("gone", 10, 10, 40, 16) });
    lines.clear();
    QVERIFY(lines.words().isEmpty());
    QCOMPARE(lines.content(), QString());
    // After clear() the known line is gone, so the change gets only the 4 px margin: (20,12,2,2)
    // becomes (16,8,10,10).
    QCOMPARE(lines.regionToRead(QRect(20, 12, 2, 2), QRect(0, 0, 100, 100)), QRect(16, 8, 10, 10));
}

void TstText::engineFindsDrawnWords_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<bool>("chinese");
    QTest::addColumn<double>("scale");
    QTest::newRow("English 12 px, Noto Sans CJK, light") << kChinese << 12 << false << false << 1.0;
    QTest::newRow("English 14 px, WenQuanYi, dark") << kWenQuanYi << 14 << true << false << 1.0;
    QTest::newRow("English 13 px, DejaVu, dark") << kLatin << 13 << true << false << 1.0;
    QTest::newRow("English 16 px, scaled down") << kLatin << 16 << false << false << 0.65;
    QTest::newRow("Chinese 12 px, WenQuanYi, light") << kWenQuanYi << 12 << false << true << 1.0;
    QTest::newRow("Chinese 14 px, Noto Sans CJK, dark") << kChinese << 14 << true << true << 1.0;
    QTest::newRow("Chinese 16 px, WenQuanYi, dark") << kWenQuanYi << 16 << true << true << 1.0;
    QTest::newRow("Chinese 18 px, Noto Sans CJK, light") << kChinese << 18 << false << true << 1.0;
}

void TstText::engineFindsDrawnWords()
{
    QFETCH(QString, family);
    QFETCH(int, pixelSize);
    QFETCH(bool, dark);
    QFETCH(bool, chinese);
    QFETCH(double, scale);
    // English words a space apart, as one line of text shows them; Chinese words apart as labels.
    const QStringList texts = chinese
        ? QStringList { "设置", "文件", "浏览器", "历史记录" }
        : QStringList { "Download", "Settings", "Terminal", "History" };
    QFont font(family);
    font.setPixelSize(pixelSize);
    // English words are one space apart, Chinese words twice the pixel size, so that each is read
    // as a word of its own.
    const int gap = chinese ? 2 * pixelSize : QFontMetrics(font).horizontalAdvance(u' ');
    TextPictures pictures(480, 48, dark);
    int x = 12;
    for (const QString& text : texts)
        x = pictures.draw(text, x, 12, family, pixelSize) + gap;
    GreyPicture picture = pictures.grey();
    // In the scaled row the drawn image is smoothly scaled to 312 × 31, that is 480 and 48 times
    // 0.65, and the engine is told the scale.
    if (scale != 1.0)
        picture = TextPictures::toGrey(pictures.image().scaled(
            int(480 * scale), int(48 * scale), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    const QList<TextWord> words = m_engine->read(picture, scale);
    // One word is read for each drawn text, in drawing order.
    QCOMPARE(words.size(), texts.size());
    // The slack is taken at the scaled size: 16 px at 0.65 is 10 px, which gives 7.
    const int slack = slackPx(int(pixelSize * scale));
    for (qsizetype i = 0; i < words.size(); ++i) {
        const TextPictures::Drawn& drawn = pictures.drawn().at(i);
        const TextWord& read = words.at(i);
        QCOMPARE(read.text, drawn.text);
        QCOMPARE(read.line, 0);
        // The drawn ink is scaled as the picture was and rounded outwards: floor for the corner,
        // ceil for the size.
        const QRect ink(std::floor(drawn.box.left() * scale), std::floor(drawn.box.top() * scale),
            std::ceil(drawn.box.width() * scale), std::ceil(drawn.box.height() * scale));
        const QRect& box = read.box;
        const QString where = QStringLiteral("%1: read at %2,%3 %4x%5, drawn at %6,%7 %8x%9")
                                  .arg(drawn.text)
                                  .arg(box.x())
                                  .arg(box.y())
                                  .arg(box.width())
                                  .arg(box.height())
                                  .arg(ink.x())
                                  .arg(ink.y())
                                  .arg(ink.width())
                                  .arg(ink.height());
        // Each edge in turn must lie within the slack; on failure the message gives both boxes.
        QVERIFY2(std::abs(box.left() - ink.left()) <= slack
                && std::abs(box.right() - ink.right()) <= slack
                && std::abs(box.top() - ink.top()) <= slack
                && std::abs(box.bottom() - ink.bottom()) <= slack,
            qPrintable(where));
    }
}

void TstText::engineReadsSmallWordsAsDrawn_data()
{
    QTest::addColumn<QString>("family"); // of the Chinese words
    QTest::addColumn<QString>("latin"); // of the English words
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QStringList>("texts");
    // The network places the last l of these a step late, over the blank after the word: split
    // there, they were read as "instal" + "l", "wil" + "l" or "wil" + "lhistory".
    QTest::newRow("install before Chinese, 12 px")
        << kChinese << kLatin << 12 << false << QStringList { "收藏夹", "install", "最近使用" };
    QTest::newRow("will before a word, 12 px Noto Sans CJK")
        << kChinese << kChinese << 12 << true << QStringList { "cluster", "will", "command" };
    QTest::newRow("will before the network's space, 14 px")
        << kWenQuanYi << kLatin << 14 << false << QStringList { "header", "will", "history" };
    QTest::newRow("all, 13 px, dark")
        << kWenQuanYi << kWenQuanYi << 13 << true << QStringList { "delete", "all", "desktop" };
    QTest::newRow("install before Chinese, 12 px WenQuanYi")
        << kWenQuanYi << kWenQuanYi << 12 << true
        << QStringList { "收藏夹", "install", "最近使用" };
    // A word of one letter has blanks of its own on either side and stays a word.
    QTest::newRow("a word of one letter")
        << kChinese << kLatin << 12 << false << QStringList { "account", "a", "backup" };
    // At the network's height the letters of 12 px text took one or two of its steps: two of one
    // letter were read as one ("palete", "adress"), "rn" as "m".
    QTest::newRow("two of one letter, 12 px Noto Sans CJK")
        << kChinese << kChinese << 12 << false
        << QStringList { "palette", "address", "kernel", "channel", "settings" };
    QTest::newRow("two of one letter, 13 px WenQuanYi")
        << kWenQuanYi << kWenQuanYi << 13 << true
        << QStringList { "palette", "channel", "settings" };
    // A line wider than the widest network is read in pieces, cut between its words: a cut
    // within a word would read it as two.
    const QStringList longLine { "Recent", "documents", "open", "in", "the", "editor", "when",
        "you", "double", "click", "them", "from", "the", "file", "manager", "window", "below" };
    QTest::newRow("a long line, 13 px") << kChinese << kLatin << 13 << false << longLine;
    QTest::newRow("a long line, 15 px, dark") << kChinese << kChinese << 15 << true << longLine;
    QTest::newRow("a long line, 18 px") << kWenQuanYi << kLatin << 18 << false << longLine;
    QTest::newRow("a long line of both, 16 px")
        << kChinese << kLatin << 16 << false
        << QStringList { "打开", "Recent", "documents", "最近使用", "the", "editor", "浏览器",
               "history", "when", "设置", "window", "下载", "manager", "历史记录", "below" };
}

void TstText::engineReadsSmallWordsAsDrawn()
{
    QFETCH(QString, family);
    QFETCH(QString, latin);
    QFETCH(int, pixelSize);
    QFETCH(bool, dark);
    QFETCH(QStringList, texts);
    // As a line of a window shows them: English a space apart, Chinese a character's width.
    QFont font(latin);
    font.setPixelSize(pixelSize);
    const int space = QFontMetrics(font).horizontalAdvance(u' ');
    // The width leaves room for each word twice over, with a pixel size beside each, plus 24, and
    // is never less than 400 px.
    int width = 24;
    for (const QString& text : texts)
        width += 2 * (QFontMetrics(font).horizontalAdvance(text) + pixelSize);
    TextPictures pictures(std::max(400, width), 48, dark);
    int x = 12;
    for (const QString& text : texts) {
        // Words that start at U+2E80 or above, where the CJK blocks begin, are drawn in family and
        // followed by a pixel size; the rest are drawn in latin and followed by a space.
        const bool chinese = text.front().unicode() >= 0x2e80;
        x = pictures.draw(text, x, 12, chinese ? family : latin, pixelSize)
            + (chinese ? pixelSize : space);
    }
    QStringList read;
    for (const TextWord& word : m_engine->read(pictures.grey()))
        read << word.text;
    // The words must come back exactly as drawn, in order.
    QCOMPARE(read, texts);
}

void TstText::engineReadsNoWordsInIcons_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// A page scrolled by a few pixels, or a window moved: its lines are cut with other margins and at
// other places, and are known by their ink, not read again.
void TstText::engineKnowsLinesThatMoved()
{
    const QString family = QStringLiteral("Noto Sans CJK SC");
    TextPictures pictures(640, 330, false);
    const QStringList texts { QStringLiteral("Scrolling a page of settings"),
        QStringLiteral("打开最近的文件"), QStringLiteral("Download finished 12 items"),
        QStringLiteral("网络连接已断开"), QStringLiteral("Preferences and accounts") };
    // Five lines, 15 px high, stand 50 px apart from y 40 to 240.
    for (int i = 0; i < texts.size(); ++i)
        pictures.draw(texts[i], 20, 40 + 50 * i, family, 15);
    // The first read covers rows 0 to 290, which take in every line.
    const QList<TextWord> before = m_engine->read(pictures.grey(QRect(0, 0, 640, 290)));
    // The count of lines recognised so far; it belongs to the shared engine, so it is only
    // compared with later readings of itself.
    const int recognised = m_engine->linesRecognised();
    QVERIFY(recognised > 0);
    for (const int shift : { 7, 13, 33 }) {
        // The same ink is cut 3 px in from the left and 7, 13 or 33 px down, so every line moves
        // up and to the left within the new picture.
        const QList<TextWord> after = m_engine->read(pictures.grey(QRect(3, shift, 630, 290)));
        // No line is recognised again, yet every word comes back with its text and size, its box
        // moved by the cut.
        QCOMPARE(m_engine->linesRecognised(), recognised);
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i].text, before[i].text);
            QCOMPARE(after[i].box.topLeft(), before[i].box.topLeft() - QPoint(3, shift));
            QCOMPARE(after[i].box.size(), before[i].box.size());
        }
    }
    // Other ink is read.
    pictures.draw(QStringLiteral("a new line"), 20, 290, family, 15);
    // Rows 40 to 330 take in the new line at y 290, which the first read, ending at 290, never
    // saw.
    m_engine->read(pictures.grey(QRect(0, 40, 640, 290)));
    QVERIFY(m_engine->linesRecognised() > recognised);
}

void TstText::engineReadsNoWordsInIcons()
{
    // Icons and check boxes alone on their lines read as one character (④, 口, 田, M) less
    // surely than text, and are left out; the labels beside them are all read.
    QFETCH(bool, dark);
    const QStringList latin = { "Settings", "Download", "Window", "Preferences", "Terminal",
        "Network", "Account", "Project" };
    const QStringList chinese
        = { "设置", "下载", "窗口", "首选项", "终端", "网络", "账户", "项目" };
    const TextPictures screen = windowChrome(dark, latin, chinese);
    QStringList read;
    for (const TextWord& word : m_engine->read(screen.grey()))
        read << word.text;
    // The lists are sorted and joined, so the order does not count, but every label must be read
    // once and nothing else may be read.
    read.sort();
    QStringList drawn = latin + chinese;
    drawn.sort();
    QCOMPARE(read.join(u'|'), drawn.join(u'|'));
}

void TstText::engineFindsTheLinesOfAStripOnce()
{
    // A window (a frame, a scroll bar's edge) of lines, shown again within other margins: the
    // finding network is given only the strip that changed, and every word is found as before.
    const QString family = QStringLiteral("Noto Sans CJK SC");
    TextPictures pictures(700, 420, false);
    {
        // A frame and a vertical line, standing for a window's edge and a scroll bar's, are drawn
        // around the lines.
        QPainter painter(&pictures.canvas());
        painter.setPen(QColor(90, 90, 90));
        painter.drawRect(10, 10, 660, 390);
        painter.drawLine(640, 11, 640, 399);
    }
    const QStringList texts { QStringLiteral("Window list of the afternoon"),
        QStringLiteral("最近打开的窗口"), QStringLiteral("Mail drafts 31 unread"),
        QStringLiteral("文件已保存到桌面"), QStringLiteral("Terminal build finished"),
        QStringLiteral("设置与帐户") };
    // Six lines stand 55 px apart from y 30, at 14 and 16 px in turn.
    for (int i = 0; i < texts.size(); ++i)
        pictures.draw(texts[i], 30, 30 + 55 * i, family, i % 2 ? 16 : 14);
    const QList<TextWord> before = m_engine->read(pictures.grey(QRect(0, 0, 700, 420)));
    // 15 words: five, one, four, one, three and one, as the lines split at their spaces.
    QCOMPARE(before.size(), 15);
    // The count of rows the finding network has searched so far.
    const qint64 searched = m_engine->rowsSearched();
    // The same picture cut with other margins: nothing is searched again, and the boxes move by
    // the corner of the cut.
    for (const QRect& region : { QRect(5, 4, 680, 410), QRect(8, 0, 670, 405) }) {
        const QList<TextWord> after = m_engine->read(pictures.grey(region));
        QCOMPARE(m_engine->rowsSearched(), searched);
        QCOMPARE(after.size(), before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            QCOMPARE(after[i].text, before[i].text);
            QCOMPARE(after[i].box, before[i].box.translated(-region.topLeft()));
        }
    }
    // One line changed: its strip alone is searched, and read.
    {
        QPainter painter(&pictures.canvas());
        // The third line, at y 140 and 14 px, is painted over and drawn again with 42 in place of
        // 31.
        painter.fillRect(30, 140, 500, 24, Qt::white);
    }
    pictures.draw(QStringLiteral("Mail drafts 42 unread"), 30, 140, family, 14);
    const QList<TextWord> changed = m_engine->read(pictures.grey(QRect(2, 2, 690, 410)));
    QVERIFY(m_engine->rowsSearched() > searched);
    // Fewer than 80 new rows are searched out of the picture's 410, so only the changed strip is
    // searched.
    QVERIFY(m_engine->rowsSearched() - searched < 80);
    QCOMPARE(changed.size(), before.size());
    QStringList words;
    for (const TextWord& word : changed)
        words.append(word.text);
    // The new number is read, and the unchanged last line still is.
    QVERIFY2(words.contains(QStringLiteral("42")), qPrintable(words.join(' ')));
    QVERIFY(words.contains(QStringLiteral("设置与帐户")));
}

void TstText::engineNumbersLinesTopToBottom()
{
    TextPictures pictures(360, 120, false);
    // The lines are drawn out of order: the Chinese text at y 70 and x 200, Network at y 72 and x
    // 20, then the top line at y 16.
    pictures.draw(QStringLiteral("打开文件"), 200, 70, kChinese, 16);
    pictures.draw(QStringLiteral("Network"), 20, 72, kLatin, 15);
    pictures.draw(QStringLiteral("Open the menu"), 20, 16, kLatin, 15);
    QStringList read;
    for (const TextWord& w : m_engine->read(pictures.grey()))
        read << QStringLiteral("%1@%2").arg(w.text).arg(w.line);
    QCOMPARE(read, QStringList({ "Open@0", "the@0", "menu@0", "Network@1", "打开文件@1" }));
}

void TstText::engineReadsTallPicturesInBands()
{
    // 1000 rows, found at 750: in bands, which meet around row 640 of the picture. A word drawn
    // every 45 rows, some on the seam, each read once.
    const QStringList words = { "account", "browser", "calendar", "desktop", "editor", "folder",
        "gallery", "history", "import", "keyboard", "library", "message", "network", "option",
        "package", "printer", "profile", "release", "report", "sample", "terminal", "window" };
    TextPictures pictures(300, 1000, true);
    QStringList drawn;
    for (int i = 0; i < words.size(); ++i) {
        drawn << words.at(i);
        // 22 words stand 45 rows apart from y 10 to 955, at x 20, 80 and 140 in turn.
        pictures.draw(words.at(i), 20 + (i % 3) * 60, 10 + i * 45, kLatin, 14);
    }
    QStringList read;
    for (const TextWord& w : m_engine->read(pictures.grey()))
        read << w.text;
    // Every word is read once, from top to bottom, with none lost or doubled.
    QCOMPARE(read, drawn);
}

void TstText::engineReadsTheFixture()
{
    // Drawn once (ImageMagick: Noto Sans CJK and DejaVu Sans, 14 and 16 px) and kept: the
    // networks as rewritten for OpenCV read it word for word.
    const QImage fixture(QFINDTESTDATA("fixtures/ocr-lines.png"));
    QVERIFY(!fixture.isNull());
    const QList<TextWord> words = m_engine->read(TextPictures::toGrey(fixture));
    // content() joins the fixture's two lines with a newline, which must give kFixtureText
    // exactly.
    QCOMPARE(linesOf(words).content(), QString::fromUtf8(kFixtureText));
}

void TstText::engineFindsNothingInEmptyPictures()
{
    QVERIFY(m_engine->read(GreyPicture {}).isEmpty());
    // A 4 × 4 picture needs 16 bytes, and only 3 are given.
    QVERIFY(m_engine->read(GreyPicture { 4, 4, QByteArray(3, '\0') }).isEmpty()); // wrong size
    // Noise with no text in it.
    QVERIFY(m_engine->read(noisePicture(13, 5)).isEmpty());
    TextPictures blank(200, 40, true);
    QVERIFY(m_engine->read(blank.grey()).isEmpty());
}

void TstText::readerAnswersAtIdlePriority()
{
    TextPictures pictures(200, 40, false);
    pictures.draw(QStringLiteral("Download"), 10, 10, kLatin, 16);
    // Where the ink of Download was drawn, to compare with the reply.
    const QRect ink = pictures.drawn().first().box;
    // The picture's place on the screen; the reply's boxes come back offset by it.
    const QPoint origin(1000, 500);

    Pipe requests, replies;
    const pid_t child = ::fork();
    if (child == 0) {
        // The child closes its copy of the requests' write end, without which the reader would
        // never see its input end; _exit then leaves with runTextReader's result as the status and
        // runs none of the test's cleanup.
        requests.closeWrite();
        replies.closeRead();
        ::_exit(runTextReader(requests.read, replies.write));
    }
    // The parent likewise keeps only the ends it uses.
    requests.closeRead();
    replies.closeWrite();
    QVERIFY(ReaderProtocol::writeRequest(requests.write, { 41, origin, 1.0, pictures.grey() }));
    const auto reply = ReaderProtocol::readReply(replies.read);
    QVERIFY(reply);
    QCOMPARE(reply->id, quint32(41));
    QCOMPARE(reply->words.size(), 1);
    QCOMPARE(reply->words.first().text, QStringLiteral("Download"));
    // The box is moved back from screen to picture coordinates by taking off the origin.
    const QRect box = reply->words.first().box.translated(-origin);
    QVERIFY2(std::abs(box.left() - ink.left()) <= kBoxSlackPx
            && std::abs(box.top() - ink.top()) <= kBoxSlackPx,
        "the word comes back where it is on the screen");

    // The reader runs at idle priority, for the CPU and for the disk.
    QCOMPARE(::sched_getscheduler(child), SCHED_IDLE);
    // The reader is still running here, waiting for its next request, so its priorities can be
    // asked for.
    constexpr int ioprioWhoProcess = 1;
    constexpr int ioprioClassIdle = 3;
    // ioprio_get returns the class in the bits from 13 up, so shifting right by 13 leaves only the
    // class.
    QCOMPARE(int(::syscall(SYS_ioprio_get, ioprioWhoProcess, child)) >> 13, ioprioClassIdle);

    // A request without a picture still gets a reply, with the same id and no words.
    QVERIFY(ReaderProtocol::writeRequest(requests.write, { 42, origin, 1.0, {} }));
    const auto empty = ReaderProtocol::readReply(replies.read);
    QVERIFY(empty);
    QCOMPARE(empty->id, quint32(42));
    QVERIFY(empty->words.isEmpty());

    // Closing the requests ends the reader's input; it must then exit by itself with status 0.
    requests.closeWrite();
    int status = -1;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TstText::readerWithoutNetworksExits_data()
{
    QTest::addColumn<QString>("missing"); // a file left out, or "" for the folder itself
    QTest::addColumn<QString>("damaged"); // a file cut to its first bytes
    // When neither column is set the folder is never made, so the reader is pointed at a path with
    // nothing there.
    QTest::newRow("no folder") << QString() << QString();
    QTest::newRow("no detection network") << "det.onnx" << QString();
    QTest::newRow("no character list") << "keys.txt" << QString();
    // rec-*.onnx stands for all the recognition network files at once.
    QTest::newRow("no recognition network") << "rec-*.onnx" << QString();
    QTest::newRow("no recognition layers") << "rec.onnx" << QString();
    QTest::newRow("recognition layers damaged") << QString() << "rec.onnx";
    QTest::newRow("detection network damaged") << QString() << "det.onnx";
    QTest::newRow("character list cut short") << QString() << "keys.txt";
    // narrowest is replaced below by the name of the recognition file with the smallest width.
    QTest::newRow("narrowest recognition network damaged") << QString() << "narrowest";
}

void TstText::readerWithoutNetworksExits()
{
    QFETCH(QString, missing);
    QFETCH(QString, damaged);
    // The folder of real networks is named by the same environment variable that is set for the
    // reader below.
    const QDir models(qEnvironmentVariable(OcrModelFolder::kEnvironmentVariable));
    QVERIFY(models.exists(QStringLiteral("det.onnx")));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString folder = dir.filePath(QStringLiteral("ocr-models"));
    if (!missing.isNull() || !damaged.isNull()) {
        QVERIFY(QDir().mkdir(folder));
        // The recognition networks are sorted by the width in their names; for example,
        // rec-320.onnx gives 320.
        QStringList recognition = models.entryList({ QStringLiteral("rec-*.onnx") }, QDir::Files);
        std::sort(recognition.begin(), recognition.end(),
            [](const QString& a, const QString& b) { return widthOf(a) < widthOf(b); });
        QVERIFY(!recognition.isEmpty());
        if (damaged == QStringLiteral("narrowest"))
            damaged = recognition.first();
        // Every file is linked into the new folder except the missing one, or except every
        // recognition network for rec-*.onnx; the damaged file is instead copied, cut to its first
        // third.
        for (const QString& file : models.entryList(QDir::Files)) {
            if (file == missing
                || (missing == QStringLiteral("rec-*.onnx") && recognition.contains(file)))
                continue;
            const QString target = QDir(folder).filePath(file);
            if (file == damaged) {
                QFile in(models.filePath(file));
                QVERIFY(in.open(QIODevice::ReadOnly));
                QFile out(target);
                QVERIFY(out.open(QIODevice::WriteOnly));
                out.write(in.read(in.size() / 3));
            } else {
                QVERIFY(QFile::link(models.filePath(file), target));
            }
        }
    }
    QProcess reader;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(OcrModelFolder::kEnvironmentVariable), folder);
    reader.setProcessEnvironment(environment);
    // The binary named by LUMETRA_BINARY is run with the option that makes it the reader.
    reader.start(qEnvironmentVariable("LUMETRA_BINARY"), { QString::fromLatin1(kReadTextOption) });
    QVERIFY(reader.waitForStarted());
    // Closing stdin sends no requests at all, so a reader that did load would also exit; only the
    // exit code tells the two cases apart.
    reader.closeWriteChannel();
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitStatus(), QProcess::NormalExit);
    QCOMPARE(reader.exitCode(), kReaderEngineMissingStatus);
    // One line says what is wrong, and where.
    const QStringList said
        = QString::fromUtf8(reader.readAllStandardError()).trimmed().split(u'\n');
    // Exactly one line is written to stderr.
    QCOMPARE(said.size(), 1);
    QVERIFY2(said.first().contains(QStringLiteral("networks did not load"))
            && said.first().contains(folder),
        qPrintable(said.first()));
}

QTEST_MAIN(TstText)
#include "tst_text.moc"
