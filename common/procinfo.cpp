/*
 * Reads facts about processes from /proc: whether root is the real user (status), the parent pid
 * (stat), the argument list (cmdline) and every numeric /proc entry. Every per-process query goes
 * through readProcText and readSmallFile, so each works on one capped snapshot of a file that may
 * change or vanish between calls. IsSelfOrAncestor walks ParentPid upward from this process, one
 * /proc read per step.
 */
#include "common/procinfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// /proc texts read here are short; a command line is cut at this size.
const size_t kProcTextLimit = 128 * 1024;

// Builds /proc/<pid>/<leaf> for the short leaf names used here; the 64-byte buffer fits any int
// pid with them, and snprintf cuts rather than overruns a longer path.
bool readProcText(pid_t pid, const char *leaf, std::string &out)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), leaf);
    return readSmallFile(path, out, kProcTextLimit);
}

} // namespace

// Reads until end of file, a read error or limit bytes, whichever comes first; each read asks for
// no more than the room left, so out never exceeds limit. A read error after the open still
// returns true with what was read, so true means only that the open succeeded.
bool readSmallFile(const char *path, std::string &out, size_t limit)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Cleared only after the open succeeds, so out keeps its old contents when false is returned.
    out.clear();
    char buf[4096];
    while (out.size() < limit) {
        ssize_t n = read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool ProcessOwnedByRoot(pid_t pid)
{
    std::string status;
    if (pid <= 0 || !readProcText(pid, "status", status))
        return false;
    // "Uid:\t<real>\t<effective>\t<saved>\t<fs>"
    size_t at = status.find("\nUid:");
    if (at == std::string::npos)
        return false;
    const char *p = status.c_str() + at + 5;
    while (*p == ' ' || *p == '\t')
        ++p;
    // strtoul would also accept a sign or more blanks, so a digit must come first.
    if (*p < '0' || *p > '9')
        return false;
    char *end = nullptr;
    unsigned long uid = strtoul(p, &end, 10);
    // Requiring a blank or newline after the number rejects text such as "0x" and a value cut
    // short at the end of the text read.
    return uid == 0 && (*end == ' ' || *end == '\t' || *end == '\n');
}

pid_t ParentPid(pid_t pid)
{
    std::string stat;
    if (pid <= 0 || !readProcText(pid, "stat", stat))
        return -1;
    // "<pid> (<comm>) <state> <ppid> ..."
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    char state;
    int ppid;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid < 0)
        return -1;
    return static_cast<pid_t>(ppid);
}

bool IsSelfOrAncestor(pid_t pid)
{
    if (pid <= 0)
        return false;
    // A chain is never this deep; the bound only guards against a loop.
    pid_t walk = getpid();
    // The walk also stops when ParentPid gives 0 or -1, at the top of the chain or on a process
    // that is gone.
    for (int depth = 0; walk > 0 && depth < 4096; ++depth) {
        if (walk == pid)
            return true;
        walk = ParentPid(walk);
    }
    return false;
}

bool ProcessArgs(pid_t pid, std::vector<std::string> &args)
{
    args.clear();
    std::string cmdline;
    if (pid <= 0 || !readProcText(pid, "cmdline", cmdline) || cmdline.empty())
        return false;
    size_t start = 0;
    // Arguments end in NUL: "ls\0-l\0" gives {"ls", "-l"}, since the loop ends on the last NUL
    // without adding an empty word; two NULs in a row give an empty argument, and a text without a
    // final NUL still keeps its last word.
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos)
            end = cmdline.size();
        args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

std::vector<pid_t> ListPids()
{
    std::vector<pid_t> pids;
    DIR *d = opendir("/proc");
    if (!d)
        return pids;
    while (struct dirent *e = readdir(d)) {
        const char *n = e->d_name;
        // Only names of digits without a leading zero are taken, so ".", ".." and "self" are
        // skipped.
        if (*n < '1' || *n > '9' || n[strspn(n, "0123456789")] != '\0')
            continue;
        pids.push_back(static_cast<pid_t>(atoi(n)));
    }
    closedir(d);
    // Sorted because readdir returns entries in no fixed order.
    std::sort(pids.begin(), pids.end());
    return pids;
}
