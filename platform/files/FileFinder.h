#pragma once

#include <QString>

// Finds the first file that matches a path or a wildcard pattern ('*' and '?' in the last
// component). The finder keeps a search state between calls until release() is called.
class FileFinder {
public:
    virtual ~FileFinder() = default;

    // The name of the first matching file, or the empty text when none matches.
    virtual QString findFirst(const QString& pattern) = 0;
    virtual void release() = 0;
};
