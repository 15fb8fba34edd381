#pragma once

#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

// An Xvfb of the test's own on a display number that Xvfb picks itself (-displayfd), stopped by
// its PID when the object goes.
class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool start(QSize size, const QStringList& extraArguments = {});
    void stop();
    bool running() const { return m_process.state() == QProcess::Running; }
    // ":N"
    QString display() const { return m_display; }
    qint64 pid() const { return m_process.processId(); }
    // Keeps what the screen shows as <prefix>-<test function>.png in the working directory, for
    // a test that failed.
    void saveScreenshot(const QString& prefix) const;

private:
    QProcess m_process;
    QString m_display;
};
