#include "export/Ffmpeg.h"

#include "export/ExportLog.h"

#include <dlfcn.h>

namespace {

// The libraries of the FFmpeg this program was built against (their major versions are their ABI).
constexpr const char* kAvutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kSwscale = "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR);
constexpr const char* kAvcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);

Ffmpeg functions;

void* openLibrary(const char* name)
{
    void* library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        qCDebug(lcExport) << "cannot load" << name << ":" << ::dlerror();
    return library;
}

// Stores the library's function in its member; false when it has none of that name.
template <typename Function> bool resolve(void* library, const char* name, Function& member)
{
    member = reinterpret_cast<Function>(::dlsym(library, name));
    if (!member)
        qCDebug(lcExport) << "FFmpeg lacks" << name;
    return member != nullptr;
}

// A library older than the headers this program was built with may lack what they declare (the
// output context's io_close2 came with libavformat 59.17): its structures are smaller than the
// program takes them to be. A newer one of the same major version is what FFmpeg keeps compatible.
bool recentEnough(void* library, const char* versionFunction, unsigned builtWith, const char* name)
{
    using Version = unsigned (*)();
    const auto version = reinterpret_cast<Version>(::dlsym(library, versionFunction));
    const unsigned found = version ? version() : 0;
    if (found >> 16 == builtWith >> 16 && found >= builtWith)
        return true;
    qCDebug(lcExport) << name << "is version" << (found >> 16) << ((found >> 8) & 0xff)
                      << ", older than the" << (builtWith >> 16) << ((builtWith >> 8) & 0xff)
                      << "this program was built with";
    return false;
}

bool load()
{
    void* avutil = openLibrary(kAvutil);
    void* swscale = openLibrary(kSwscale);
    void* avcodec = openLibrary(kAvcodec);
    void* avformat = openLibrary(kAvformat);
    if (!avutil || !swscale || !avcodec || !avformat)
        return false;
    if (!recentEnough(avutil, "avutil_version", LIBAVUTIL_VERSION_INT, kAvutil)
        || !recentEnough(swscale, "swscale_version", LIBSWSCALE_VERSION_INT, kSwscale)
        || !recentEnough(avcodec, "avcodec_version", LIBAVCODEC_VERSION_INT, kAvcodec)
        || !recentEnough(avformat, "avformat_version", LIBAVFORMAT_VERSION_INT, kAvformat))
        return false;
    bool found = true;
#define LUMETRA_FROM_AVUTIL(name) found = resolve(avutil, #name, functions.name) && found;
#define LUMETRA_FROM_SWSCALE(name) found = resolve(swscale, #name, functions.name) && found;
#define LUMETRA_FROM_AVCODEC(name) found = resolve(avcodec, #name, functions.name) && found;
#define LUMETRA_FROM_AVFORMAT(name) found = resolve(avformat, #name, functions.name) && found;
    LUMETRA_AVUTIL_FUNCTIONS(LUMETRA_FROM_AVUTIL)
    LUMETRA_SWSCALE_FUNCTIONS(LUMETRA_FROM_SWSCALE)
    LUMETRA_AVCODEC_FUNCTIONS(LUMETRA_FROM_AVCODEC)
    LUMETRA_AVFORMAT_FUNCTIONS(LUMETRA_FROM_AVFORMAT)
#undef LUMETRA_FROM_AVUTIL
#undef LUMETRA_FROM_SWSCALE
#undef LUMETRA_FROM_AVCODEC
#undef LUMETRA_FROM_AVFORMAT
    return found;
}

} // namespace

bool loadFfmpeg()
{
    static const bool loaded = load();
    return loaded;
}

const Ffmpeg& ffmpeg() { return functions; }
