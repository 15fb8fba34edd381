/*
 * Defines the text reading's logging category, whose debug messages are off by default.
 */
#include "text/TextLog.h"

Q_LOGGING_CATEGORY(lcText, "lumetra.text", QtWarningMsg)
