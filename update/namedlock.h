// Locks keyed by a name. By its mode a lock excludes other threads of the
// process (bit 2: an in-process mutex per name), other processes (bit 1: an
// exclusive fcntl lock on the file "<name>.lock"), or both (3). All names
// share one process-wide table of 64 entries; every user of a name uses the
// same mode.
#ifndef VNLX_UPDATE_NAMEDLOCK_H
#define VNLX_UPDATE_NAMEDLOCK_H

enum : unsigned {
    NAMED_LOCK_FILE = 1,
    NAMED_LOCK_MUTEX = 2,
};

class NamedLock {
public:
    NamedLock() = default;
    // Acquires at once; check IsHeld.
    NamedLock(unsigned mode, const char *name, bool wait);
    ~NamedLock();
    NamedLock(const NamedLock &) = delete;
    NamedLock &operator=(const NamedLock &) = delete;

    // True when held. wait = false fails at once when the name is in use in
    // this process or its lock file is locked by another process; wait =
    // true blocks until it is free. Fails for a mode other than 1, 2 or 3, a
    // null or empty name, a name whose lock-file path does not fit, a mode
    // other than the one the name is in use with, a full table, or a lock
    // file that cannot be opened or locked; a failure leaves nothing held.
    bool Acquire(unsigned mode, const char *name, bool wait);
    bool IsHeld() const;
    // Gives the lock back; nothing when not held. A holder that acquired
    // without waiting also removes its lock file.
    void Release();

private:
    bool lockFile();
    void closeFile();

    bool m_wait = true;
    int m_index = -1;
    int m_fd = -1;
    char m_path[1024] = {};
};

#endif
