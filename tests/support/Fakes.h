#pragma once

#include "platform/capture/ScreenGrabber.h"
#include "platform/files/FileFinder.h"
#include "platform/image/ImageConverter.h"

#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

// Returns whatever the test sets, and remembers what it was asked for.
class FakeScreenGrabber : public ScreenGrabber {
public:
    QByteArray grabScreen(int width, int height) override
    {
        requests.push_back(QSize(width, height));
        return nextBitmap;
    }
    void setRecording(bool recording) override { recordingStates.push_back(recording); }

    QByteArray nextBitmap;
    std::vector<QSize> requests;
    std::vector<bool> recordingStates;
};

// Records every conversion and hands it on to a real converter when one is given.
class RecordingConverter : public ImageConverter {
public:
    struct Call {
        QString source;
        QString destination;
        bool progressive;
        int qualityPercent;
        bool replaceExisting;
        int dotsPerInch;
    };

    explicit RecordingConverter(ImageConverter* real = nullptr)
        : m_real(real)
    {
    }

    bool convertImage(const QString& source, const QString& destination, bool progressive,
        int qualityPercent, bool replaceExisting, int dotsPerInch) override
    {
        calls.push_back(
            { source, destination, progressive, qualityPercent, replaceExisting, dotsPerInch });
        return m_real
            && m_real->convertImage(
                source, destination, progressive, qualityPercent, replaceExisting, dotsPerInch);
    }

    std::vector<Call> calls;

private:
    ImageConverter* m_real;
};

// Answers from a fixed list of existing names, and records the patterns and the releases.
class FakeFileFinder : public FileFinder {
public:
    QString findFirst(const QString& pattern) override
    {
        patterns << pattern;
        return answers.contains(pattern) ? pattern : QString();
    }
    void release() override { ++releases; }

    QStringList answers;
    QStringList patterns;
    int releases = 0;
};
