#include "index/DeletionLog.h"

#include "frames/FrameStore.h"
#include "platform/files/FileSystem.h"

#include <QByteArray>
#include <QList>

namespace {

QByteArray lineOf(const DeletedRun& run)
{
    const QByteArray why = run.why == DeletedRun::Why::TooOld ? "too-old" : "over-share";
    // A run's name has no tab nor line break (FrameStore::isKeptRunName).
    return QByteArray::number(run.deletedMs) + '\t' + run.name.toUtf8() + '\t'
        + QByteArray::number(run.frames) + '\t' + QByteArray::number(qint64(run.bytes)) + '\t' + why
        + '\t' + QByteArray::number(run.limit) + '\n';
}

std::optional<DeletedRun> entryOf(const QByteArray& line)
{
    const QList<QByteArray> fields = line.split('\t');
    if (fields.size() != 6)
        return std::nullopt;
    DeletedRun run;
    bool ok[4] = {};
    run.deletedMs = fields[0].toLongLong(&ok[0]);
    run.name = QString::fromUtf8(fields[1]);
    run.frames = fields[2].toInt(&ok[1]);
    run.bytes = fields[3].toLongLong(&ok[2]);
    run.limit = fields[5].toInt(&ok[3]);
    if (fields[4] == "too-old")
        run.why = DeletedRun::Why::TooOld;
    else if (fields[4] != "over-share")
        return std::nullopt;
    for (const bool read : ok)
        if (!read)
            return std::nullopt;
    return run;
}

} // namespace

DeletionLog::DeletionLog(FileSystem& files)
    : m_files(files)
{
}

bool DeletionLog::add(const std::vector<DeletedRun>& deleted)
{
    if (deleted.empty())
        return true;
    QList<QByteArray> lines = m_files.readFile(FrameStore::deletedRunsPath).split('\n');
    lines.removeAll(QByteArray());
    for (const DeletedRun& run : deleted)
        lines.append(lineOf(run).chopped(1));
    if (lines.size() > kMaxEntries)
        lines = lines.mid(lines.size() - kMaxEntries);
    const QByteArray text = lines.join('\n') + '\n';
    return m_files.makeDirectory(FrameStore::indexDirectory)
        && m_files.replaceFile(FrameStore::deletedRunsPath, text.constData(),
            std::size_t(text.size()), Reserve::MayUse);
}

std::vector<DeletedRun> DeletionLog::entries()
{
    std::vector<DeletedRun> found;
    for (const QByteArray& line : m_files.readFile(FrameStore::deletedRunsPath).split('\n'))
        if (const std::optional<DeletedRun> entry = entryOf(line))
            found.push_back(*entry);
    return found;
}
