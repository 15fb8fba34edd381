#include "platform/NativePlatform.h"

#include "frames/FrameStore.h"
#include "index/RunKeeper.h"
#include "index/SqliteFrameIndex.h"
#include "index/SqliteTextSearch.h"
#include "index/SqliteTextStore.h"
#include "platform/PlatformLog.h"
#include "platform/capture/CaptureBackend.h"
#include "platform/capture/ExcludedWindows.h"
#include "platform/capture/NullScreenGrabber.h"
#include "platform/capture/portal/PortalScreenGrabber.h"
#include "platform/capture/x11/X11ScreenGrabber.h"
#include "platform/files/LocalFileFinder.h"
#include "platform/files/LocalFileSystem.h"
#include "platform/files/LocalInstanceLock.h"
#include "platform/files/LocalRunFolders.h"
#include "platform/files/PathMapping.h"
#include "platform/image/TurboJpegConverter.h"
#include "platform/image/TurboJpegDecoder.h"
#include "platform/notify/DesktopNotifier.h"
#include "text/ReadTextSetting.h"
#include "text/TextFeed.h"
#include "text/TextReaderMain.h"

#include <QCoreApplication>
#include <QGuiApplication>

namespace {

// What the drive D: of the path texts stands for: the home directory given, else the user's.
QString homeOrUsers(const QString& homeDirectory)
{
    return homeDirectory.isEmpty() ? PathMapping::userHomeDirectory() : homeDirectory;
}

std::unique_ptr<ScreenGrabber> createScreenGrabber()
{
    const QString platform = QGuiApplication::platformName();
    switch (captureBackendFor(platform, qEnvironmentVariable("WAYLAND_DISPLAY"),
        qEnvironmentVariable("XDG_SESSION_TYPE"))) {
    case CaptureBackend::Portal:
        qCDebug(lcPlatform) << "capturing through the screen-cast portal";
        // The portal hands over the screen's pixels and nothing of its windows.
        if (!ExcludedWindows::fromSettings().isEmpty())
            qCInfo(lcPlatform) << "on Wayland the windows named in [privacy] exclude-windows are "
                                  "recorded all the same: the screen-cast portal tells of no "
                                  "windows";
        return std::make_unique<PortalScreenGrabber>(
            RestoreTokenStore(RestoreTokenStore::defaultPath()));
    case CaptureBackend::X11:
        return std::make_unique<X11ScreenGrabber>(
            nullptr, X11ScreenGrabber::kVerifyEvery, ExcludedWindows::fromSettings());
    case CaptureBackend::None:
        break;
    }
    qCDebug(lcPlatform) << "no screen capture for the" << platform << "platform";
    return std::make_unique<NullScreenGrabber>();
}

} // namespace

struct NativePlatform::Services {
    Services(const QString& homeDirectory, Use use)
        : paths(homeOrUsers(homeDirectory))
        , readText(use == Use::Recorder && readTextEnabled())
    {
    }

    PathMapping paths;
    LocalFileSystem files { paths };
    LocalFileFinder finder { paths };
    TurboJpegConverter converter { files };
    TurboJpegDecoder decoder;
    SqliteFrameIndex index { files };
    DesktopNotifier notifier;
    LocalRunFolders folders { paths };
    // The kept runs' news has a place of its own on the desktop: it does not take the place of
    // the recording's.
    DesktopNotifier runsNotifier;
    // Where the keeping forgets the text of the runs it keeps, when text is not kept at all.
    SqliteTextStore keptText { files };
    RunKeeper keeper { files, folders, finder, runsNotifier,
        { HistoryLimits::fromSettings(), readTextEnabled() ? nullptr : &keptText } };
    std::unique_ptr<ScreenGrabber> grabber = createScreenGrabber();
    SqliteTextSearch search { files, keeper };

    // The text reading works on a thread of its own, with files, a decoder and connections to
    // the index of its own.
    LocalFileSystem textFiles { paths };
    SqliteTextStore textStore { textFiles };
    bool readText;
    std::unique_ptr<TextReading> reading = createTextReading();

    std::unique_ptr<TextReading> createTextReading()
    {
        if (!readText)
            return std::make_unique<NoTextReading>();
        TextFeed::Options options;
        // The reader is this program, started again in its reader's role.
        options.readerProgram = QCoreApplication::applicationFilePath();
        options.readerArguments = { QString::fromLatin1(kReadTextOption) };
        options.frameSize = FrameStore::kFrameSize;
        // What waits for the reader spills over beside the run's index.
        options.files = &textFiles;
        return std::make_unique<TextFeed>(textStore, options);
    }
};

NativePlatform::NativePlatform(const QString& homeDirectory, Use use)
    : m_services(std::make_unique<Services>(homeDirectory, use))
{
}

NativePlatform::~NativePlatform() = default;

void NativePlatform::forgetStoredText()
{
    Services& s = *m_services;
    s.textStore.forgetText(FrameStore::frameDirectory);
    for (const KeptRun& run : s.keeper.keptRuns())
        s.textStore.forgetText(FrameStore::runDirectory(run.name));
}

std::unique_ptr<InstanceLock> NativePlatform::recorderLock(const QString& homeDirectory)
{
    return std::make_unique<LocalInstanceLock>(
        homeOrUsers(homeDirectory), FrameStore::frameDirectory, LocalInstanceLock::runtimeFolder());
}

bool NativePlatform::readsText() const { return m_services->readText; }

PlatformServices NativePlatform::services()
{
    Services& s = *m_services;
    return { *s.grabber, s.converter, s.files, s.finder, s.decoder, s.index, s.notifier, s.keeper,
        s.keeper, *s.reading, s.search };
}
