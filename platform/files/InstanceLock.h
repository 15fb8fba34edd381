#pragma once

#include <QString>

// An exclusive lock tied to a folder that one program at a time holds while it works there, so that
// a second start of the program can tell that the folder is taken, and where the holder can be
// reached. The kernel lets go of it when the holder ends, however it ends (a crash, SIGKILL):
// nothing is left to clean up.
class InstanceLock {
public:
    enum class Outcome {
        Taken, // this object holds the lock
        Held, // another holder has it
        Unavailable, // no lock can be had: no folder to tie it to, or no private place for it
    };

    virtual ~InstanceLock() = default;

    // Tries once, without waiting; Taken again while this object holds it.
    virtual Outcome take() = 0;
    // Lets go of the lock, as the end of the process does.
    virtual void release() = 0;
    // Where the holder answers later starts (a local socket): a path of the user's alone, tied to
    // the folder as the lock is; empty while take() has not found the folder.
    virtual QString socketPath() const = 0;
};
