#pragma once

#include "LumetraProcess.h"

#include <QProcess>
#include <QString>

class XvfbServer;

// The recorder started as a user would, on the test's Xvfb, in a home of the test's own.
class RecorderProcess : public LumetraProcess {
public:
    static inline const QString kTitle = QStringLiteral("Lumetra屏幕录像");

    RecorderProcess(const XvfbServer& server, const QString& home, const QString& sessionBus = {},
        QProcess::ProcessChannelMode channels = QProcess::ForwardedChannels);

    // Once its window is shown (false after 15 s).
    bool waitForWindow();
    // Clicks 按钮1, which starts and stops recording.
    void clickRecord();
    unsigned window() const { return m_window; }

private:
    unsigned m_window = 0;
};
