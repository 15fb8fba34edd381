#include "TmpfsMount.h"

#include <QFile>

#include <sys/mount.h>

TmpfsMount::TmpfsMount(const QString& directory, const QString& options)
    : m_directory(directory)
{
    const QByteArray where = QFile::encodeName(directory);
    const bool readOnly = options.split(QLatin1Char(',')).contains(QStringLiteral("ro"));
    m_mounted = ::mount("lumetra-test", where.constData(), "tmpfs", readOnly ? MS_RDONLY : 0,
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
    const bool readOnly = options.split(QLatin1Char(',')).contains(QStringLiteral("ro"));
    return ::mount("lumetra-test", QFile::encodeName(m_directory).constData(), "tmpfs",
               MS_REMOUNT | (readOnly ? MS_RDONLY : 0), options.toLatin1().constData())
        == 0;
}
