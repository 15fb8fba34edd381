#pragma once

#include <QString>

// The file of a video being made: a temporary file in the folder of the chosen name, mode 0600,
// that takes that name only when commit() is called. Until then the name keeps what it held, and
// the temporary file goes with the object: unnamed where the file system allows (O_TMPFILE), so
// that even a killed process leaves nothing, else a hidden name removed by the destructor.
class VideoFile {
public:
    explicit VideoFile(const QString& path);
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // -1 when the file could not be made (error() says why).
    int descriptor() const { return m_file; }
    // The errno of the first failure, 0 when there was none.
    int error() const { return m_error; }

    // Flushes the file to the disk and renames it into place, replacing what had the name (a
    // symbolic link there is replaced, not followed); false with error() set when that fails.
    bool commit();

private:
    bool createNamed();

    int m_directory = -1;
    int m_file = -1;
    int m_error = 0;
    QByteArray m_name;
    QByteArray m_temporaryName; // empty while the file has no name
    bool m_committed = false;
};
