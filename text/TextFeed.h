#pragma once

#include "text/ReaderProcess.h"
#include "text/ScreenLines.h"
#include "text/ScreenMirror.h"
#include "text/TextReading.h"

#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class TextStore;

// Reads the text of the recorded screens in the text reader's process and stores it, stretch by
// stretch, in the run's index. The recorder's thread only copies what changed into a grey mirror
// of the screen (ScreenMirror) and notes the frame; a thread of its own sends the reader the
// region that changed since the last picture it read, widened to whole lines (ScreenLines), and
// merges the words that come back with the text known for the rest of the screen. At most one
// picture waits: the newest, with every change since the last one read. A reader that crashed,
// hung or grew too big is started again after a pause that doubles each time, and reads what
// changed meanwhile.
class TextFeed : public TextReading {
public:
    struct Options {
        QString readerProgram; // the program to start, with
        QStringList readerArguments;
        QSize frameSize; // the recorder's frames: the words' boxes are stored in their coordinates
        std::chrono::milliseconds hangAfter { std::chrono::seconds(60) };
        std::chrono::milliseconds firstRetry { std::chrono::seconds(1) };
        std::chrono::milliseconds lastRetry { std::chrono::seconds(64) };
    };

    TextFeed(TextStore& store, Options options);
    ~TextFeed() override;
    TextFeed(const TextFeed&) = delete;
    TextFeed& operator=(const TextFeed&) = delete;

    bool wantsPictures() const override { return true; }
    void recordingStarted(const QString& runDirectory) override;
    void recordingStopped() override;
    void pictureTaken(qint32 frame, qint64 capturedMs, const ScreenPixels& screen) override;

    // Waits until everything handed over so far is read and stored, no longer than timeout;
    // whether it is.
    bool waitUntilRead(std::chrono::milliseconds timeout);
    // What it did so far, for tests and benchmarks.
    struct Counts {
        int reads = 0; // pictures the reader answered
        qint64 pixelsRead = 0;
        int failures = 0; // pictures it did not answer (it crashed, hung, was ended)
    };
    Counts counts() const;
    // The reader's process ID while one runs, else 0.
    pid_t readerPid() const { return m_reader.pid(); }

private:
    void work();
    void retryLater(ReaderProcess::Outcome outcome);
    ScreenText screenText(qint32 frame, qint64 capturedMs, QSize screenSize) const;

    TextStore& m_store;
    Options m_options;
    ReaderProcess m_reader;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    bool m_quit = false;
    bool m_recording = false;
    bool m_engineMissing = false;
    QString m_runDirectory;
    ScreenMirror m_mirror;
    ScreenLines m_lines;
    int m_generation = 0; // counts the screen's sizes: a reply for another size is dropped
    QRect m_changed; // in the mirror since the last picture sent to the reader
    qint32 m_frame = 0; // the newest frame of those changes, and when it was captured
    qint64 m_capturedMs = 0;
    bool m_reading = false;
    std::chrono::milliseconds m_retryDelay {};
    std::chrono::steady_clock::time_point m_retryAt {};
    quint32 m_requests = 0;
    Counts m_counts;
    std::thread m_worker;
};
