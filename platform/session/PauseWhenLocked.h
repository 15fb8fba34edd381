#pragma once

#include "platform/session/SessionLock.h"

#include <memory>

// Whether recording pauses while the session is locked ([privacy] pause-when-locked, true unless
// turned off).
bool pauseWhenLockedEnabled();

// The lock of the session this program runs in, watched where pausing is wanted; else one that is
// never locked.
std::unique_ptr<SessionLock> createSessionLock();
