#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

// What a file is on the disk: its identity (two names of one file share it) and its times.
struct FileInfo {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0; // since the epoch
    std::int64_t changedNs = 0; // the status change: any write or rename moves it
    bool sameFileAs(const FileInfo& other) const
    {
        return device == other.device && inode == other.inode;
    }
};

// Whether a write of new bytes may take the disk's reserve of free space (see FileSystem).
enum class Reserve {
    Keep, // refused while the free space left after it would be below the reserve
    MayUse, // goes ahead below the reserve too: the one write that must (a recording's first frame)
};

// The program's file operations, on its path texts ("D:\Ostrel\截图1.jpg"). Files and directories
// it makes are the user's alone (0600, 0700): they hold screenshots. No write follows a symbolic
// link; a link where a file is written is replaced by the file. No write of new bytes fills the
// disk: they are refused while the free space is below a reserve, unless the caller says
// otherwise; a second name of a file (a link) takes no bytes and is not refused.
//
// Directories that operations pass through are kept open between them only while someone holds
// them (holdDirectories()); otherwise every operation opens what it needs and closes it again, so
// that nothing keeps a removable disk behind the frame folder busy while the program is idle.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Makes the last directory of the path; true when it exists afterwards.
    virtual bool makeDirectory(const QString& path) = 0;
    // Creates the file or overwrites its content in place, so that its blocks are reused from one
    // write to the next (the scratch bitmap). A reader of the file never sees half a write.
    virtual bool writeFile(const QString& path, const QByteArray& bytes, Reserve reserve) = 0;
    bool writeFile(const QString& path, const QByteArray& bytes)
    {
        return writeFile(path, bytes, Reserve::Keep);
    }
    // Replaces the file so that it is either complete or untouched, and on the disk when this
    // returns (the frames): what a crash, a full disk or a second writer leaves is a whole file.
    virtual bool replaceFile(
        const QString& path, const void* data, std::size_t size, Reserve reserve)
        = 0;
    bool replaceFile(const QString& path, const void* data, std::size_t size)
    {
        return replaceFile(path, data, size, Reserve::Keep);
    }
    // Makes path a second name of the file that existing names (a hard link), replacing whatever
    // path named, whole or not at all: the bytes are stored once. False where the file system has
    // no hard links; the caller then writes the bytes. Either name can later be replaced (the
    // program replaces files by rename) without changing the other.
    virtual bool linkFile(const QString& existing, const QString& path) = 0;
    // Whether the free space of the file system that path's directory is on is at the reserve now
    // (below it, or too close to it for another frame): why a write of new bytes was refused.
    virtual bool belowReserve(const QString& path) = 0;
    // The local path of what a path text reaches, spelled as on the disk and with its directory's
    // symbolic links resolved, for code that opens it by other means (a database); the last name as
    // written when nothing has it yet; empty when its directory is missing.
    virtual QString localPath(const QString& path) = 0;

    // Keeps the directories that operations pass through open until as many releases as holds:
    // while recording or playing, every tick saves the look-ups.
    virtual void holdDirectories() = 0;
    virtual void releaseDirectories() = 0;
    // The whole content into bytes, reusing their capacity, and when info is given what the file
    // read is (from the same open file, at no extra cost); false, with bytes empty, when the file
    // is missing, unreadable, no regular file or larger than kMaxReadBytes.
    virtual bool readFileInto(const QString& path, QByteArray& bytes, FileInfo* info) = 0;
    bool readFileInto(const QString& path, QByteArray& bytes)
    {
        return readFileInto(path, bytes, nullptr);
    }
    // What the name reaches (symbolic links followed); nothing when it reaches nothing.
    virtual std::optional<FileInfo> fileInfo(const QString& path) = 0;
    virtual bool exists(const QString& path) = 0;

    // The whole content, or an empty array when readFileInto fails.
    QByteArray readFile(const QString& path)
    {
        QByteArray bytes;
        readFileInto(path, bytes, nullptr);
        return bytes;
    }

    // A frame is a few hundred kilobytes: whatever else lies in the folder under a frame's name
    // must not take the memory.
    static constexpr qint64 kMaxReadBytes = 64 * 1024 * 1024;
};

// Holds a file system's directories open for its lifetime.
class HeldDirectories {
public:
    explicit HeldDirectories(FileSystem& files)
        : m_files(files)
    {
        m_files.holdDirectories();
    }
    ~HeldDirectories() { m_files.releaseDirectories(); }
    HeldDirectories(const HeldDirectories&) = delete;
    HeldDirectories& operator=(const HeldDirectories&) = delete;

private:
    FileSystem& m_files;
};
