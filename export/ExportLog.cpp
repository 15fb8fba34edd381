#include "export/ExportLog.h"

#include "export/Ffmpeg.h"

#include <cstdarg>
#include <mutex>

Q_LOGGING_CATEGORY(lcExport, "lumetra.export", QtInfoMsg)

namespace {

void logFfmpegLine(void* context, int level, const char* format, va_list arguments)
{
    if (level > ffmpeg().av_log_get_level() || !lcExport().isDebugEnabled())
        return;
    char line[1024];
    int printPrefix = 1;
    ffmpeg().av_log_format_line2(
        context, level, format, arguments, line, sizeof line, &printPrefix);
    qCDebug(lcExport).noquote() << QString::fromUtf8(line).trimmed();
}

} // namespace

void routeFfmpegLog()
{
    // x264 tells its settings and statistics at the info level: a script that exports wants one
    // line on standard error when something fails, and nothing otherwise.
    static std::once_flag routed;
    std::call_once(routed, [] { ffmpeg().av_log_set_callback(logFfmpegLine); });
}
