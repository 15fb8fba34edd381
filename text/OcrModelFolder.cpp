#include "text/OcrModelFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace OcrModelFolder {

QString find()
{
    QString named = qEnvironmentVariable(kEnvironmentVariable);
    if (!named.isEmpty())
        return named;
    // The reader runs without a Qt application object: the program's folder from the kernel.
    const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    const QString programFolder = QFileInfo(program).absolutePath();
    const QStringList candidates = { programFolder + QStringLiteral("/ocr-models"),
        QDir::cleanPath(programFolder + QStringLiteral("/../share/lumetra/ocr-models")) };
    for (const QString& folder : candidates)
        if (QFileInfo(folder).isDir())
            return folder;
    return candidates.first();
}

} // namespace OcrModelFolder
