#pragma once

#include "platform/files/FileDescriptor.h"
#include "platform/files/ReplacingFile.h"

#include <QString>

#include <optional>

// The file of a video being made at a path the user chose: a ReplacingFile in that folder (mode
// 0600; unnamed where the file system allows, else ".lumetra-video-PID-N.part", locked by its
// writer for the minutes an export takes), which takes the chosen name only at commit(). Until
// then the name keeps what it held. Before it is made, what killed exports left in the folder
// goes: the ".part" files no writer holds locked. The recorder's clearing of its own ".tmp" files
// leaves them alone, and this one leaves those.
class VideoFile {
public:
    explicit VideoFile(const QString& path);

    // -1 when the file could not be made (error() says why).
    int descriptor() const { return m_file ? m_file->descriptor() : -1; }
    // The errno of the first failure, 0 when there was none.
    int error() const { return m_error != 0 ? m_error : m_file ? m_file->error() : 0; }

    // Flushes the file to the disk and renames it into place, replacing what had the name (a
    // symbolic link there is replaced, not followed); false with error() set when that fails.
    bool commit() { return m_file && m_file->commit(true); }

private:
    FileDescriptor m_directory;
    std::optional<ReplacingFile> m_file;
    int m_error = 0;
};
