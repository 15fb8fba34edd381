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

bool load()
{
    void* avutil = openLibrary(kAvutil);
    void* swscale = openLibrary(kSwscale);
    void* avcodec = openLibrary(kAvcodec);
    void* avformat = openLibrary(kAvformat);
    if (!avutil || !swscale || !avcodec || !avformat)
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
