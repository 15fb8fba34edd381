#pragma once

#include "platform/PlatformServices.h"

#include <QString>

#include <memory>

// The real platform services of this machine: the local file system under the user's home, JPEG
// work through libjpeg-turbo, and the screen capture of the display system that the application
// runs on. Create this after QApplication.
class NativePlatform {
public:
    // homeDirectory: what the drive D: of the path texts stands for; empty for the user's home.
    explicit NativePlatform(const QString& homeDirectory = {});
    ~NativePlatform();
    NativePlatform(const NativePlatform&) = delete;
    NativePlatform& operator=(const NativePlatform&) = delete;

    PlatformServices services();

private:
    struct Services;
    std::unique_ptr<Services> m_services;
};
