#pragma once

#include <QString>

class FileFinder;

// The recording on disk: one fixed directory with one JPEG per frame, numbered from 1, and the
// scratch bitmap that every capture overwrites. The numbered names are the whole format.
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

// "D:\Ostrel\截图" + n in plain decimal digits + ".jpg".
QString framePath(qint32 frameNumber);

// One past the last of the consecutive frames 2, 3, … found after any JPEG at all is found; 1 when
// the directory holds no JPEG. Frame 1 itself is never looked for.
qint32 probeFrameLimit(FileFinder& finder);

} // namespace FrameStore
