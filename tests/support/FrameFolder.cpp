#include "FrameFolder.h"

#include "index/SqliteFrameIndex.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/PathMapping.h"

#include <QDir>

#include <algorithm>
#include <optional>

std::vector<int> framesIn(const QString& directory)
{
    std::vector<int> numbers;
    for (const QString& name :
        QDir(directory).entryList({ QStringLiteral("截图*.jpg") }, QDir::Files)) {
        bool ok = false;
        const int n = name.mid(2, name.size() - 6).toInt(&ok);
        if (ok)
            numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

long long medianInterval(const std::map<int, long long>& appeared)
{
    std::vector<long long> intervals;
    for (auto it = appeared.begin(); it != appeared.end() && std::next(it) != appeared.end(); ++it)
        intervals.push_back(std::next(it)->second - it->second);
    if (intervals.empty())
        return 0;
    std::sort(intervals.begin(), intervals.end());
    return intervals[intervals.size() / 2];
}

std::vector<FrameRecord> indexedFrames(const QString& home, int last)
{
    const PathMapping paths(home);
    LocalFileSystem files(paths);
    SqliteFrameIndex index(files);
    const OpenIndex open(index);
    std::vector<FrameRecord> records;
    for (int n = 1; n <= last; ++n)
        if (const std::optional<FrameRecord> record = index.frame(n))
            records.push_back(*record);
    return records;
}
