#pragma once

#include <QFont>

// The captions' typeface: "宋体" where it is installed, otherwise a Song-style CJK font, at a
// character height of pixelSize pixels and normal weight.
QFont songFont(int pixelSize);
