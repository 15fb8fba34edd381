#pragma once

#include <QByteArray>
#include <QString>

// Whole-file writes and reads at local paths, for setting up and checking frame folders.
bool writeBytes(const QString& path, const QByteArray& bytes);
QByteArray readBytes(const QString& path);
