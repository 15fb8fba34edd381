/*
 * Builds a QFont whose family list is tried in order: the first installed family is used, and the
 * later ones are fallbacks.
 */
#include "app/SongFont.h"

#include <QStringList>

QFont songFont(int pixelSize)
{
    QFont font;
    font.setFamilies({
        QStringLiteral("宋体"),
        QStringLiteral("SimSun"),
        QStringLiteral("AR PL UMing CN"),
        QStringLiteral("Noto Serif CJK SC"),
        QStringLiteral("Source Han Serif SC"),
        QStringLiteral("AR PL SungtiL GB"),
    });
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Normal);
    return font;
}
