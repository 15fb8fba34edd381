// The tray icon of the real binary, seen as a panel sees it: a StatusNotifierWatcher of the test's
// own on a private session bus, the item's properties and signals read over D-Bus, its menu driven
// through com.canonical.dbusmenu as a panel does when an item is clicked. Without a tray the
// program records as before.
#include "FakePortal.h" // PrivateSessionBus
#include "FakeScreenSaver.h"
#include "FakeStatusNotifierWatcher.h"
#include "FrameFolder.h"
#include "LumetraProcess.h"
#include "RecorderProcess.h"
#include "TestScreen.h"
#include "XvfbServer.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// StatusNotifierItem interface and object path on which the item's properties and signals are
// read.
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
// Menu protocol interface used for GetLayout and Event calls on the path from the Menu property.
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// One picture of IconPixmap: ARGB32 in network byte order.
QImage pixmapImage(int width, int height, const QByteArray& bytes)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // Each pixel takes 4 bytes, so a 22x22 picture needs 1936 bytes. Any other length gives a null
    // image.
    if (bytes.size() != qsizetype(width) * height * 4)
        return {};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto* p = reinterpret_cast<const uchar*>(bytes.constData())
                + (qsizetype(y) * width + x) * 4;
            // Bytes come as A, R, G, B, so p[0] is alpha and p[1..3] are red, green and blue.
            image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
        }
    return image;
}

// Reads an array of (width, height, bytes) structures and keeps the widest; widths 16, 22 and 32
// keep the 32. Equal widths keep the first, and an empty array gives a null image.
QImage readPixmap(const QDBusArgument& argument)
{
    QImage largest;
    argument.beginArray();
    // Every element is read, even ones not kept, so the argument is positioned after the array.
    // toolTipTitle relies on this to read the title next.
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        if (width > largest.width())
            largest = pixmapImage(width, height, bytes);
    }
    argument.endArray();
    return largest;
}

// One menu entry. toggleState is -1 when the entry has no toggle-state property, and enabled
// defaults to true when absent.
struct MenuItem {
    int id = 0;
    QString label;
    bool enabled = true;
    int toggleState = -1;
};

// Flattens the layout depth first: each entry comes before its children, in order. The test relies
// on this order to find the entries that follow "删除最近…". Each child arrives wrapped in a variant.
void readLayout(const QDBusArgument& argument, QList<MenuItem>& items)
{
    MenuItem item;
    QVariantMap properties;
    argument.beginStructure();
    argument >> item.id >> properties;
    item.label = properties.value(QStringLiteral("label")).toString();
    item.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
    item.toggleState = properties.value(QStringLiteral("toggle-state"), -1).toInt();
    items.append(item);
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        readLayout(child.variant().value<QDBusArgument>(), items);
    }
    argument.endArray();
    argument.endStructure();
}

// The tray item of one program on the bus, read as a panel reads it.
class TrayItem {
public:
    // Holds the bus connection and the service name the watcher recorded for the item.
    TrayItem(QDBusConnection bus, QString service)
        : m_bus(std::move(bus))
        , m_service(std::move(service))
    {
    }

    QDBusMessage property(const QString& name) const
    {
        // Properties.Get blocks for at most 5 s. An error reply is returned as is for callers to
        // check.
        QDBusMessage call = QDBusMessage::createMethodCall(m_service, kItemPath,
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << kItemInterface << name;
        return m_bus.call(call, QDBus::Block, 5000);
    }

    // ToolTip: (icon name, pictures, title, text).
    QString toolTipTitle() const
    {
        const QDBusMessage reply = property(QStringLiteral("ToolTip"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return QStringLiteral("<no answer: %1>").arg(reply.errorMessage());
        const QDBusArgument argument
            = reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
        QString iconName;
        QString title;
        QString text;
        argument.beginStructure();
        argument >> iconName;
        // The tooltip's pictures are read and dropped, only to advance to the title.
        readPixmap(argument);
        argument >> title >> text;
        argument.endStructure();
        return title;
    }

    QImage icon() const
    {
        const QDBusMessage reply = property(QStringLiteral("IconPixmap"));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return {};
        return readPixmap(
            reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>());
    }

    QString menuPath() const
    {
        const QDBusMessage reply = property(QStringLiteral("Menu"));
        // A failed call leaves no arguments, so this yields an empty path, and later calls on it
        // fail.
        return reply.arguments()
            .value(0)
            .value<QDBusVariant>()
            .variant()
            .value<QDBusObjectPath>()
            .path();
    }

    QList<MenuItem> menu() const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_service, menuPath(), kMenuInterface, QStringLiteral("GetLayout"));
        // Parent 0 with depth -1 and no property names asks for the whole tree with all
        // properties.
        call << 0 << -1 << QStringList();
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
        QList<MenuItem> items;
        // The reply carries a revision and the layout; only the layout, the second argument, is
        // read.
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 2)
            readLayout(reply.arguments().at(1).value<QDBusArgument>(), items);
        return items;
    }

