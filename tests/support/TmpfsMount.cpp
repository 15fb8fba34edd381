#include "TmpfsMount.h"

#include <QFile>

#include <sys/mount.h>

namespace {

unsigned long readOnlyFlag(const QString& options)
{
    return options.split(QLatin1Char(',')).contains(QStringLiteral("ro")) ? MS_RDONLY : 0;
}

} // namespace

TmpfsMount::TmpfsMount(const QString& directory, const QString& options)
    : m_directory(directory)
{
    const QByteArray where = QFile::encodeName(directory);
    m_mounted = ::mount("lumetra-test", where.constData(), "tmpfs", readOnlyFlag(options),
                    options.toLatin1().constData())
        == 0;
}

TmpfsMount::~TmpfsMount()
{
    if (m_mounted)
        ::umount2(QFile::encodeName(m_directory).constData(), MNT_DETACH);
}

bool TmpfsMount::remount(const QString& options)
{
    return ::mount("lumetra-test", QFile::encodeName(m_directory).constData(), "tmpfs",
               MS_REMOUNT | readOnlyFlag(options), options.toLatin1().constData())
        == 0;
}

bool TmpfsMount::unmount()
{
    if (m_mounted && ::umount2(QFile::encodeName(m_directory).constData(), 0) == 0)
        m_mounted = false;
    return !m_mounted;
}
