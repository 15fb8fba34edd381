#include "platform/files/CaseInsensitivePath.h"

#include <QFile>

#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace CaseInsensitivePath {

namespace {

    bool isUpper(char16_t unit) { return unit >= u'A' && unit <= u'Z'; }
    bool isLower(char16_t unit) { return unit >= u'a' && unit <= u'z'; }
    char16_t folded(char16_t unit) { return isUpper(unit) ? char16_t(unit + 32) : unit; }

    // Spelling every case of a short name costs a few lstat calls, where listing a directory of a
    // long recording would read tens of thousands of entries.
    constexpr int kMaxSpelledLetters = 6;

    // In the order of findEntry: at the first unit where two matching names differ, the one with
    // the lower case letter there comes first.
    bool comesBefore(QStringView a, QStringView b)
    {
        for (qsizetype i = 0; i < a.size(); ++i)
            if (a[i] != b[i])
                return isLower(a[i].unicode());
        return false;
    }

    bool entryStatus(int directoryFd, const char* name, struct stat* info)
    {
        struct stat ignored;
        return ::fstatat(directoryFd, name, info ? info : &ignored, AT_SYMLINK_NOFOLLOW) == 0;
    }

    // Tries the spellings in order: all letters lower case first, the last letter turning upper
    // case fastest. The letters are single units of the name and single bytes of its encoding,
    // turned in both.
    QString spelledEntry(int directoryFd, const QString& name, struct stat* info)
    {
        QString candidate = name;
        QByteArray encoded = QFile::encodeName(name);
        qsizetype units[kMaxSpelledLetters];
        qsizetype bytes[kMaxSpelledLetters];
        int letters = 0;
        for (qsizetype i = 0; i < candidate.size(); ++i)
            if (isUpper(candidate[i].unicode()) || isLower(candidate[i].unicode()))
                units[letters++] = i;
        letters = 0;
        for (qsizetype i = 0; i < encoded.size(); ++i) {
            const auto byte = char16_t(std::uint8_t(encoded[i]));
            if (isUpper(byte) || isLower(byte))
                bytes[letters++] = i;
        }
        const unsigned spellings = 1u << letters;
        for (unsigned upper = 0; upper < spellings; ++upper) {
            for (int j = 0; j < letters; ++j) {
                const bool up = (upper >> (letters - 1 - j)) & 1u;
                const char16_t lower = folded(candidate[units[j]].unicode());
                candidate[units[j]] = QChar(up ? char16_t(lower - 32) : lower);
                encoded[bytes[j]] = char(up ? lower - 32 : lower);
            }
            if (entryStatus(directoryFd, encoded.constData(), info))
                return candidate;
        }
        return {};
    }

    QString listedEntry(int directoryFd, const QString& name, struct stat* info)
    {
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(openListing(directoryFd), &::closedir);
        if (!dir)
            return {};
        QString first;
        while (const dirent* entry = ::readdir(dir.get())) {
            const QString entryName = QFile::decodeName(entry->d_name);
            if (namesMatch(entryName, name) && (first.isEmpty() || comesBefore(entryName, first)))
                first = entryName;
        }
        return first.isEmpty()
                || !entryStatus(directoryFd, QFile::encodeName(first).constData(), info)
            ? QString()
            : first;
    }

} // namespace

bool namesMatch(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (folded(a[i].unicode()) != folded(b[i].unicode()))
            return false;
    return true;
}

bool hasWildcard(QStringView name)
{
    return name.contains(QLatin1Char('*')) || name.contains(QLatin1Char('?'));
}

bool wildcardMatch(QStringView pattern, QStringView name)
{
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype starPattern = -1;
    qsizetype starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starPattern = p++;
            starName = n;
        } else if (p < pattern.size()
            && (pattern[p] == QLatin1Char('?')
                || folded(pattern[p].unicode()) == folded(name[n].unicode()))) {
            ++p;
            ++n;
        } else if (starPattern >= 0) {
            // Let the last '*' swallow one more unit and try again from there.
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

QString findEntry(int directoryFd, const QString& name, struct stat* info)
{
    if (name.isEmpty())
        return {};
    qsizetype letters = 0;
    for (const QChar unit : name)
        letters += isUpper(unit.unicode()) || isLower(unit.unicode());
    if (letters <= kMaxSpelledLetters)
        return spelledEntry(directoryFd, name, info);
    // The spelling all in lower case comes first of all: where it exists, nothing need be listed
    // (the program's own ".lumetra" beside 100,000 frames).
    QString lower = name;
    for (QChar& unit : lower)
        unit = QChar(folded(unit.unicode()));
    if (entryStatus(directoryFd, QFile::encodeName(lower).constData(), info))
        return lower;
    return listedEntry(directoryFd, name, info);
}

DIR* openListing(int directoryFd)
{
    const int fd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    DIR* listing = ::fdopendir(fd);
    if (!listing)
        ::close(fd);
    return listing;
}

} // namespace CaseInsensitivePath
