#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// The program's file operations, on its path texts ("D:\Ostrel\截图1.jpg"). Files and directories
// it makes are the user's alone (0600, 0700): they hold screenshots. No write follows a symbolic
// link; a link where a file is written is replaced by the file.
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
    // The whole content into bytes, reusing their capacity; false, with bytes empty, when the file
    // is missing, unreadable, no regular file or larger than kMaxReadBytes.
    virtual bool readFileInto(const QString& path, QByteArray& bytes) = 0;
    virtual bool exists(const QString& path) = 0;

    // The whole content, or an empty array when readFileInto fails.
    QByteArray readFile(const QString& path)
    {
        QByteArray bytes;
        readFileInto(path, bytes);
        return bytes;
    }

    // A frame is a few hundred kilobytes: whatever else lies in the folder under a frame's name
    // must not take the memory.
    static constexpr qint64 kMaxReadBytes = 64 * 1024 * 1024;
};
