#pragma once

#include "platform/session/GlobalShortcut.h"

#include <QString>

// Where the display system gives a program no key of its own: take() fails, says why once, and
// nothing is ever pressed.
class NoGlobalShortcut : public GlobalShortcut {
    Q_OBJECT

public:
    explicit NoGlobalShortcut(QString why);
    bool take(const QKeySequence& key) override;

private:
    QString m_why;
};
