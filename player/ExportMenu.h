#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class ExportJob;
class FileSystem;
class PlayerWindow;
class QAction;
struct AppState;
struct ExportResult;

// "导出视频…" of the player, in the picture's context menu and on Ctrl+E: pauses playback through
// the player's own togglePlayback, asks where to write the video, and exports frames 1 to
// frameLimit - 1 of the run shown, off the event thread; a failure is told in a message box over
// the player.
class ExportMenu : public QObject {
    Q_OBJECT

public:
    ExportMenu(PlayerWindow& player, AppState& state, FileSystem& files);

    QAction* action() const { return m_action; }
    // The action's handler.
    void exportVideo();
    // The export under way, or null.
    ExportJob* job() const;

    // What the message box says of a failed export; empty for one that did not fail.
    static QString failureText(const ExportResult& result);

private:
    void startExport(const QString& path, bool squeezeStill);
    void showResult(const ExportResult& result);
    void tell(const QString& text);

    PlayerWindow& m_player;
    AppState& m_state;
    FileSystem& m_files;
    QAction* m_action;
    QPointer<ExportJob> m_job;
};
