#include "update/namedlock.h"

#include "update/uqcommon.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct NamedLockEntry {
    char *name;              // private copy; null = free entry
    pthread_mutex_t mutex;   // modes with NAMED_LOCK_MUTEX only
    int count;               // holders and waiters in this process
    int mode;
};

// NamedLockTable. Static storage: it exists before the first acquisition
// and outlives the last release, whatever static object holds a lock.
struct NamedLockTable {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;  // guards name, count, mode
    NamedLockEntry entries[64] = {};
};

NamedLockTable s_table;

bool validMode(unsigned mode)
{
    return mode >= 1 && mode <= 3;
}

} // namespace

NamedLock::NamedLock(unsigned mode, const char *name, bool wait)
{
    m_wait = wait;
    Acquire(mode, name, wait);
}

NamedLock::~NamedLock()
{
    Release();
}

bool NamedLock::IsHeld() const
{
    return m_index >= 0 && m_index < 64;
}

bool NamedLock::Acquire(unsigned mode, const char *name, bool wait)
{
    if (IsHeld() || !validMode(mode) || !name || !*name)
        return false;
    m_wait = wait;
    // A cut path would lock (and, without waiting, remove) some other file.
    m_path[0] = '\0';
    bool pathFits = strnlen(name, sizeof m_path) + strlen(".lock") < sizeof m_path &&
                    BoundedCopy(m_path, name, sizeof m_path) &&
                    BoundedAppend(m_path, ".lock", sizeof m_path);
    if ((mode & NAMED_LOCK_FILE) && !pathFits)
        return false;

    pthread_mutex_lock(&s_table.mutex);
    int index = -1;
    for (int i = 0; i < 64; i++) {
        NamedLockEntry &e = s_table.entries[i];
        if (e.name && EqualText(e.name, name, true)) {
            // A name in use with another mode has no mutex or no file to
            // share: refuse rather than lock the wrong thing.
            if (!wait || e.mode != static_cast<int>(mode)) {
                pthread_mutex_unlock(&s_table.mutex);
                return false;
            }
            e.count++;
            index = i;
            break;
        }
    }
    if (index < 0) {
        for (int i = 0; i < 64 && index < 0; i++) {
            if (!s_table.entries[i].name)
                index = i;
        }
        char *copy = index >= 0 ? HeapCopy(name) : nullptr;
        if (!copy) {
            pthread_mutex_unlock(&s_table.mutex);
            return false;
        }
        NamedLockEntry &e = s_table.entries[index];
        e.name = copy;
        e.mode = static_cast<int>(mode);
        e.count = 1;
        if (mode & NAMED_LOCK_MUTEX)
            pthread_mutex_init(&e.mutex, nullptr);
    }
    m_index = index;
    pthread_mutex_t *entryMutex = &s_table.entries[index].mutex;
    pthread_mutex_unlock(&s_table.mutex);

    // Blocks while another holder of the name has it; the entry's count
    // keeps it alive meanwhile.
    if (mode & NAMED_LOCK_MUTEX)
        pthread_mutex_lock(entryMutex);
    if ((mode & NAMED_LOCK_FILE) && !lockFile()) {
        Release();
        return false;
    }
    return true;
}

// Opens and locks the lock file. A holder that acquired without waiting
// removes the file when it releases, so the file this object locked may no
// longer be the one at the path by the time the lock is granted: then it
// starts again on the file now there. False leaves no descriptor open.
bool NamedLock::lockFile()
{
    for (;;) {
        m_fd = open(m_path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0)
            return false;
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        int rc = fcntl(m_fd, F_SETLK, &lock);
        if (rc != 0 && (errno == EACCES || errno == EAGAIN) && m_wait) {
            do
                rc = fcntl(m_fd, F_SETLKW, &lock);
            while (rc != 0 && errno == EINTR);
        }
        if (rc != 0) {
            closeFile();
            return false;
        }
        struct stat held, atPath;
        if (fstat(m_fd, &held) == 0 && stat(m_path, &atPath) == 0 &&
            held.st_dev == atPath.st_dev && held.st_ino == atPath.st_ino)
            return true;
        closeFile();
    }
}

void NamedLock::closeFile()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void NamedLock::Release()
{
    if (!IsHeld())
        return;
    pthread_mutex_lock(&s_table.mutex);
    NamedLockEntry &e = s_table.entries[m_index];
    if (e.mode & NAMED_LOCK_FILE) {
        // Only a holder of the file lock removes the file, and while it
        // still holds it; a failed attempt leaves another holder's file
        // alone.
        if (m_fd >= 0 && !m_wait)
            unlink(m_path);
        closeFile();
    }
    if (e.mode & NAMED_LOCK_MUTEX)
        pthread_mutex_unlock(&e.mutex);
    if (--e.count == 0) {
        free(e.name);
        e.name = nullptr;
        if (e.mode & NAMED_LOCK_MUTEX)
            pthread_mutex_destroy(&e.mutex);
        e.mode = 0;
    }
    pthread_mutex_unlock(&s_table.mutex);
    m_index = -1;
    m_fd = -1;
}
