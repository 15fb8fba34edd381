#pragma once

#include "export/VideoExporter.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <stop_token>

class FileSystem;
class QProgressDialog;
class QThread;
class QTimer;
class QWidget;

// One export, run on a thread of its own while a progress dialog over the window shows the frames
// done and the time left, with a button to cancel. The thread gets the settings and the file
// system and nothing else of the window: it reports through an atomic count that a timer of the
// event thread reads, so that no widget and no AppState field is touched from it.
class ExportJob : public QObject {
    Q_OBJECT

public:
    ExportJob(QWidget* window, FileSystem& files, const ExportSettings& settings);
    // Stops the export, if it still runs, and waits for its thread: the video is then not made.
    ~ExportJob() override;

    void start();
    // Asks the export to stop after the frame it is on.
    void cancel();
    // Whether the export was asked to stop (cancelled, or its window closed); any thread may ask.
    bool stopping() const { return m_stop.stop_requested(); }

    QProgressDialog* progressDialog() const;
    // "已处理 120 / 3000 帧" and the time left, from the time so far.
    static QString progressText(qint32 framesDone, qint32 frames, qint64 elapsedMs);

signals:
    // On the event thread, once the export's thread has ended.
    void finished(const ExportResult& result);

private:
    void showProgress();
    void end();

    FileSystem& m_files;
    const ExportSettings m_settings;
    const qint32 m_frames;
    QPointer<QProgressDialog> m_dialog;
    QTimer* m_timer;
    QThread* m_thread = nullptr;
    QElapsedTimer m_clock;
    std::stop_source m_stop;
    std::atomic<qint32> m_framesDone { 0 };
    ExportResult m_result; // written by the thread, read once it has ended
};
