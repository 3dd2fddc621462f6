/*
 * Small text and file helpers for the log code; each works on its own, except that WriteTextToFile
 * reports a failed write through TraceToLogDb, which writes nothing unless the switch file exists.
 */
#include "logs/log_helpers.h"

#include "common/atomic_file.h"
#include "common/paths.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

char *IntToText(int value)
{
    static char buffer[20];
    memset(buffer, 0, sizeof buffer);
    snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

char *IntToShortText(int value)
{
    // Eight bytes leave room for seven characters, so IntToShortText(12345678) gives "1234567" and
    // -1234567 gives "-123456".
    static char buffer[8];
    memset(buffer, 0, sizeof buffer);
    snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

int ReadInt32(const char *text)
{
    if (!text)
        return 0;
    // Where long is wider than int the two checks below clamp, so "3000000000" gives INT_MAX;
    // where long is as wide as int, strtol has already clamped to the same limits.
    long v = strtol(text, nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

int ReadLineFromFile(const char *path, char *buffer, int size)
{
    if (!path || !buffer || size <= 1)
        return -1;
    FILE *f = fopen(path, "re");
    if (!f)
        return -1;
    if (!fgets(buffer, size, f))
        buffer[0] = '\0';
    fclose(f);
    // Only a line that fits keeps a newline to cut; a longer line arrives already cut at size - 1
    // characters.
    buffer[strcspn(buffer, "\n")] = '\0';
    return 0;
}

int WriteTextToFile(const char *path, const char *text)
{
    if (!path || !text)
        return -1;
    if (!replaceFileText(path, std::string(text) + " ")) {
        // errno can still be 0 after a failure, and EIO then gives the trace a failure text rather
        // than the text for no error.
        TraceToLogDb(strerror(errno ? errno : EIO));
        return -1;
    }
    return 0;
}

bool PathExists(const char *path)
{
    struct stat st;
    return path && lstat(path, &st) == 0;
}

int TraceToLogDb(const char *text)
{
    if (access(VNLX_LOGDB_SWITCH, F_OK) != 0)
        return 0;
    // The trace lives in a directory everyone may write: never through a
    // link someone planted there, and only into a regular file: opening a
    // pipe without waiting for a reader, then leaving it alone.
    int fd = open(VNLX_LOGDB_FILE,
                  O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    std::string line = std::string(text ? text : "") + "\n";
    writeAll(fd, line.data(), line.size());
    close(fd);
    return 0;
}
