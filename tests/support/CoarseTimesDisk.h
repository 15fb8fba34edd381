#pragma once

#include <QString>
#include <QTemporaryDir>

// An ext4 file system with 128-byte inodes, which keep file times to the whole second (as ext3,
// sshfs and many network shares do), loop-mounted over a folder for the life of the object. Needs
// the right to mount (root in CI) and mkfs.ext4; mounted() says whether it worked.
class CoarseTimesDisk {
public:
    explicit CoarseTimesDisk(const QString& directory);
    ~CoarseTimesDisk();
    CoarseTimesDisk(const CoarseTimesDisk&) = delete;
    CoarseTimesDisk& operator=(const CoarseTimesDisk&) = delete;

    bool mounted() const { return m_mounted; }

private:
    QTemporaryDir m_image;
    QString m_directory;
    bool m_mounted = false;
};
