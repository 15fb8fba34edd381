// The key that starts and stops recording from anywhere, on the real binary under its own Xvfb:
// pressed with xdotool wherever the keyboard goes, also with the lock keys on; a key that another
// program holds, or none configured, leaves the program as it was.
#include "FileFixtures.h"
#include "FrameFolder.h"
#include "LumetraProcess.h"
#include "RecorderProcess.h"
#include "RootKeyGrab.h"
#include "TestScreen.h"
#include "XvfbServer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr std::uint16_t kLockMask = 0x2; // Caps Lock
constexpr std::uint16_t kNumLockMask = 0x10; // Mod2, Num Lock on X servers' default keymap
constexpr std::uint32_t kKeysymR = 0x72;
constexpr std::uint16_t kControlAlt = 0x4 | 0x8;

void writeSettings(const QTemporaryDir& home, const QByteArray& settings)
{
    QVERIFY(QDir(home.path()).mkpath(QStringLiteral(".config/lumetra")));
    QVERIFY(writeBytes(home.filePath(QStringLiteral(".config/lumetra/lumetra.conf")), settings));
}

} // namespace

class TestE2eShortcut : public QObject {
    Q_OBJECT

    std::unique_ptr<XvfbServer> m_server;
    std::unique_ptr<TestScreen> m_screen;

    static QString framesFolder(const QTemporaryDir& home)
    {
        return home.filePath(QStringLiteral("Ostrel"));
    }

    // A lock key pressed until its modifier is as wanted.
    void setLock(const LumetraProcess& process, const char* key, std::uint16_t mask, bool on)
    {
        if (bool(RootKeyGrab::modifierState(m_server->display()) & mask) != on)
            process.pressKeys({ QString::fromLatin1(key) });
        QTRY_COMPARE(bool(RootKeyGrab::modifierState(m_server->display()) & mask), on);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(
            QFileInfo(LumetraProcess::binary()).isExecutable(), "LUMETRA_BINARY names no program");
        m_server = std::make_unique<XvfbServer>();
        QVERIFY(m_server->start(QSize(1280, 1024)));
        m_screen = std::make_unique<TestScreen>(m_server->display());
        m_screen->showColor(qRgb(120, 60, 30));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            m_server->saveScreenshot(QStringLiteral("e2e-shortcut"));
    }

    // The key starts recording and stops it, whichever window has the keyboard and whichever
    // lock keys are on; another key is configured in its place.
    void startsAndStopsRecording_data()
    {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("lockKey");
        QTest::addColumn<int>("lockMask");
        QTest::newRow("Ctrl+Alt+R")
            << QByteArray() << QStringLiteral("ctrl+alt+r") << QString() << 0;
        QTest::newRow("Num Lock on") << QByteArray() << QStringLiteral("ctrl+alt+r")
                                     << QStringLiteral("Num_Lock") << int(kNumLockMask);
        QTest::newRow("Caps Lock on") << QByteArray() << QStringLiteral("ctrl+alt+r")
                                      << QStringLiteral("Caps_Lock") << int(kLockMask);
        QTest::newRow("configured: Ctrl+Shift+F9")
            << QByteArray("[shortcuts]\ntoggle-recording=Ctrl+Shift+F9\n")
            << QStringLiteral("ctrl+shift+F9") << QString() << 0;
    }

    void startsAndStopsRecording()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QString, keys);
        QFETCH(QString, lockKey);
        QFETCH(int, lockMask);
        QTemporaryDir home;
        if (!settings.isEmpty())
            writeSettings(home, settings);
        RecorderProcess recorder(*m_server, home.path());
        QVERIFY(recorder.waitForWindow());
        if (!lockKey.isEmpty())
            setLock(recorder, lockKey.toLatin1().constData(), std::uint16_t(lockMask), true);
        const auto unlock = qScopeGuard([&] {
            if (!lockKey.isEmpty())
                setLock(recorder, lockKey.toLatin1().constData(), std::uint16_t(lockMask), false);
        });
        const QString folder = framesFolder(home);
        recorder.pressKeys({ keys });
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(folder).size() >= 3, 5000);
        recorder.pressKeys({ keys });
        QTest::qWait(400);
        const std::size_t frames = framesIn(folder).size();
        QTest::qWait(700);
        QCOMPARE(framesIn(folder).size(), frames);
        // And again: a second run of the same process goes on numbering.
        recorder.pressKeys({ keys });
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(folder).size() >= frames + 2, 5000);
        recorder.pressKeys({ keys });
    }

    // A change of the keyboard's layout moves the key to another key code: the program takes it
    // there.
    void followsTheKeyboardLayout()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("setxkbmap")).isEmpty())
            QSKIP("no setxkbmap");
        QTemporaryDir home;
        RecorderProcess recorder(*m_server, home.path());
        QVERIFY(recorder.waitForWindow());
        const auto layout = [&](const QStringList& arguments) {
            QProcess setxkbmap;
            setxkbmap.start(QStringLiteral("setxkbmap"),
                QStringList { QStringLiteral("-display"), m_server->display() } + arguments);
            return setxkbmap.waitForFinished(10000) && setxkbmap.exitCode() == 0;
        };
        // Dvorak puts r where QWERTY has o.
        QVERIFY(
            layout({ QStringLiteral("us"), QStringLiteral("-variant"), QStringLiteral("dvorak") }));
        const auto restore = qScopeGuard([&] { layout({ QStringLiteral("us") }); });
        QTest::qWait(300);
        recorder.pressKeys({ QStringLiteral("ctrl+alt+r") });
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(framesFolder(home)).size() >= 2, 5000);
        recorder.pressKeys({ QStringLiteral("ctrl+alt+r") });
    }

    // A key another program holds: the program starts all the same, says why, and the key
    // records nothing; with the setting empty it takes no key at all, so another program can.
    void leavesAKeyItCannotHaveOrIsNotGiven()
    {
        {
            RootKeyGrab other(m_server->display(), kKeysymR, kControlAlt);
            QVERIFY(other.grabbed());
            QTemporaryDir home;
            RecorderProcess recorder(*m_server, home.path(), {}, QProcess::SeparateChannels);
            QVERIFY(recorder.waitForWindow());
            recorder.pressKeys({ QStringLiteral("ctrl+alt+r") });
            QTest::qWait(1000);
            QVERIFY(framesIn(framesFolder(home)).empty());
            // The window works as ever.
            recorder.clickRecord();
            QTRY_VERIFY_WITH_TIMEOUT(framesIn(framesFolder(home)).size() >= 2, 5000);
            recorder.clickRecord();
            const QString said = QString::fromUtf8(recorder.process().readAllStandardError());
            QVERIFY2(said.contains(QStringLiteral("another program holds it")), qPrintable(said));
        }
        QTemporaryDir home;
        writeSettings(home, "[shortcuts]\ntoggle-recording=\n");
        RecorderProcess recorder(*m_server, home.path());
        QVERIFY(recorder.waitForWindow());
        const RootKeyGrab other(m_server->display(), kKeysymR, kControlAlt);
        QVERIFY(other.grabbed());
    }
};

QTEST_MAIN(TestE2eShortcut)
#include "tst_e2e_shortcut.moc"
