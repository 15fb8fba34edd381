#pragma once

#include "index/FrameIndex.h"
#include "platform/capture/ScreenGrabber.h"
#include "platform/files/FileFinder.h"
#include "platform/files/FileSystem.h"
#include "platform/files/InstanceLock.h"
#include "platform/image/ImageConverter.h"
#include "platform/image/ImageDecoder.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <utility>
#include <vector>

// Returns whatever the test sets, and remembers what it was asked for.
class FakeScreenGrabber : public ScreenGrabber {
public:
    ScreenCapture grabScreen(int width, int height) override
    {
        requests.push_back(QSize(width, height));
        if (nextCapture)
            return *nextCapture;
        return nextBitmap.isEmpty() ? ScreenCapture::nothing(ScreenCapture::Problem::Failed)
                                    : ScreenCapture::newPicture(nextBitmap);
    }
    void setRecording(bool recording) override { recordingStates.push_back(recording); }

    // Given as it is, when set; else a new picture of nextBitmap, or nothing when that is empty.
    std::optional<ScreenCapture> nextCapture;
    QByteArray nextBitmap;
    std::vector<QSize> requests;
    std::vector<bool> recordingStates;
};

// Records every conversion and hands it on to a real converter when one is given.
class RecordingConverter : public ImageConverter {
public:
    struct Call {
        QString source;
        QString destination;
        bool progressive;
        int qualityPercent;
        bool replaceExisting;
        int dotsPerInch;
        Reserve reserve;
    };

    explicit RecordingConverter(ImageConverter* real = nullptr)
        : m_real(real)
    {
    }

    void prepare(int width, int height) override
    {
        if (m_real)
            m_real->prepare(width, height);
    }
    using ImageConverter::convertImage;
    bool convertImage(const QString& source, const QString& destination, bool progressive,
        int qualityPercent, bool replaceExisting, int dotsPerInch, Reserve reserve) override
    {
        calls.push_back({ source, destination, progressive, qualityPercent, replaceExisting,
            dotsPerInch, reserve });
        return m_real
            && m_real->convertImage(source, destination, progressive, qualityPercent,
                replaceExisting, dotsPerInch, reserve);
    }

    std::vector<Call> calls;

private:
    ImageConverter* m_real;
};

// Answers from a fixed list of existing names, and records the patterns and the releases.
class FakeFileFinder : public FileFinder {
public:
    QString findFirst(const QString& pattern) override
    {
        patterns << pattern;
        return answers.contains(pattern) ? pattern : QString();
    }
    void release() override { ++releases; }

    QStringList answers;
    QStringList patterns;
    int releases = 0;
};

// Hands every decoding on to a real decoder, and counts them.
class CountingDecoder : public ImageDecoder {
public:
    explicit CountingDecoder(ImageDecoder& real)
        : m_real(real)
    {
    }

    QImage decodeToFit(const QByteArray& bytes, QSize box) override
    {
        ++calls;
        return m_real.decodeToFit(bytes, box);
    }

    int calls = 0;

private:
    ImageDecoder& m_real;
};

// Hands every file operation on to a real file system, and counts the reads and the look-ups.
class CountingFileSystem : public FileSystem {
public:
    explicit CountingFileSystem(FileSystem& real)
        : m_real(real)
    {
    }

    bool makeDirectory(const QString& path) override { return m_real.makeDirectory(path); }
    using FileSystem::writeFile;
    bool writeFile(const QString& path, const QByteArray& bytes, Reserve reserve) override
    {
        return m_real.writeFile(path, bytes, reserve);
    }
    using FileSystem::replaceFile;
    bool replaceFile(
        const QString& path, const void* data, std::size_t size, Reserve reserve) override
    {
        return m_real.replaceFile(path, data, size, reserve);
    }
    bool linkFile(const QString& existing, const QString& path) override
    {
        return m_real.linkFile(existing, path);
    }
    bool belowReserve(const QString& path) override { return m_real.belowReserve(path); }
    QString localPath(const QString& path) override { return m_real.localPath(path); }
    void holdDirectories() override { m_real.holdDirectories(); }
    void releaseDirectories() override { m_real.releaseDirectories(); }
    using FileSystem::readFileInto;
    bool readFileInto(const QString& path, QByteArray& bytes, FileInfo* info) override
    {
        ++reads;
        return m_real.readFileInto(path, bytes, info);
    }
    std::optional<FileInfo> fileInfo(const QString& path) override
    {
        lookUps << path;
        return m_real.fileInfo(path);
    }
    bool exists(const QString& path) override
    {
        lookUps << path;
        return m_real.exists(path);
    }

    int reads = 0;
    QStringList lookUps;

private:
    FileSystem& m_real;
};

// A disk at its reserve while atReserve is set: what must keep the reserve is refused, as the local
// file system refuses it, and links, which take no data, go on. Everything else reaches the real
// file system.
class ReserveFileSystem : public CountingFileSystem {
public:
    using CountingFileSystem::CountingFileSystem;

    using FileSystem::writeFile;
    bool writeFile(const QString& path, const QByteArray& bytes, Reserve reserve) override
    {
        return refuses(reserve) ? false : CountingFileSystem::writeFile(path, bytes, reserve);
    }
    using FileSystem::replaceFile;
    bool replaceFile(
        const QString& path, const void* data, std::size_t size, Reserve reserve) override
    {
        return refuses(reserve) ? false
                                : CountingFileSystem::replaceFile(path, data, size, reserve);
    }
    bool belowReserve(const QString& path) override
    {
        return atReserve || CountingFileSystem::belowReserve(path);
    }

    bool atReserve = false;

private:
    bool refuses(Reserve reserve) const { return atReserve && reserve == Reserve::Keep; }
};

// The frames' index in memory: what it is told of the frames, where a test needs no database of
// them (and no lock of one held between ticks).
class MemoryFrameIndex : public FrameIndex {
public:
    void open() override { }
    void close() override { }
    void selectRun(const QString&) override { }
    void beginRecording(qint64) override { }
    void recordFrame(qint32 number, const FrameRecord& record) override { frames[number] = record; }
    std::optional<FrameRecord> frame(qint32 number) override
    {
        const auto found = frames.find(number);
        return found == frames.end() ? std::nullopt : std::optional(found->second);
    }

    std::map<qint32, FrameRecord> frames;
};

// A folder's lock that another holder has, or that is free, as the test says, with the socket
// where the test says.
class FakeInstanceLock : public InstanceLock {
public:
    FakeInstanceLock(Outcome outcome, QString socketPath)
        : m_outcome(outcome)
        , m_socketPath(std::move(socketPath))
    {
    }
    Outcome take() override
    {
        ++takes;
        return m_outcome;
    }
    void release() override { }
    QString socketPath() const override { return m_socketPath; }

    int takes = 0;

private:
    Outcome m_outcome;
    QString m_socketPath;
};
