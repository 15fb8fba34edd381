#pragma once

#include <QByteArray>
#include <QString>

// Whole-file writes and reads at local paths, for setting up and checking frame folders.
bool writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);

// What stat says of the file at a local path (0 where there is none): its inode, how many names
// it has, and its modification time in nanoseconds.
unsigned long long inodeOf(const QString& path);
int linkCount(const QString& path);
long long modifiedNs(const QString& path);
