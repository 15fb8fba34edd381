#pragma once

#include <QLoggingCategory>

// What the text reading did and why it read nothing (off unless QT_LOGGING_RULES turns it on).
Q_DECLARE_LOGGING_CATEGORY(lcText)
