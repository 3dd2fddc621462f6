/*
 * These tests check the process-information helpers against real processes. Child forks a process
 * that either pauses in place or re-runs this test binary under a chosen argument vector. When the
 * re-run copy finds the sleep variable set, s_sleeper's initializer parks it before any test
 * starts. The constructor returns only once the child has reached that point, and the destructor
 * kills and reaps it.
 */
#include "common/procinfo.h"

#include "support/standins_process.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Run again under another command line, the test program only sleeps.
const int s_sleeper = [] {
    // This runs during static initialization, before gtest starts. pause sits in a loop because a
    // handled signal would make it return.
    if (getenv("VNLX_PROCINFO_SLEEP"))
        for (;;)
            pause();
    return 0;
}();

// A child that sleeps until killed, optionally as another user and under a
// chosen command line.
struct Child {
    pid_t pid = -1;
    // A uid of 0 keeps the current user. Any other uid is set as both group and user. An empty
    // argv means the child only pauses and never calls exec.
    Child(uid_t uid, std::vector<std::string> argv)
    {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            // A name that would shift the fields of a naive stat reader.
            prctl(PR_SET_NAME, "x) Z 1 (y", 0, 0, 0);
            // The group is set first, because once the user is no longer root, setgid would fail.
            // Exit status 126 marks either failure.
            if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0))
                _exit(126);
            std::vector<char *> args;
            for (auto &a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            if (argv.empty()) {
                close(ready[1]);
                pause();
                _exit(0);
            }
            // The child closes its end of the pipe just before it pauses or calls exec.
            close(ready[1]);
            setenv("VNLX_PROCINFO_SLEEP", "1", 1);
            execv("/proc/self/exe", args.data());
            _exit(127);
        }
        // The parent closes its own write end, so read can see end of file; otherwise read would
        // block forever.
        close(ready[1]);
        char c;
        // Read returns 0 only at end of file, which comes once every write end is closed.
        EXPECT_EQ(read(ready[0], &c, 1), 0);
        close(ready[0]);
        if (!argv.empty()) {
            // After exec, the process name changes to the new program. Waiting for argv[0] means
            // exec has finished before a test reads the command line.
            EXPECT_TRUE(standins::waitForName(pid, argv[0]));
        }
    }
    ~Child()
    {
        // The child is reaped after the kill so it does not linger as a zombie.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

TEST(ProcInfo, OwnerIsTheRealUser)
{
    ASSERT_EQ(getuid(), 0u) << "runs as root in the sandbox";
    EXPECT_TRUE(ProcessOwnedByRoot(getpid()));
    Child nobody(65534, {});
    EXPECT_FALSE(ProcessOwnedByRoot(nobody.pid));
    EXPECT_FALSE(ProcessOwnedByRoot(0));
    EXPECT_FALSE(ProcessOwnedByRoot(-1));
}

TEST(ProcInfo, ParentChainIgnoresTheProgramName)
{
    Child child(0, {});
    // The child's name, set before the fork's exec point, holds a closing parenthesis and fake
    // fields, so this checks that the parent is still read correctly.
    EXPECT_EQ(ParentPid(child.pid), getpid());
    EXPECT_EQ(ParentPid(getpid()), getppid());
    EXPECT_TRUE(IsSelfOrAncestor(getpid()));
    EXPECT_TRUE(IsSelfOrAncestor(getppid()));
    // The child is a descendant, not an ancestor.
    EXPECT_FALSE(IsSelfOrAncestor(child.pid));
    EXPECT_EQ(ParentPid(999999999), -1);
}

TEST(ProcInfo, WholeCommandLine)
{
    std::string longWord(300, 'v');
    // The argument holding a space and the 300-character word check that each argument comes back
    // whole.
    Child child(0, {"/opt/Corvane/VarnellLinux/VNLX.mirexapp/vnlxmain", "-p", "a b", longWord, "60"});
    (void)s_sleeper;
    std::vector<std::string> args;
    ASSERT_TRUE(ProcessArgs(child.pid, args));
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[0], "/opt/Corvane/VarnellLinux/VNLX.mirexapp/vnlxmain");
    EXPECT_EQ(args[2], "a b");
    EXPECT_EQ(args[3], longWord);
    std::vector<pid_t> pids = ListPids();
    // binary_search relies on ListPids returning pids in ascending order.
    EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), child.pid));
    EXPECT_TRUE(std::binary_search(pids.begin(), pids.end(), getpid()));
}

} // namespace
