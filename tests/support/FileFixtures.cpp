#include "FileFixtures.h"

#include <QFile>

#include <sys/stat.h>

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

namespace {

struct stat statusOf(const QString& path)
{
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

} // namespace

unsigned long long inodeOf(const QString& path) { return statusOf(path).st_ino; }

int linkCount(const QString& path) { return int(statusOf(path).st_nlink); }

long long modifiedNs(const QString& path)
{
    const struct stat info = statusOf(path);
    return (long long)(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}
