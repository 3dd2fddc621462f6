// A sleeping process that shows the given text as its command, for tests of
// code that looks for other programs in the process list. Killed with the
// object.
#ifndef VNLX_TESTS_NAMED_SLEEPER_H
#define VNLX_TESTS_NAMED_SLEEPER_H

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

class NamedSleeper {
public:
    explicit NamedSleeper(const char *command)
    {
        m_pid = fork();
        if (m_pid == 0) {
            char *argv[] = {const_cast<char *>(command), const_cast<char *>("60"), nullptr};
            execv("/bin/sleep", argv);
            _exit(127);
        }
    }
    ~NamedSleeper()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    NamedSleeper(const NamedSleeper &) = delete;
    NamedSleeper &operator=(const NamedSleeper &) = delete;

private:
    pid_t m_pid;
};

#endif
