// File helpers shared by the stand-ins for their record directories: the
// tests read those records while a stand-in may still be writing them.
#ifndef VNLX_PLATFORM_STANDIN_FILES_H
#define VNLX_PLATFORM_STANDIN_FILES_H

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Makes dir and every missing parent (mode 0755). True when it exists.
inline bool makeRecordsDir(const std::string &dir)
{
    for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
        if (mkdir(dir.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

// Writes bytes to path + ".tmp" and renames it to path (mode 0644), so a
// reader sees the whole file or none. False, with no ".tmp" file left, on
// any failure.
inline bool writeFileAtomically(const std::string &path, const std::string &bytes)
{
    const std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    bool ok = close(fd) == 0 && done == bytes.size();
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

#endif
