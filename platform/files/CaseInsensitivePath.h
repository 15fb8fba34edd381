#pragma once

#include <QString>
#include <QStringView>

#include <dirent.h>

struct stat;

// Name matching without regard to case, as on the file system the path texts were written for.
// The program's own names have caseless stems and Latin extensions ("截图12.jpg", "截图.bmp",
// "Ostrel"), so case here is that of the Latin letters A-Z.
namespace CaseInsensitivePath {

bool namesMatch(QStringView a, QStringView b);

// '*' matches any run of units, '?' exactly one; everything else matches without regard to case.
bool wildcardMatch(QStringView pattern, QStringView name);
bool hasWildcard(QStringView name);

// The one entry of a directory that name reaches, whatever other spellings of it lie there: of the
// entries that match name, the first in a fixed order (at the first letter where two spellings
// differ, the lower case comes first), so that "截图.bmp" and "截图.BMP" reach the same file. A
// symbolic link counts as the entry it is. Empty when nothing matches. When info is given, it
// receives the entry's own status (lstat).
QString findEntry(int directoryFd, const QString& name, struct stat* info = nullptr);

// A listing of the directory open at directoryFd, on a descriptor of its own, so that directoryFd
// stays open and is not moved; null when it cannot be read. Closed with closedir.
DIR* openListing(int directoryFd);

} // namespace CaseInsensitivePath
