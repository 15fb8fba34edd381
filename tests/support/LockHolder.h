#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

// A process of its own that holds a file under an exclusive lock (flock), as a writer holds its
// temporary file, from the object's construction until its end.
class LockHolder {
public:
    explicit LockHolder(const QString& path)
    {
        // Made before the fork: the child only makes system calls.
        const QByteArray name = QFile::encodeName(path);
        int ready[2];
        int release[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(release, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // Its own copy of the other end would keep the release from ever reading as the end.
            ::close(release[1]);
            ::close(ready[0]);
            const int file = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
            const char locked = file >= 0 && ::flock(file, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
            if (::write(ready[1], &locked, 1) == 1) {
                // Until the other end closes.
                char byte;
                while (::read(release[0], &byte, 1) < 0 && errno == EINTR) { }
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        m_release = release[1];
        char locked = 'n';
        while (::read(ready[0], &locked, 1) < 0 && errno == EINTR) { }
        ::close(ready[0]);
        m_locked = m_pid > 0 && locked == 'y';
    }
    ~LockHolder()
    {
        if (m_release >= 0)
            ::close(m_release);
        int status = 0;
        if (m_pid > 0)
            ::waitpid(m_pid, &status, 0);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Whether the process holds the lock.
    bool locked() const { return m_locked; }

private:
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_locked = false;
};
