#pragma once

#include <QLoggingCategory>

// Why a capture, conversion or file operation failed. Off by default, so the program stays silent;
// QT_LOGGING_RULES="lumetra.platform.debug=true" turns it on.
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
