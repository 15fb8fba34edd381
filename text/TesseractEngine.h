#pragma once

#include "index/ScreenText.h"
#include "text/GreyPicture.h"

#include <QList>

#include <memory>

// Reads the words of a grey picture with Tesseract (Simplified Chinese and English at once, one
// thread), preparing the picture first as Tesseract reads best (enlarged where the text is small,
// dark text on light).
class TesseractEngine {
public:
    TesseractEngine();
    ~TesseractEngine();
    TesseractEngine(const TesseractEngine&) = delete;
    TesseractEngine& operator=(const TesseractEngine&) = delete;

    // Whether the engine and its languages loaded.
    bool ready() const;
    // Words with boxes in the picture's coordinates; scale as in ReadRequest.
    QList<TextWord> read(const GreyPicture& picture, double scale = 1.0);

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};
