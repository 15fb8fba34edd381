#include "app/QtTexts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

void installChineseQtTexts(QCoreApplication& application)
{
    // Lives as long as the application: a translator must outlive its installation.
    auto* texts = new QTranslator(&application);
    if (texts->load(
            QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(texts);
    else
        delete texts;
}
