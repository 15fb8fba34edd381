#pragma once

#include "TextPictures.h"

#include <QStringList>

// A 1920 x 1080 window's chrome with labels: a toolbar of round icons, a row of check boxes
// (every other one ticked), separators, a scroll bar and a photo-like gradient, and buttons
// labelled latinLabels (DejaVu Sans, 13 px) over Chinese labels (Noto Sans CJK SC, 14 px), at
// most 8 of each. Only the labels are listed as drawn: whatever else is read is not text.
TextPictures windowChrome(
    bool dark, const QStringList& latinLabels, const QStringList& chineseLabels);
