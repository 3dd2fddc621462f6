/*
 * Replaces files through a hidden temporary file beside the target, which is written, flushed and
 * then renamed over the target. replaceFileContents does that work and takes the final mode, owner
 * and group from its caller. CopyFile reads the whole source into memory and passes the source's
 * stat values with the link-resolved destination. replaceFileText takes those values from the
 * regular file already at the path, or else from the umask and the effective ids. writeAll and
 * openWorkFile are also used on their own, as checked write and open primitives.
 */
#include "common/atomic_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

bool writeAll(int fd, const void *data, size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        // write may accept fewer bytes than asked: with 25 asked and 10 taken, p moves ahead 10
        // and the loop retries with 15. A return of 0 ends the loop as a failure instead of
        // spinning forever.
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

int openWorkFile(const char *path, int flags, mode_t mode)
{
    int fd = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    // fstat checks the descriptor that was actually opened, not the name looked up again. errno is
    // set after close so that close cannot overwrite it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

std::string resolvedPath(const std::string &path)
{
    // realpath with a null buffer returns malloc'd memory, which is released once it has been
    // copied.
    char *real = realpath(path.c_str(), nullptr);
    if (!real)
        return path;
    std::string out(real);
    free(real);
    return out;
}

bool replaceFileContents(const std::string &target, const void *data, size_t len,
                         mode_t mode, uid_t uid, gid_t gid)
{
    // The temporary goes in the target's own directory, so rename replaces the target in one step.
    // Examples: "a/b.conf" gives "a/.b.conf.XXXXXX", "/x" gives "//.x.XXXXXX" and "x" gives
    // "./.x.XXXXXX".
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "."
                      : slash == 0               ? "/"
                                                 : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = dir + "/." + base + ".XXXXXX";
    // mkostemp overwrites the six X in place, so it needs a writable, NUL-terminated buffer and
    // not the string's constant data.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    // The owner is changed only when it differs, so a process that may not chown still succeeds
    // when nothing needs changing.
    if (ok && (st.st_uid != uid || st.st_gid != gid))
        ok = fchown(fd, uid, gid) == 0;
    // After the owner: changing the owner may clear set-id bits.
    ok = ok && fchmod(fd, mode & 07777) == 0 && writeAll(fd, data, len) && fsync(fd) == 0;
    // A failed close can report a deferred write error, so it counts against the result.
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(name.data(), target.c_str()) != 0)
        ok = false;
    if (!ok) {
        // Every failure after the temporary was created ends here, including a failed rename.
        // Rename is the only step that touches target, so target keeps its old content.
        unlink(name.data());
        return false;
    }

    // Make the rename itself durable. The new file is in place already, so
    // a failure here does not change the result.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)fsync(dfd);
        close(dfd);
    }
    return true;
}

int CopyFile(const char *dst, const char *src)
{
    if (!dst || !src)
        return -1;
    struct stat st;
    if (stat(src, &st) != 0)
        return -1;
    int in = open(src, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    std::string content;
    char buf[65536];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(in);
            return -1;
        }
        if (n == 0)
            break;
        content.append(buf, static_cast<size_t>(n));
    }
    close(in);
    // The target is replaced only once the copy is complete: a failed copy
    // never leaves a half-written file behind.
    return replaceFileContents(resolvedPath(dst), content.data(), content.size(), st.st_mode,
                               st.st_uid, st.st_gid)
               ? 0
               : -1;
}

bool replaceFileText(const std::string &path, const std::string &text)
{
    struct stat st;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    // lstat sees a link as a link, so a link takes the new-file defaults below, and the rename
    // then replaces the link itself.
    const bool exists = lstat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    if (exists && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
        uid = st.st_uid;
        gid = st.st_gid;
    } else {
        // umask can only be read by setting it, so it is set to 0 and put straight back. With a
        // mask of 022 the new file gets 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
        uid = geteuid();
        gid = getegid();
    }
    return replaceFileContents(path, text.data(), text.size(), mode, uid, gid);
}
