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

// The program's file operations, on its path texts ("D:\Ostrel\截图1.jpg"). Files and directories
// it makes are the user's alone (0600, 0700): they hold screenshots. No write follows a symbolic
// link; a link where a file is written is replaced by the file. No write fills the disk: writes
// are refused while the free space is below a reserve.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Makes the last directory of the path; true when it exists afterwards.
    virtual bool makeDirectory(const QString& path) = 0;
    // Creates the file or overwrites its content in place, so that its blocks are reused from one
    // write to the next (the scratch bitmap). A reader of the file never sees half a write.
    virtual bool writeFile(const QString& path, const QByteArray& bytes) = 0;
    // Replaces the file so that it is either complete or untouched, and on the disk when this
    // returns (the frames): what a crash, a full disk or a second writer leaves is a whole file.
    virtual bool replaceFile(const QString& path, const void* data, std::size_t size) = 0;
    // Makes path a second name of the file that existing names (a hard link), replacing whatever
    // path named, whole or not at all: the bytes are stored once. False where the file system has
    // no hard links; the caller then writes the bytes. Either name can later be replaced (the
    // program replaces files by rename) without changing the other.
    virtual bool linkFile(const QString& existing, const QString& path) = 0;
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
