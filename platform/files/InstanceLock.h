#pragma once

#include <QString>

// An exclusive lock on a folder that one program at a time holds while it works there, so that a
// second start of the program can tell that the folder is taken. The kernel lets go of it when the
// holder ends, however it ends (a crash, SIGKILL): nothing is left to clean up.
class InstanceLock {
public:
    enum class Outcome {
        Taken, // this object holds the lock
        Held, // another holder has it (a process here, or on another computer sharing the folder)
        Unavailable, // no lock can be had: the folder cannot be made, or the lock file is no file
    };

    virtual ~InstanceLock() = default;

    // Tries once, without waiting; Taken again while this object holds it.
    virtual Outcome take() = 0;
    // Lets go of the lock, as the end of the process does.
    virtual void release() = 0;
    // A name for the locked folder that no other folder of this machine has while it exists (its
    // device and inode, whatever path leads to it), for what must be tied to the folder; empty
    // while take() has not found the folder.
    virtual QString folderKey() const = 0;
};
