#pragma once

#include <QByteArray>

// A file that replaces a name of a directory whole or not at all. Its bytes go to a file of its
// own in that directory, mode 0600, which the object holds under an exclusive lock (flock) from
// before any other process could reach it until commit() or its end: unnamed where the file system
// allows (O_TMPFILE), so that a process killed meanwhile leaves nothing, and given a temporary name
// only just before the rename; else under a temporary name of its own (prefix, the process number,
// a serial, suffix), made with mode 0000 and opened to 0600 only once locked, which the destructor
// removes unless commit() renamed it into place. Until commit() the name keeps what it held.
class ReplacingFile {
public:
    // directoryFd stays the caller's and must outlive the object.
    ReplacingFile(
        int directoryFd, QByteArray name, QByteArray temporaryPrefix, QByteArray temporarySuffix);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // -1 when no file could be made (error() says why).
    int descriptor() const { return m_file; }
    // The errno of the first failure, 0 when there was none.
    int error() const { return m_error; }

    // Flushes the file to the disk first when durable (otherwise a power cut can leave the name
    // on an empty file), then renames it into place, replacing what had the name: a symbolic link
    // there is replaced, not followed, and the lock given up. False, with error() set, when that
    // fails.
    bool commit(bool durable);

    // A temporary name of this process: unique within it by the serial and among processes by the
    // process number; one taken all the same (a process of another PID namespace) is met by
    // O_EXCL or EEXIST and the next serial.
    static QByteArray temporaryName(const QByteArray& prefix, const QByteArray& suffix);
    static constexpr int kNameAttempts = 100;
    // Gives the file at (fromDirectory, from) a second name, a temporary one, in directory (linkat
    // with flags); that name, or an empty one with errno set.
    static QByteArray linkUnderTemporaryName(int fromDirectory, const char* from, int flags,
        int directory, const QByteArray& prefix, const QByteArray& suffix);

    // Whether name has the form of the temporary names of that prefix and suffix.
    static bool isTemporaryName(
        const QByteArray& name, const QByteArray& prefix, const QByteArray& suffix);
    // Removes from the directory what killed writers left under temporary names of that prefix
    // and suffix: a regular file of one name that no writer holds locked. Neither the number in
    // a name nor a file's age tells: a writer of another PID namespace or another machine shares
    // numbers, and a network file system's clock differs from this one. Left alone are a file of
    // mode 0000 (its writer has made it and is about to lock it), one with other names too (a
    // link being renamed into place), and what is not a regular file.
    static void removeLeftovers(
        int directoryFd, const QByteArray& prefix, const QByteArray& suffix);

private:
    bool createNamed();
    void fail();

    int m_directory;
    QByteArray m_name;
    QByteArray m_prefix;
    QByteArray m_suffix;
    int m_file = -1;
    int m_error = 0;
    QByteArray m_temporaryName; // empty while the file has no name
    bool m_committed = false;
};
