#pragma once

#include "platform/LocalFileFinder.h"
#include "platform/LocalFileSystem.h"
#include "platform/PathMapping.h"
#include "platform/PlatformServices.h"
#include "platform/TurboJpegConverter.h"
#include "platform/TurboJpegDecoder.h"

#include <memory>

class ScreenGrabber;

// The real platform services of this machine. The capture back-end is chosen by the display system
// that the application runs on; create this after QApplication.
class NativePlatform {
public:
    explicit NativePlatform(const QString& homeDirectory = PathMapping::userHomeDirectory());
    ~NativePlatform();

    PlatformServices services();

private:
    PathMapping m_paths;
    LocalFileSystem m_files;
    LocalFileFinder m_finder;
    TurboJpegConverter m_converter;
    TurboJpegDecoder m_decoder;
    std::unique_ptr<ScreenGrabber> m_grabber;
};
