#include "LumetraProcess.h"

#include <QElapsedTimer>
#include <QTest>

QString LumetraProcess::binary() { return qEnvironmentVariable("LUMETRA_BINARY"); }

LumetraProcess::LumetraProcess(
    const QString& display, const QString& home, const QString& sessionBus)
    : m_display(display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    // An address that leads nowhere rather than none, which would start a bus of its own.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        sessionBus.isEmpty() ? QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus")
                             : sessionBus);
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // An X11 session, whatever session the tests run in.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(binary(), {});
    m_process.waitForStarted(10000);
}

LumetraProcess::~LumetraProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

unsigned LumetraProcess::findWindow(const QString& title) const
{
    const QString found = xdotool({ "search", "--onlyvisible", "--name", '^' + title + '$' });
    return found.section('\n', 0, 0).trimmed().toUInt();
}

unsigned LumetraProcess::waitForWindow(const QString& title)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000 && m_process.state() == QProcess::Running) {
        if (const unsigned window = findWindow(title))
            return window;
        QTest::qWait(100);
    }
    return 0;
}

void LumetraProcess::click(unsigned window, QPoint point) const
{
    xdotool({ "mousemove", "--window", QString::number(window), QString::number(point.x()),
        QString::number(point.y()), "click", "1" });
}

void LumetraProcess::rightClick(unsigned window, QPoint point) const
{
    xdotool({ "mousemove", "--window", QString::number(window), QString::number(point.x()),
        QString::number(point.y()), "click", "3" });
}

void LumetraProcess::pressKeys(const QStringList& keys, unsigned window) const
{
    const QStringList focus
        = window ? QStringList { "windowfocus", "--sync", QString::number(window) } : QStringList();
    xdotool(focus + QStringList { "key" } + keys);
}

QString LumetraProcess::xdotool(const QStringList& arguments) const
{
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    tool.waitForFinished(10000);
    return QString::fromUtf8(tool.readAllStandardOutput());
}
