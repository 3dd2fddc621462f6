// A sleeping process that shows the given text as its command, for tests of
// code that looks for other programs in the process list, run by root or,
// when a uid is given, by that user. Killed with the object. The constructor
// returns once the process list shows the command (see ready()).
#ifndef VNLX_TESTS_NAMED_SLEEPER_H
#define VNLX_TESTS_NAMED_SLEEPER_H

#include "support/standins_process.h"

#include <csignal>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

class NamedSleeper {
public:
    explicit NamedSleeper(const char *command, uid_t uid = 0)
    {
        m_pid = fork();
        if (m_pid == 0) {
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
                _exit(126);
            char *argv[] = {const_cast<char *>(command), const_cast<char *>("60"), nullptr};
            execv("/bin/sleep", argv);
            _exit(127);
        }
        m_ready = m_pid > 0 && standins::waitForName(m_pid, command);
    }
    ~NamedSleeper()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    // It runs under the command, as a look in the process list would see it.
    bool ready() const { return m_ready; }
    NamedSleeper(const NamedSleeper &) = delete;
    NamedSleeper &operator=(const NamedSleeper &) = delete;

private:
    pid_t m_pid;
    bool m_ready = false;
};

#endif
