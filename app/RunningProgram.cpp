#include "app/RunningProgram.h"

#include "player/PlayerWindow.h"
#include "recorder/RecorderWindow.h"

#include <QApplication>
#include <QWidget>

RunningProgram::RunningProgram(RecorderWindow& recorder)
    : m_recorder(recorder)
{
}

void RunningProgram::bringToFront()
{
    m_recorder.showNormal();
    m_recorder.raise();
    QWidget* top = &m_recorder;
    // The player is opened modally and without a parent, over the recorder; a dialog of its own
    // (the export's, the runs') may be over it in turn.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<PlayerWindow*>(window) && window->isVisible()) {
            window->showNormal();
            window->raise();
            top = window;
        }
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != top) {
        modal->raise();
        top = modal;
    }
    top->activateWindow();
}

void RunningProgram::toggleRecording()
{
    if (!m_recorder.openedPlayer())
        m_recorder.toggleRecording();
}

void RunningProgram::end()
{
    m_recorder.stopRecording();
    // Closed as its window's close button closes it, so that its own handlers run.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (qobject_cast<PlayerWindow*>(window) && window->isVisible())
            window->close();
    QCoreApplication::exit(0);
}
