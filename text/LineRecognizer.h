#pragma once

#include "index/ScreenText.h"
#include "text/LineInk.h"

#include <QByteArray>
#include <QCache>
#include <QList>
#include <QString>
#include <QStringList>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <memory>
#include <vector>

// Reads one line of text with PP-OCR's recognition network: the line's picture brought to the
// network's height, one network per input width (OpenCV runs them only at the width they were
// written for; the widths share one file of layers and weights), greedy CTC decoding of our own,
// the spaces between words put back where the picture shows them, and the words' boxes from where
// the network placed their characters.
class LineRecognizer {
public:
    // Reads the character list and finds the widths in folder, loading the narrowest network to
    // know that the files load; false, with the cause in error, when they do not.
    bool load(const QString& folder, QString& error);

    // The words of one line cut from a picture (CV_8UC1), boxes in its coordinates, all of line 0.
    // A line already read (the same pixels) is not read again.
    QList<TextWord> read(const cv::Mat& line);
    // The same for several lines of one picture at once, in their order.
    std::vector<QList<TextWord>> readAll(const std::vector<cv::Mat>& lines);
    // How many lines were given to the network: those not known by their ink already.
    int linesRecognised() const { return m_linesRecognised; }

private:
    // One character the network read: its text and how sure it was, and the columns of its
    // time steps in the line brought to the network's height.
    struct Glyph {
        QString text;
        float probability = 0;
        int first = 0;
        int last = 0; // exclusive
        int centre() const { return (first + last) / 2; }
    };
    struct Variant {
        int width = 0;
        QString path;
        cv::dnn::Net net; // loaded when first needed
        bool failed = false;
    };

    // A line being read: brought to the network's height, its ink, what the network read in it.
    struct Line {
        cv::Size size; // as cut from the picture
        cv::Mat line48;
        double stretch = 1.0; // line48's width over what its height would give
        std::unique_ptr<LineInk> ink;
        // A stretched line's ink at the width its height gives, where its blanks are measured:
        // stretching blurs their edges, and a space became too narrow to tell from a letter's.
        std::unique_ptr<LineInk> unstretchedInk;
        int unstretchedWidth = 0;
        std::vector<Glyph> glyphs;
    };
    // Columns [first, last) of lines[line] at the network's height.
    struct Segment {
        size_t line = 0;
        int first = 0;
        int last = 0;
    };

    // A word of a line and what ended the word before it: the start of the line, a space the
    // network read, Chinese meeting Latin, or a blank in the ink (the blank and the space
    // width it was measured against).
    struct Word {
        enum class Break { Start, Space, Script, Blank };
        std::vector<Glyph> glyphs;
        Break before = Break::Start;
        int column = 0; // of the break, at the network's height
        LineInk::Gap blank;
        double spaceWidth = 0;
    };

    // line at the network's height, inkHeight the rows of its ink as cut.
    static Line prepare(const cv::Mat& line, int inkHeight);
    std::vector<Segment> segmentsOf(const Line& line, size_t index);
    // Reads a segment with the narrowest network that takes it, its characters to its line.
    bool readSegment(const Segment& segment, std::vector<Line>& lines);
    QList<TextWord> wordsOf(const Line& line);
    static std::vector<Glyph> mergedCaseSplits(const std::vector<Glyph>& glyphs);
    // step: the columns of one of the network's steps in ink's; a blank at least
    // spaceOfInkHeight of the ink's height beside it is a space.
    static std::vector<Word> wordsSplit(
        const std::vector<Glyph>& glyphs, const LineInk& ink, int step, double spaceOfInkHeight);
    static void joinLoneLetters(
        std::vector<Word>& words, const LineInk& ink, int width48, int step);
    Variant* variantFor(int width);
    // The width of the narrowest network that takes width columns (loaded or not); 0 if none.
    int paddedWidth(int width) const;
    int widestWidth() const;

    QString m_sharedPath; // what the networks of every width share
    QStringList m_classes; // by class: 0 the CTC blank, then the character list, then a space
    std::vector<Variant> m_variants; // narrowest first
    QCache<QByteArray, QList<TextWord>> m_read; // by the line's ink, boxes from its top left
    int m_linesRecognised = 0;
};