    std::optional<MenuItem> menuItem(const QString& label) const
    {
        // The menu is fetched afresh on each call, so the result reflects the item's current
        // state. The first exact label match wins.
        for (const MenuItem& item : menu())
            if (item.label == label)
                return item;
        return std::nullopt;
    }

    // A click on the item of the menu that has this label, as a panel sends it.
    bool click(const QString& label) const
    {
        const std::optional<MenuItem> item = menuItem(label);
        if (!item)
            return false;
        QDBusMessage call = QDBusMessage::createMethodCall(
            m_service, menuPath(), kMenuInterface, QStringLiteral("Event"));
        // Event arguments: the entry id, the event type, a variant payload of 0, and a timestamp
        // of 0.
        call << item->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        // True only if the call was answered; whether the action took effect is checked separately
        // by the test.
        return m_bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    bool connectSignal(const QString& name, QObject* receiver, const char* slot)
    {
        // Returns false when the match cannot be added on the bus, which the test verifies.
        return m_bus.connect(m_service, kItemPath, kItemInterface, name, receiver, slot);
    }

private:
    QDBusConnection m_bus;
    QString m_service;
};

// Counts the item's NewIcon and NewToolTip signals.
class SignalCounter : public QObject {
    Q_OBJECT

public:
    // Counts only go up, so tests compare against a value taken earlier.
    int icons = 0;
    int toolTips = 0;

public slots:
    void newIcon() { ++icons; }
    void newToolTip() { ++toolTips; }
};

bool redDot(const QImage& icon)
{
    // Only the centre pixel is examined. It must be mostly opaque and strongly red, with green and
    // blue below 90.
    const QColor centre = icon.pixelColor(icon.width() / 2, icon.height() / 2);
    return centre.alpha() > 200 && centre.red() > 180 && centre.green() < 90 && centre.blue() < 90;
}

} // namespace

// One Xvfb and its background colour are shared by all the test functions. Each function starts
// its own bus, home and recorder.
class TestE2eTray : public QObject {
    Q_OBJECT

    std::unique_ptr<XvfbServer> m_server;
    std::unique_ptr<TestScreen> m_screen;

