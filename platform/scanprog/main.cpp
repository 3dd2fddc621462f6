// Stand-in scan program, built once per kind (SCANPROG_NAME). It records how
// it was started, writes its pid file and waits until SIGINT or SIGTERM ends
// it (records in scanprog_records.h). Its console goes to /dev/null: it is
// started detached and must not hold its starter's output open.
#include "common/paths.h"
#include "platform/scanprog/scanprog_records.h"
#include "platform/standin_files.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The SIGINT handler stores the sender's pid in s_sigintFrom and bumps s_sigints, so main can tell
// a new SIGINT from a wakeup it has already handled; SIGTERM only sets s_terminate.
volatile sig_atomic_t s_sigintFrom = 0;
volatile sig_atomic_t s_sigints = 0;
volatile sig_atomic_t s_terminate = 0;

void onSigint(int, siginfo_t *info, void *)
{
    s_sigintFrom = info ? info->si_pid : 0;
    s_sigints = s_sigints + 1;
}

void onSigterm(int)
{
    s_terminate = 1;
}

// With pid 1234 and suffix ".sigint", this gives SCANPROG_RECORDS_DIR "/" SCANPROG_NAME
// ".1234.sigint".
std::string recordPath(const char *suffix)
{
    return std::string(SCANPROG_RECORDS_DIR "/" SCANPROG_NAME ".") + std::to_string(getpid()) +
           suffix;
}

// Appending, unlike writeFileAtomically, lets each SIGINT add one line; a short single write or a
// failed close gives false.
bool writeWhole(const std::string &path, const std::string &bytes, int flags)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && ok;
}

// If the /dev/null descriptor itself lands on 0, 1 or 2, it is kept open as that standard
// descriptor.
void quietConsole()
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0)
        return;
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2)
        close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    quietConsole();

    // Both signals are blocked before their handlers and the start records exist, so a stop
    // arriving meanwhile stays pending until the first sigsuspend instead of cutting the start
    // short.
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = onSigint;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGINT, &sa, nullptr);
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSigterm;
    sigaction(SIGTERM, &sa, nullptr);

    makeRecordsDir(SCANPROG_RECORDS_DIR);
    std::string args;
    // Arguments "prog" and "-x" become "prog\0-x\0".
    for (int i = 0; i < argc; i++) {
        args += argv[i];
        args += '\0';
    }
    std::string info = "pid " + std::to_string(getpid()) + "\nppid " +
                       std::to_string(getppid()) + "\n";
    if (!writeFileAtomically(recordPath(".args"), args) || !writeFileAtomically(recordPath(".info"), info))
        return 1;
    // The pid file comes last, so a reader who sees it finds both start records complete.
    if (!writeFileAtomically(VNLX_RUN_DIR "/" SCANPROG_NAME ".pid", std::to_string(getpid())))
        return 1;

    // sigsuspend opens SIGINT and SIGTERM only for the wait itself, so a signal never slips in
    // between a check and the next wait.
    sigset_t waiting;
    sigprocmask(SIG_SETMASK, nullptr, &waiting);
    sigdelset(&waiting, SIGINT);
    sigdelset(&waiting, SIGTERM);
    int handled = 0;
    for (;;) {
        sigsuspend(&waiting);
        // If both signals arrive in one wakeup, SIGTERM wins and that SIGINT goes unrecorded.
        if (s_terminate)
            return 0;
        if (s_sigints != handled) {
            handled = s_sigints;
            writeWhole(recordPath(".sigint"), std::to_string(s_sigintFrom) + "\n", O_APPEND);
            // The switch file is checked at each SIGINT, so a test may create or remove it while
            // the program runs.
            if (access(SCANPROG_RECORDS_DIR "/" SCANPROG_NAME ".ignore-sigint", F_OK) != 0)
                return 0;
        }
    }
}
