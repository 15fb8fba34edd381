#pragma once

#include "index/FrameIndex.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <vector>

class FileSystem;

// A run's index read and written whole, for the keeping of runs: a folder split into runs, their
// frames renumbered with their capture times, kinds and text, numbers without a file given the
// frame before them, and a run copied to another disk. SqliteFrameIndex's file and rules (mode
// 0600, never through a symbolic link); a connection of its own for each call.
class RunIndexFile {
public:
    struct Frame {
        FrameRecord record;
        qint64 recording = 0; // the recordings row it was captured in; 0 where none is known
    };
    struct Text {
        qint32 firstFrame = 0;
        qint32 lastFrame = 0; // 0: open, up to the next stretch or the run's last frame
        qint64 capturedMs = 0;
        QByteArray content; // UTF-8, as stored
        QByteArray words; // TextWords' encoding, as stored
    };
    struct Contents {
        std::map<qint32, Frame> frames; // by number
        std::map<qint64, qint64> recordings; // id to the time it began
        std::vector<Text> texts; // by first frame
        std::map<QString, QString> meta;
    };

    explicit RunIndexFile(FileSystem& files);

    // What the index of the run in runDirectory holds; nothing where it has none or it cannot be
    // read (damaged, locked). Makes nothing.
    std::optional<Contents> read(const QString& runDirectory);
    // Its meta rows alone, read the same way (empty where there are none).
    std::map<QString, QString> meta(const QString& runDirectory);
    // Adds contents to the run's index, made where there is none: frames and meta replace rows of
    // the same number and key, recordings and texts are added as they are.
    bool write(const QString& runDirectory, const Contents& contents);
    // A run's files changed identity (copied to another disk): the rows that described the file
    // before of each number describe the one after.
    struct Moved {
        qint32 number = 0;
        FileInfo before;
        FileInfo after;
    };
    bool follow(const QString& runDirectory, const std::vector<Moved>& moved);

private:
    FileSystem& m_files;
};
