#include "WaylandRig.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

QProcessEnvironment rigEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The rig runs Qt programs natively on its own compositor, not offscreen as the unit tests.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return environment;
}

} // namespace

WaylandRig::~WaylandRig() { stop(); }

bool WaylandRig::available()
{
    return QFileInfo(qEnvironmentVariable("LUMETRA_WAYLAND_RIG")).isExecutable()
        && QFileInfo::exists(qEnvironmentVariable("LUMETRA_WAYLAND_PRELOAD"));
}

QString WaylandRig::rigScript() const { return qEnvironmentVariable("LUMETRA_WAYLAND_RIG"); }

bool WaylandRig::rigCommand(const QStringList& arguments, int timeoutMs) const
{
    QProcess rig;
    rig.setProcessEnvironment(rigEnvironment());
    rig.setProcessChannelMode(QProcess::ForwardedChannels);
    rig.start(rigScript(), arguments);
    return rig.waitForFinished(timeoutMs) && rig.exitStatus() == QProcess::NormalExit
        && rig.exitCode() == 0;
}

bool WaylandRig::start()
{
    m_started = rigCommand({ QStringLiteral("start"), dir() }, 60000);
    return m_started;
}

void WaylandRig::stop()
{
    if (!m_started)
        return;
    rigCommand({ QStringLiteral("stop"), dir() }, 60000);
    m_started = false;
}

int WaylandRig::run(const QStringList& command, QString* output, int timeoutMs) const
{
    QProcess rig;
    rig.setProcessEnvironment(rigEnvironment());
    rig.setProcessChannelMode(output ? QProcess::SeparateChannels : QProcess::ForwardedChannels);
    if (output)
        rig.setReadChannel(QProcess::StandardOutput);
    rig.start(
        rigScript(), QStringList { QStringLiteral("run"), dir(), QStringLiteral("--") } + command);
    if (!rig.waitForFinished(timeoutMs)) {
        rig.kill();
        rig.waitForFinished(5000);
        return -1;
    }
    if (output)
        *output = QString::fromUtf8(rig.readAllStandardOutput());
    return rig.exitStatus() == QProcess::NormalExit ? rig.exitCode() : -1;
}

bool WaylandRig::background(const QString& pidFile, const QStringList& command) const
{
    return rigCommand(
        QStringList { QStringLiteral("bg"), dir(), pidFile, QStringLiteral("--") } + command,
        20000);
}

bool WaylandRig::atspi(const QString& window, const QStringList& arguments) const
{
    // The rig's copy: the rig user may have no way into the checkout.
    const QString script = m_dir.filePath(QStringLiteral("lib/atspi.py"));
    return run(QStringList {
                   QStringLiteral("/usr/bin/python3"), script, QStringLiteral("--window"), window }
               + arguments)
        == 0;
}

bool WaylandRig::press(const QString& window, const QString& caption) const
{
    return atspi(window, { QStringLiteral("press"), caption });
}

bool WaylandRig::waitForText(
    const QString& window, const QString& widget, const QString& text) const
{
    return atspi(window, { QStringLiteral("text"), widget, QStringLiteral("--wait-for"), text });
}

QString WaylandRig::copyIn(const QString& file) const
{
    QProcess rig;
    rig.setProcessEnvironment(rigEnvironment());
    rig.setProcessChannelMode(QProcess::SeparateChannels);
    rig.setReadChannel(QProcess::StandardOutput);
    rig.start(rigScript(), { QStringLiteral("copy"), dir(), file });
    if (!rig.waitForFinished(20000) || rig.exitStatus() != QProcess::NormalExit
        || rig.exitCode() != 0) {
        qWarning("rig.sh copy %s: %s", qPrintable(file), rig.readAllStandardError().constData());
        return {};
    }
    return QString::fromUtf8(rig.readAllStandardOutput()).trimmed();
}

QString WaylandRig::writableDir(const QString& name) const
{
    const QString path = m_dir.filePath(name);
    QDir().mkpath(path);
    // The rig's user owns the rig's folder after start; a folder made by the test joins it.
    QFileInfo owner(dir());
    if (::chown(QFile::encodeName(path).constData(), owner.ownerId(), owner.groupId()) != 0)
        return {};
    return path;
}
