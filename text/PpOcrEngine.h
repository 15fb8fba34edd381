#pragma once

#include "index/ScreenText.h"
#include "text/GreyPicture.h"

#include <QList>
#include <QString>

#include <memory>

// Reads the words of a grey picture, Chinese and English, with PaddleOCR's PP-OCRv4 networks run
// by OpenCV on one thread: the lines found on the picture somewhat reduced, each line read from
// the picture at its own size, a line read before not read again.
class PpOcrEngine {
public:
    // Loads the networks from folder (OcrModelFolder::find() by default); what is missing or
    // damaged is said in one warning of the text log, and the engine is not ready.
    explicit PpOcrEngine(const QString& folder = {});
    ~PpOcrEngine();
    PpOcrEngine(const PpOcrEngine&) = delete;
    PpOcrEngine& operator=(const PpOcrEngine&) = delete;

    // Whether the networks and the character list loaded.
    bool ready() const;
    // Words with boxes in the picture's coordinates, split at spaces (a run of Chinese characters
    // is one word), the words of one line of the same line number, lines numbered top to bottom;
    // scale as in ReadRequest.
    QList<TextWord> read(const GreyPicture& picture, double scale = 1.0);
    // How many lines the recognition network was given: lines known by their ink are not.
    int linesRecognised() const;
    // How many rows of pictures the finding network was given: strips of lines found before,
    // wherever they were, are not.
    qint64 rowsSearched() const;

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};
