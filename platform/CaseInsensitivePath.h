#pragma once

#include <QString>
#include <QStringView>

struct stat;

// Name matching without regard to case, as on the file systems the path texts come from: two names
// match when their UTF-16 units are equal after simple upper-casing, unit by unit.
namespace CaseInsensitivePath {

bool namesMatch(QStringView a, QStringView b);

// '*' matches any run of units, '?' exactly one; everything else matches without regard to case.
bool wildcardMatch(QStringView pattern, QStringView name);
bool hasWildcard(QStringView name);

// The name of the entry of a directory that matches name: name itself when it exists, else the
// first entry that matches without regard to case; empty when none does. When info is given, it
// receives what the entry reaches (symbolic links followed).
QString matchingEntry(int directoryFd, const QString& name, struct stat* info = nullptr);
// The same for a directory given by its local path.
QString matchingEntry(const QString& directory, const QString& name, struct stat* info = nullptr);

} // namespace CaseInsensitivePath
