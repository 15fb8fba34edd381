#pragma once

#include <QString>
#include <QTemporaryDir>

#include <optional>

// The home folder of a benchmark, never the user's: the frames, the index and the settings that a
// benchmark makes or reads are its own, and a recording of the user's (~/Ostrel) is never written
// to nor read. HOME names it from then on, for the process and the programs it starts.
class BenchHome {
public:
    // folder: where the benchmark keeps what it makes, for its next runs; empty: a temporary
    // folder, removed at the end. A folder that is the user's home is refused.
    explicit BenchHome(const QString& folder = {});

    // Whether there is one; where there is none, standard error said why.
    bool isValid() const { return !m_path.isEmpty(); }
    const QString& path() const { return m_path; }

private:
    std::optional<QTemporaryDir> m_temporary;
    QString m_path;
};
