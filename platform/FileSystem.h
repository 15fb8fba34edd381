#pragma once

#include <QByteArray>
#include <QString>

// Whole-file operations on the program's path texts.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool makeDirectory(const QString& path) = 0;
    // Creates the file or replaces its content.
    virtual bool writeFile(const QString& path, const QByteArray& bytes) = 0;
    // The whole content, or an empty array when the file is missing or unreadable.
    virtual QByteArray readFile(const QString& path) = 0;
};
