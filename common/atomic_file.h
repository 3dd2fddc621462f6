// Replacing a file so that a crash, a full disk or a concurrent reader never
// sees it cut short: the new content goes to a temporary file beside the
// target and is renamed over it once it is complete and on disk.
#ifndef VNLX_COMMON_ATOMIC_FILE_H
#define VNLX_COMMON_ATOMIC_FILE_H

#include <cstddef>
#include <string>
#include <sys/types.h>

// Writes all of data to fd, retrying interrupted and short writes.
bool writeAll(int fd, const void *data, size_t len);

// The path with every symbolic link resolved, so that a replacement lands
// on the file a link points to and the link stays; the path itself when it
// cannot be resolved (for example when it does not exist yet).
std::string resolvedPath(const std::string &path);

// Puts data in place of target with the given mode, owner and group. The
// temporary file's name starts with '.' and holds a '.', so directory
// readers that skip such names (cron) never pick it up half written.
// False, with target untouched and no temporary file left, on any failure.
bool replaceFileContents(const std::string &target, const void *data, size_t len,
                         mode_t mode, uid_t uid, gid_t gid);

// Replaces the file at path with text, as rewriting it in place would leave
// it, but never cut short: an existing regular file keeps its mode, owner
// and group; a new one gets 0666 less the umask and this process's user and
// group. A link there is replaced, never followed; anything else that is
// not a regular file is refused. False (errno), with the file untouched, on
// any failure.
bool replaceFileText(const std::string &path, const std::string &text);

// Opens a work file of the product's own directories without following a
// link in its place and only when it is a regular file; -1 (errno)
// otherwise. Non-blocking, so that a FIFO put there cannot hold the run.
int openWorkFile(const char *path, int flags, mode_t mode);

// Copies the file src over dst: dst ends with src's bytes, mode, owner and
// group, or stays as it was.
int CopyFile(const char *dst, const char *src);

#endif
