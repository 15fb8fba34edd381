/*
 * Defines the runs logging category, with informational messages on by default.
 */
#include "index/RunLog.h"

Q_LOGGING_CATEGORY(lcRuns, "lumetra.runs", QtInfoMsg)