    static QString framesFolder(const QTemporaryDir& home)
    {
        return home.filePath(QStringLiteral("Ostrel"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(
            QFileInfo(LumetraProcess::binary()).isExecutable(), "LUMETRA_BINARY names no program");
        m_server = std::make_unique<XvfbServer>();
        QVERIFY(m_server->start(QSize(1280, 1024)));
        m_screen = std::make_unique<TestScreen>(m_server->display());
        m_screen->showColor(qRgb(40, 90, 160));
    }

    void cleanup()
    {
        // A screenshot of the shared display is saved only after a failed test function.
        if (QTest::currentTestFailed())
            m_server->saveScreenshot(QStringLiteral("e2e-tray"));
    }

    void theItemFollowsRecordingAndItsMenuDrivesIt()
    {
        // A private session bus keeps the watcher and the item's registration apart from any other
        // session.
        PrivateSessionBus bus;
        QVERIFY2(bus.start(), "no dbus-daemon");
        FakeStatusNotifierWatcher watcher(bus.address());
        QVERIFY(watcher.registered());
        QTemporaryDir home;
        RecorderProcess recorder(*m_server, home.path(), bus.address());
        QVERIFY(recorder.waitForWindow());
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.registeredStatusNotifierItems().isEmpty(), 10000);
        // Exactly one item must register, so a second registration by the same program fails here.
        QCOMPARE(watcher.registeredStatusNotifierItems().size(), 1);
        TrayItem item(bus.connection(), watcher.registeredStatusNotifierItems().first());

        // Idle: a grey ring, and the tooltip says so.
        QTRY_VERIFY(item.toolTipTitle().contains(QStringLiteral("未在录像")));
        // The idle picture is kept to check that stopping restores exactly the same image.
        const QImage idle = item.icon();
        QVERIFY(!idle.isNull());
        QVERIFY(!redDot(idle));
        QVERIFY(item.menuItem(QStringLiteral("开始录像")).has_value());
        for (const char* label : { "播放", "搜索文字…", "以前的录像…", "登录时启动", "退出" })
            QVERIFY2(item.menuItem(QString::fromUtf8(label)).has_value(), label);
        // toggleState 0 means the entry is a toggle and starts off, not that it lacks one.
        QCOMPARE(item.menuItem(QStringLiteral("登录时启动"))->toggleState, 0);

        // Signals are connected before recording begins, so the first NewIcon and NewToolTip are
        // counted.
        SignalCounter signalsSeen;
        QVERIFY(item.connectSignal(QStringLiteral("NewIcon"), &signalsSeen, SLOT(newIcon())));
        QVERIFY(item.connectSignal(QStringLiteral("NewToolTip"), &signalsSeen, SLOT(newToolTip())));

        // 按钮1 starts recording: the icon turns to a red dot, the tooltip counts frames.
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(signalsSeen.icons >= 1, 5000);
        QTRY_VERIFY(signalsSeen.toolTips >= 1);
        QVERIFY(redDot(item.icon()));
        QVERIFY2(item.toolTipTitle().contains(QStringLiteral("正在录像")),
            qPrintable(item.toolTipTitle()));
        QVERIFY(item.menuItem(QStringLiteral("停止录像")).has_value());
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(framesFolder(home)).size() >= 3, 5000);

        // The menu's 停止录像 stops it, as 按钮1 does.
        const int iconsBefore = signalsSeen.icons;
        QVERIFY(item.click(QStringLiteral("停止录像")));
        QTRY_VERIFY_WITH_TIMEOUT(signalsSeen.icons > iconsBefore, 5000);
        QCOMPARE(item.icon(), idle);
        const QString stopped = item.toolTipTitle();
        QVERIFY2(stopped.contains(QStringLiteral("未在录像")), qPrintable(stopped));
        const std::size_t frames = framesIn(framesFolder(home)).size();
        // The tooltip after stopping must name the frame count seen on disk. For example, 7 files
        // require "本次 7 帧".
        QVERIFY2(stopped.contains(QStringLiteral("本次 %1 帧").arg(frames)), qPrintable(stopped));
        // The count unchanged after 700 ms shows that no frames are written once stopped.
        QTest::qWait(700);
        QCOMPARE(framesIn(framesFolder(home)).size(), frames);

        // And 开始录像 from the menu starts it again.
        QVERIFY(item.click(QStringLiteral("开始录像")));
        // At least two new frames, not just one written during the switch, show that recording
        // resumed.
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(framesFolder(home)).size() > frames + 1, 5000);
        QTRY_VERIFY(redDot(item.icon()));

        // 退出 ends the program as a signal does.
        QVERIFY(item.click(QStringLiteral("退出")));
        // The process must exit normally with code 0 within 10 s of the menu click.
        QVERIFY(recorder.process().waitForFinished(10000));
        QCOMPARE(recorder.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(recorder.process().exitCode(), 0);
    }

