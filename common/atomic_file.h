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

// Replaces the whole content of path, as a rewrite with fopen "w" would
// leave it but never cut short: an existing file (a link is followed to the
// file it names) keeps its mode, owner and group; a new one gets 0666 less
// the umask. Only a regular file, or none, is replaced. False (errno) on any
// failure, with the old content in place.
bool replaceTextFile(const char *path, const std::string &content);

#endif
