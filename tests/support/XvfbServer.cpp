#include "XvfbServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr int kDisplayFd = 3;
constexpr int kStartTimeoutMs = 15000;

} // namespace

XvfbServer::~XvfbServer() { stop(); }

bool XvfbServer::start(QSize size, const QStringList& extraArguments)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    const int writeEnd = fds[1];
    m_process.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, kDisplayFd); });
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments { QStringLiteral("-displayfd"), QString::number(kDisplayFd),
        QStringLiteral("-screen"), QStringLiteral("0"),
        QStringLiteral("%1x%2x24").arg(size.width()).arg(size.height()),
        QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset") };
    arguments += extraArguments;
    m_process.start(QStringLiteral("Xvfb"), arguments);
    ::close(writeEnd);
    const bool started = m_process.waitForStarted(kStartTimeoutMs);

    // Xvfb writes its display number and a newline once it accepts connections.
    QByteArray number;
    QElapsedTimer clock;
    clock.start();
    while (started && !number.endsWith('\n') && clock.elapsed() < kStartTimeoutMs) {
        pollfd readable { fds[0], POLLIN, 0 };
        if (::poll(&readable, 1, 100) <= 0)
            continue;
        char ch;
        if (::read(fds[0], &ch, 1) != 1)
            break;
        number += ch;
    }
    ::close(fds[0]);
    if (!number.endsWith('\n')) {
        stop();
        return false;
    }
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    return true;
}

void XvfbServer::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void XvfbServer::saveScreenshot(const QString& prefix) const
{
    const QString path = QDir::current().filePath(
        QStringLiteral("%1-%2.png").arg(prefix, QString::fromLatin1(QTest::currentTestFunction())));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    QProcess import;
    import.setProcessEnvironment(environment);
    import.start(
        QStringLiteral("import"), { QStringLiteral("-window"), QStringLiteral("root"), path });
    import.waitForFinished(10000);
    qWarning() << "screenshot of the failure:" << path;
}
