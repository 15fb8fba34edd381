#pragma once

#include "platform/PlatformServices.h"
#include "platform/files/InstanceLock.h"

#include <QString>

#include <memory>

// The real platform services of this machine: the local file system under the user's home, JPEG
// work through libjpeg-turbo, and the screen capture of the display system that the application
// runs on. Create this after QApplication.
class NativePlatform {
public:
    // What the services are for: the recorder reads the text of the screens it records; the
    // command line only searches it.
    enum class Use { Recorder, CommandLine };

    // homeDirectory: what the drive D: of the path texts stands for; empty for the user's home.
    explicit NativePlatform(const QString& homeDirectory = {}, Use use = Use::Recorder);
    ~NativePlatform();
    NativePlatform(const NativePlatform&) = delete;
    NativePlatform& operator=(const NativePlatform&) = delete;

    PlatformServices services();

    // The lock that the program recording into the frame folder holds, so that only one does; made
    // before the platform, as nothing else may touch the folder before it is held.
    static std::unique_ptr<InstanceLock> recorderLock(const QString& homeDirectory = {});

    // Whether the text of the screens is read ([search] read-text); where it is not, the text
    // stored before is deleted with forgetStoredText().
    bool readsText() const;
    void forgetStoredText();

private:
    struct Services;
    std::unique_ptr<Services> m_services;
};
