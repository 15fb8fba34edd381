#pragma once

#include <QString>

// A tmpfs of a given size (and read-only, when asked) mounted over a folder for the life of the
// object: a disk that fills up, or a home that cannot be written. Needs the right to mount (root
// in CI); mounted() says whether it worked, so that a test can skip without it.
class TmpfsMount {
public:
    TmpfsMount(const QString& directory, const QString& options);
    ~TmpfsMount();
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    // Makes a mounted read-write tmpfs read-only, or the other way round.
    bool remount(const QString& options);
    // Unmounts it now, as a user ejects a disk: fails while anything keeps it busy (an open file
    // or directory).
    bool unmount();

private:
    QString m_directory;
    bool m_mounted = false;
};
