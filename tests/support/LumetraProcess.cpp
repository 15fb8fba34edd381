#include "LumetraProcess.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sys/stat.h>

QString LumetraProcess::binary() { return qEnvironmentVariable("LUMETRA_BINARY"); }

QString LumetraProcess::runtimePath(const QString& home)
{
    return home + QStringLiteral("/.runtime");
}

QString LumetraProcess::runtimeFolder(const QString& home)
{
    // The user's alone, as a session's runtime folder is.
    const QString runtime = runtimePath(home);
    ::mkdir(QFile::encodeName(runtime).constData(), 0700);
    return runtime;
}

LumetraProcess::LumetraProcess(const QString& display, const QString& home,
    const QString& sessionBus, QProcess::ProcessChannelMode channels)
    : m_display(display)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder(home));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    // An address that leads nowhere rather than none, which would start a bus of its own.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
        sessionBus.isEmpty() ? QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus")
                             : sessionBus);
    // Nor does the machine's logind tell it that the tests' session is locked.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
        QStringLiteral("unix:path=") + home + QStringLiteral("/no-system-bus"));
    environment.remove(QStringLiteral("XDG_SESSION_ID"));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // An X11 session, whatever session the tests run in.
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(channels);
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

std::vector<unsigned> LumetraProcess::findWindows(const QString& title) const
{
    const QString found = xdotool({ "search", "--onlyvisible", "--name", '^' + title + '$' });
    std::vector<unsigned> windows;
    for (const QString& line : found.split('\n', Qt::SkipEmptyParts))
        windows.push_back(line.trimmed().toUInt());
    return windows;
}

unsigned LumetraProcess::findWindow(const QString& title) const
{
    const std::vector<unsigned> windows = findWindows(title);
    return windows.empty() ? 0 : windows.front();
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

LumetraRun runLumetra(const QString& home, const QStringList& arguments)
{
    QProcess lumetra;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("HOME"), home);
    // The settings are read from the home folder's .config, whatever the caller's environment, and
    // a recorder started on the same home is found where its session would look for it.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    const QString runtime = LumetraProcess::runtimePath(home);
    if (QFileInfo::exists(runtime))
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    lumetra.setProcessEnvironment(environment);
    lumetra.setWorkingDirectory(home);
    lumetra.start(LumetraProcess::binary(), arguments);
    if (!lumetra.waitForFinished(120000) || lumetra.exitStatus() != QProcess::NormalExit)
        return {};
    return { lumetra.exitCode(), QString::fromUtf8(lumetra.readAllStandardOutput()),
        QString::fromUtf8(lumetra.readAllStandardError()) };
}
