#pragma once

#include "platform/session/SessionLock.h"

// A session whose lock is not watched ([privacy] pause-when-locked=false): never locked.
class NeverLockedSession : public SessionLock {
public:
    using SessionLock::SessionLock;

    bool isLocked() const override { return false; }
};
