#pragma once

#include <QLoggingCategory>

// Why an export failed in detail, and what FFmpeg and x264 say (off unless QT_LOGGING_RULES turns
// "lumetra.export.debug" on).
Q_DECLARE_LOGGING_CATEGORY(lcExport)

// Sends FFmpeg's log to lcExport instead of standard error, once per process.
void routeFfmpegLog();
