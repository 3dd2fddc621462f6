/*
 * Forks and runs file in the child by execvp, then waits for that child, retrying waitpid when a
 * signal interrupts it; a failed exec ends the child with status 127.
 */
#include "common/run_program.h"

#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>

int runProgram(const char *file, char *const argv[])
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        execvp(file, argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}
