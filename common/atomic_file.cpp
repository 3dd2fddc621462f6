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

std::string resolvedPath(const std::string &path)
{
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
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "."
                      : slash == 0               ? "/"
                                                 : target.substr(0, slash);
    std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string pattern = dir + "/." + base + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');

    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0;
    if (ok && (st.st_uid != uid || st.st_gid != gid))
        ok = fchown(fd, uid, gid) == 0;
    // After the owner: changing the owner may clear set-id bits.
    ok = ok && fchmod(fd, mode & 07777) == 0 && writeAll(fd, data, len) && fsync(fd) == 0;
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(name.data(), target.c_str()) != 0)
        ok = false;
    if (!ok) {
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

bool replaceTextFile(const char *path, const std::string &content)
{
    std::string target = resolvedPath(path);
    struct stat st;
    mode_t mode = 0666;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            errno = EINVAL;
            return false;
        }
        mode = st.st_mode & 07777;
        uid = st.st_uid;
        gid = st.st_gid;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode &= ~mask;
    }
    return replaceFileContents(target, content.data(), content.size(), mode, uid, gid);
}
