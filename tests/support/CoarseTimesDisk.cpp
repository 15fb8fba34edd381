#include "CoarseTimesDisk.h"

#include <QFile>
#include <QProcess>

#include <sys/mount.h>

namespace {

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0;
}

} // namespace

CoarseTimesDisk::CoarseTimesDisk(const QString& directory)
    : m_directory(directory)
{
    const QString image = m_image.filePath(QStringLiteral("coarse.img"));
    {
        QFile file(image);
        if (!file.open(QIODevice::WriteOnly) || !file.resize(64 << 20))
            return;
    }
    m_mounted = run(QStringLiteral("mkfs.ext4"),
                    { QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-I"),
                        QStringLiteral("128"), image })
        && run(QStringLiteral("mount"),
            { QStringLiteral("-o"), QStringLiteral("loop"), image, directory });
}

CoarseTimesDisk::~CoarseTimesDisk()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_directory).constData(), MNT_DETACH);
}
