// Named locks: refusals, the 64-name table, waiting between threads, and
// lock files between processes.
#include "update/namedlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string DIR = "/run/vnlx-test-namedlock";

std::string lockName(const std::string &leaf)
{
    std::filesystem::create_directories(DIR);
    return DIR + "/" + leaf;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

void pauseMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A child process that acquires a lock, reports whether it holds it, and
// releases it when told.
class ChildHolder {
public:
    ChildHolder(unsigned mode, const std::string &name, bool wait)
    {
        if (pipe(m_toChild) != 0 || pipe(m_fromChild) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            NamedLock lock(mode, name.c_str(), wait);
            char c = lock.IsHeld() ? 'h' : 'f';
            bool ok = write(m_fromChild[1], &c, 1) == 1 && read(m_toChild[0], &c, 1) == 1;
            lock.Release();
            c = 'r';
            ok = write(m_fromChild[1], &c, 1) == 1 && ok;
            _exit(ok ? 0 : 1);
        }
    }
    ~ChildHolder()
    {
        if (m_pid > 0) {
            release();
            waitpid(m_pid, nullptr, 0);
        }
        for (int fd : {m_toChild[0], m_toChild[1], m_fromChild[0], m_fromChild[1]})
            if (fd >= 0)
                close(fd);
    }
    // True once the child holds its lock (false when it could not).
    bool held() { return next() == 'h'; }
    // Tells the child to release and waits until it has.
    bool release()
    {
        if (m_released)
            return true;
        m_released = true;
        return write(m_toChild[1], "x", 1) == 1 && next() == 'r';
    }

private:
    char next()
    {
        char c = 0;
        return read(m_fromChild[0], &c, 1) == 1 ? c : 0;
    }
    int m_toChild[2] = {-1, -1};
    int m_fromChild[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_released = false;
};

// Whether a fresh process gets the file lock on path (creating the file),
// with no lock table of its own in the way.
bool otherProcessCanLock(const std::string &path)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0600);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        _exit(fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0 ? 0 : 1);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(NamedLock, RefusalsLeaveNothingBehind)
{
    NamedLock lock;
    EXPECT_FALSE(lock.Acquire(0, "a", true));
    EXPECT_FALSE(lock.Acquire(4, "a", true));
    EXPECT_FALSE(lock.Acquire(2, "", true));
    EXPECT_FALSE(lock.Acquire(2, nullptr, true));
    EXPECT_FALSE(lock.IsHeld());
    // None of them took an entry: a no-wait acquisition finds "a" free.
    ASSERT_TRUE(lock.Acquire(2, "a", false));
    // A second acquisition by a holder fails and keeps the first.
    EXPECT_FALSE(lock.Acquire(2, "b", true));
    EXPECT_TRUE(lock.IsHeld());
    // A name in use with another mode is refused, even with waiting.
    NamedLock other;
    EXPECT_FALSE(other.Acquire(3, "a", true));
    lock.Release();
    EXPECT_FALSE(lock.IsHeld());

    // A lock-file path that would not fit is refused (it would name some
    // other file); the same name without a lock file is fine.
    std::string deep = DIR;
    for (int i = 0; i < 4; i++)
        deep += "/" + std::string(200, 'd');
    std::filesystem::create_directories(deep);
    std::string longName = deep + "/" + std::string(1018 - deep.size(), 'n');
    ASSERT_EQ(longName.size(), 1019u);
    EXPECT_FALSE(other.Acquire(1, longName.c_str(), false));
    EXPECT_FALSE(exists(longName + ".loc"));
    EXPECT_TRUE(other.Acquire(2, longName.c_str(), false));
    other.Release();
    std::string fits = longName.substr(0, 1018);
    EXPECT_TRUE(other.Acquire(1, fits.c_str(), false));
    EXPECT_TRUE(exists(fits + ".lock"));
}

TEST(NamedLock, TableOf64NamesAndNoWaitRefusals)
{
    std::vector<std::unique_ptr<NamedLock>> held;
    for (int i = 0; i < 64; i++) {
        held.push_back(std::make_unique<NamedLock>(2, ("name" + std::to_string(i)).c_str(), true));
        ASSERT_TRUE(held.back()->IsHeld()) << i;
    }
    NamedLock extra;
    EXPECT_FALSE(extra.Acquire(2, "name64", true));
    held[10]->Release();
    EXPECT_TRUE(extra.Acquire(2, "name64", true));
    extra.Release();
    held.clear();

    // Without waiting, a name held in this process fails at once, whatever
    // the mode.
    for (unsigned mode : {1u, 2u, 3u}) {
        std::string name = lockName("nowait" + std::to_string(mode));
        NamedLock first(mode, name.c_str(), true);
        ASSERT_TRUE(first.IsHeld()) << mode;
        NamedLock second(mode, name.c_str(), false);
        EXPECT_FALSE(second.IsHeld()) << mode;
    }
}

TEST(NamedLock, WaiterBlocksUntilTheHolderReleases)
{
    auto first = std::make_unique<NamedLock>(2, "///WAIT", true);
    ASSERT_TRUE(first->IsHeld());
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        NamedLock second(2, "///WAIT", true);
        got = second.IsHeld();
    });
    pauseMs(200);
    EXPECT_FALSE(got);
    first.reset();
    waiter.join();
    EXPECT_TRUE(got);
    // Both gone: the name left the table.
    NamedLock again(2, "///WAIT", false);
    EXPECT_TRUE(again.IsHeld());
}

TEST(NamedLock, LockFileExcludesOtherProcesses)
{
    const std::string name = lockName("file");
    const std::string file = name + ".lock";
    {
        ChildHolder child(1, name, true);
        ASSERT_TRUE(child.held());
        // Without waiting: refused, and the holder's file stays.
        NamedLock noWait(1, name.c_str(), false);
        EXPECT_FALSE(noWait.IsHeld());
        EXPECT_TRUE(exists(file));

        std::atomic<bool> got{false};
        std::thread waiter([&] {
            NamedLock waiting(1, name.c_str(), true);
            got = waiting.IsHeld();
        });
        pauseMs(200);
        EXPECT_FALSE(got);
        ASSERT_TRUE(child.release());
        waiter.join();
        EXPECT_TRUE(got);
    }
    // A holder that waited leaves the file; one that did not removes it.
    EXPECT_TRUE(exists(file));
    {
        NamedLock noWait(1, name.c_str(), false);
        ASSERT_TRUE(noWait.IsHeld());
    }
    EXPECT_FALSE(exists(file));
}

TEST(NamedLock, RemovedLockFileIsNotHeldTwice)
{
    // A waiter blocked on the file of a no-wait holder gets that file's lock
    // only after the holder removed it; it must then lock the file now at
    // the path, so that a third process is still kept out.
    const std::string name = lockName("removed");
    ChildHolder remover(1, name, false);
    ASSERT_TRUE(remover.held());
    std::unique_ptr<NamedLock> waiting;
    std::thread waiter([&] { waiting = std::make_unique<NamedLock>(1, name.c_str(), true); });
    pauseMs(200);
    ASSERT_TRUE(remover.release());
    waiter.join();
    ASSERT_TRUE(waiting->IsHeld());
    EXPECT_TRUE(exists(name + ".lock"));

    EXPECT_FALSE(otherProcessCanLock(name + ".lock"));
}

} // namespace
