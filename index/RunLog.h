#pragma once

#include <QLoggingCategory>

// What becomes of earlier runs: kept, finished after a kill, deleted past the limits. Informational
// messages are on by default: a deletion is always logged.
Q_DECLARE_LOGGING_CATEGORY(lcRuns)
