#pragma once

#include <QString>

class FileFinder;

// The recording on disk: one fixed directory with one JPEG per frame, numbered from 1, and the
// scratch bitmap that every capture overwrites. The numbered names are the whole format.
//
// The fixed directory holds the current run (the frames numbered since the program started).
// Earlier runs are kept in folders of their own below it (keptRunsDirectory), laid out the same
// way, frames numbered from 1 with their index beside them, so that every run is played and
// exported by the same code: the functions that take a run directory serve them all.
namespace FrameStore {

inline const QString frameDirectory = QStringLiteral("D:\\Ostrel");
inline const QString probePattern = QStringLiteral("D:\\Ostrel\\*.jpg");
// One file under two spellings: the capture writes the first, the converter reads the second.
inline const QString bitmapPathWritten = QStringLiteral("D:\\Ostrel\\截图.bmp");
inline const QString bitmapPathRead = QStringLiteral("D:\\Ostrel\\截图.BMP");
// The recording's index (capture times, kinds of frames): derived data in a hidden folder, which
// the probe's pattern does not see.
inline const QString indexDirectory = QStringLiteral("D:\\Ostrel\\.lumetra");
inline const QString indexPath = QStringLiteral("D:\\Ostrel\\.lumetra\\index.sqlite");
// Where earlier runs are kept, one folder each, named by the capture time of its first frame.
inline const QString keptRunsDirectory = QStringLiteral("D:\\Ostrel\\以前的录像");

// "D:\Ostrel\截图" + n in plain decimal digits + ".jpg".
QString framePath(qint32 frameNumber);

// One past the last of the consecutive frames 2, 3, … found after any JPEG at all is found; 1 when
// the directory holds no JPEG. Frame 1 itself is never looked for.
qint32 probeFrameLimit(FileFinder& finder);

// The same for the run in runDirectory (frameDirectory for the current one).
QString framePath(const QString& runDirectory, qint32 frameNumber);
qint32 probeFrameLimit(FileFinder& finder, const QString& runDirectory);
QString indexDirectoryOf(const QString& runDirectory);
QString indexPathOf(const QString& runDirectory);

// The directory of the kept run named name, or frameDirectory for an empty name (the current run).
QString runDirectory(const QString& keptRunName);
// Whether name can name a kept run: one plain, visible name (no separator, no leading dot, no
// wildcard), so that a name from outside never reaches another folder.
bool isKeptRunName(const QString& name);

} // namespace FrameStore
