#include "platform/CaseInsensitivePath.h"

#include "platform/FileIo.h"

#include <QFile>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace CaseInsensitivePath {

namespace {

    char16_t upperUnit(char16_t unit)
    {
        const char32_t up = QChar::toUpper(char32_t(unit));
        return up < 0x10000 ? char16_t(up) : unit;
    }

    // The units that are not their own upper case, sorted by their upper case, so that the units
    // sharing one upper case can be looked up.
    struct CaseTable {
        std::vector<std::pair<char16_t, char16_t>> byUpper; // (upper case, unit)

        CaseTable()
        {
            for (char32_t unit = 0; unit < 0x10000; ++unit) {
                const char16_t up = upperUnit(char16_t(unit));
                if (up != unit)
                    byUpper.emplace_back(up, char16_t(unit));
            }
            std::sort(byUpper.begin(), byUpper.end());
        }
    };

    struct UpperOrder {
        bool operator()(const std::pair<char16_t, char16_t>& a, char16_t b) const
        {
            return a.first < b;
        }
        bool operator()(char16_t a, const std::pair<char16_t, char16_t>& b) const
        {
            return a < b.first;
        }
    };

    const CaseTable& caseTable()
    {
        static const CaseTable table;
        return table;
    }

    // Follows a symbolic link: what counts is whether the name reaches something.
    bool exists(int directoryFd, const QString& name, struct stat* info)
    {
        struct stat ignored;
        return ::fstatat(
                   directoryFd, QFile::encodeName(name).constData(), info ? info : &ignored, 0)
            == 0;
    }

    // Spelling every case variant of a short name costs a few stat calls, where listing a directory
    // of a long recording would read tens of thousands of entries.
    constexpr std::size_t kMaxVariants = 16;

    // For each position of name, the units that a matching name may hold there, the unit of name
    // first; nothing when more than kMaxVariants names would match.
    std::optional<std::vector<std::vector<char16_t>>> caseChoices(const QString& name)
    {
        const CaseTable& table = caseTable();
        std::vector<std::vector<char16_t>> choices;
        choices.reserve(name.size());
        std::size_t variants = 1;
        for (const QChar ch : name) {
            const char16_t unit = ch.unicode();
            const char16_t up = upperUnit(unit);
            std::vector<char16_t> units { unit };
            if (up != unit && upperUnit(up) == up)
                units.push_back(up);
            const auto sharing
                = std::equal_range(table.byUpper.begin(), table.byUpper.end(), up, UpperOrder {});
            for (auto it = sharing.first; it != sharing.second; ++it)
                if (it->second != unit)
                    units.push_back(it->second);
            variants *= units.size();
            if (variants > kMaxVariants)
                return std::nullopt;
            choices.push_back(std::move(units));
        }
        return choices;
    }

    QString variantThatExists(int directoryFd, const QString& name,
        const std::vector<std::vector<char16_t>>& choices, struct stat* info)
    {
        std::size_t variants = 1;
        for (const auto& units : choices)
            variants *= units.size();
        QString candidate = name;
        // Index 0 spells name itself, which the caller has tried.
        for (std::size_t index = 1; index < variants; ++index) {
            std::size_t rest = index;
            for (std::size_t i = 0; i < choices.size(); ++i) {
                candidate[i] = QChar(choices[i][rest % choices[i].size()]);
                rest /= choices[i].size();
            }
            if (exists(directoryFd, candidate, info))
                return candidate;
        }
        return {};
    }

    QString scanFor(int directoryFd, const QString& name, struct stat* info)
    {
        const std::unique_ptr<DIR, int (*)(DIR*)> dir(
            FileIo::openListing(directoryFd), &::closedir);
        if (!dir)
            return {};
        while (const dirent* entry = ::readdir(dir.get())) {
            QString entryName = QFile::decodeName(entry->d_name);
            if (namesMatch(entryName, name) && exists(directoryFd, entryName, info))
                return entryName;
        }
        return {};
    }

} // namespace

bool namesMatch(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (upperUnit(a[i].unicode()) != upperUnit(b[i].unicode()))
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
                || upperUnit(pattern[p].unicode()) == upperUnit(name[n].unicode()))) {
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

QString matchingEntry(int directoryFd, const QString& name, struct stat* info)
{
    if (name.isEmpty())
        return {};
    if (exists(directoryFd, name, info))
        return name;
    if (const auto choices = caseChoices(name))
        return variantThatExists(directoryFd, name, *choices, info);
    return scanFor(directoryFd, name, info);
}

QString matchingEntry(const QString& directory, const QString& name, struct stat* info)
{
    const FileDescriptor directoryFd(
        ::open(QFile::encodeName(directory).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    return directoryFd.valid() ? matchingEntry(directoryFd.get(), name, info) : QString();
}

} // namespace CaseInsensitivePath
