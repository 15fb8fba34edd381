#include "RecorderProcess.h"

#include "XvfbServer.h"

#include <QPoint>

RecorderProcess::RecorderProcess(const XvfbServer& server, const QString& home,
    const QString& sessionBus, QProcess::ProcessChannelMode channels)
    : LumetraProcess(server.display(), home, sessionBus, channels)
{
}

bool RecorderProcess::waitForWindow()
{
    m_window = LumetraProcess::waitForWindow(kTitle);
    return m_window != 0;
}

void RecorderProcess::clickRecord() { click(m_window, QPoint(52, 20)); }
