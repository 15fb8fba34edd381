#pragma once

class QCoreApplication;

// Qt's own texts (the buttons and labels of the standard file dialog and of message boxes) in
// Simplified Chinese, like every text of the program, whatever the user's locale. Leaves them in
// English where the translations are not installed (Debian's qt6-translations-l10n).
void installChineseQtTexts(QCoreApplication& application);