    // The session's lock reaches the icon, from the start too: a recording that the lock pauses
    // shows so, and shows recording again once unlocked. And the menu has 删除最近… with its spans.
    void theItemFollowsTheLockAndOffersToForget()
    {
        PrivateSessionBus bus;
        QVERIFY2(bus.start(), "no dbus-daemon");
        FakeStatusNotifierWatcher watcher(bus.address());
        QVERIFY(watcher.registered());
        // With true, the fake screen saver starts active, so the session is locked before
        // recording begins.
        FakeScreenSaver screenSaver(bus.address(), FakeScreenSaver::Flavour::Freedesktop, true);
        QVERIFY(screenSaver.registered());
        QTemporaryDir home;
        RecorderProcess recorder(*m_server, home.path(), bus.address());
        QVERIFY(recorder.waitForWindow());
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.registeredStatusNotifierItems().isEmpty(), 10000);
        TrayItem item(bus.connection(), watcher.registeredStatusNotifierItems().first());
        QTRY_VERIFY(item.toolTipTitle().contains(QStringLiteral("未在录像")));

        QStringList labels;
        for (const MenuItem& entry : item.menu())
            labels.append(entry.label);
        // The four entries after "删除最近…" in the flattened, depth-first list are its children.
        const auto forget = labels.indexOf(QStringLiteral("删除最近…"));
        QVERIFY2(forget >= 0, qPrintable(labels.join(QLatin1Char('|'))));
        QCOMPARE(labels.mid(forget + 1, 4),
            QStringList({ QStringLiteral("5 分钟"), QStringLiteral("15 分钟"),
                QStringLiteral("1 小时"), QStringLiteral("今天") }));

        // Waits until the program has queried the lock state at least once before recording
        // starts.
        QTRY_VERIFY(screenSaver.getActiveCalls() >= 1);
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(item.toolTipTitle().contains(QStringLiteral("屏幕已锁定")), 5000);
        const QImage paused = item.icon();
        QVERIFY(!paused.isNull());
        QVERIFY(!redDot(paused));
        screenSaver.setActive(false);
        QTRY_VERIFY_WITH_TIMEOUT(item.toolTipTitle().contains(QStringLiteral("正在录像")), 5000);
        QTRY_VERIFY(redDot(item.icon()));
        screenSaver.setActive(true);
        // Locking again must bring back the same paused picture, not only something without a red
        // dot.
        QTRY_VERIFY_WITH_TIMEOUT(item.icon() == paused, 5000);
        recorder.clickRecord();
    }

    // A panel that comes after the program (both started at login): the item registers then.
    void theItemComesWithALaterTray()
    {
        PrivateSessionBus bus;
        QVERIFY2(bus.start(), "no dbus-daemon");
        QTemporaryDir home;
        RecorderProcess recorder(*m_server, home.path(), bus.address());
        QVERIFY(recorder.waitForWindow());
        // The watcher appears 500 ms after the window, so the item's registration has to follow
        // it.
        QTest::qWait(500);
        FakeStatusNotifierWatcher watcher(bus.address());
        QVERIFY(watcher.registered());
        QTRY_VERIFY_WITH_TIMEOUT(!watcher.registeredStatusNotifierItems().isEmpty(), 10000);
        TrayItem item(bus.connection(), watcher.registeredStatusNotifierItems().first());
        QTRY_VERIFY(item.toolTipTitle().contains(QStringLiteral("未在录像")));
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(redDot(item.icon()), 5000);
        recorder.clickRecord();
    }

    // No watcher runs on this bus, so recording must work, no StatusNotifierItem name may appear,
    // and the process must still be running.
    void withoutATrayTheProgramRecordsAsBefore()
    {
        PrivateSessionBus bus;
        QVERIFY2(bus.start(), "no dbus-daemon");
        QTemporaryDir home;
        RecorderProcess recorder(*m_server, home.path(), bus.address());
        QVERIFY(recorder.waitForWindow());
        recorder.clickRecord();
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(framesFolder(home)).size() >= 3, 5000);
        recorder.clickRecord();
        // All names on the private bus are checked. The name prefix must not appear even though
        // there is no watcher to register with.
        const QStringList names = bus.connection().interface()->registeredServiceNames().value();
        for (const QString& name : names)
            QVERIFY2(
                !name.startsWith(QStringLiteral("org.kde.StatusNotifierItem")), qPrintable(name));
        QCOMPARE(recorder.process().state(), QProcess::Running);
    }
};

QTEST_MAIN(TestE2eTray)
#include "tst_e2e_tray.moc"
