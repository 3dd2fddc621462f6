// Facts about running processes, read from /proc. The product runs as root
// beside other accounts: a process found by name counts, and may be
// signalled, only when root really runs it.
#ifndef VNLX_COMMON_PROCINFO_H
#define VNLX_COMMON_PROCINFO_H

#include <string>
#include <sys/types.h>
#include <vector>

// True when the process's real user is root (uid 0). False when it is
// another user's, or gone, or unreadable.
bool ProcessOwnedByRoot(pid_t pid);

// The parent's pid from /proc/<pid>/stat, read after the last ')' so that a
// program name holding blanks or parentheses cannot shift the fields; -1
// when unknown.
pid_t ParentPid(pid_t pid);

// True when pid is this process or one of its ancestors.
bool IsSelfOrAncestor(pid_t pid);

// The whole command line of pid, one word per argument. False when the
// process is gone or has none (a kernel thread, a zombie).
bool ProcessArgs(pid_t pid, std::vector<std::string> &args);

// At most limit bytes of a small file (a /proc text, a pid file). False
// when it cannot be opened.
bool readSmallFile(const char *path, std::string &out, size_t limit);

// Every pid in /proc, in ascending order.
std::vector<pid_t> ListPids();

#endif
