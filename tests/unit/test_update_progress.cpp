// The update run's state files: the library's statuses as steps, the
// progress file's length as the step, and the progress file and time record
// replaced whole, so that a reader never finds them empty.
#include "update/update.h"

#include "common/paths.h"
#include "support/standins_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string progress()
{
    std::ifstream in(VNLX_UPDATE_PROGRESS_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(UpdateProgress, StatusesBecomeSteps)
{
    // status, step written (0: the file keeps the previous step).
    const int cases[][2] = {{1, 1}, {2, 0}, {3, 0}, {4, 2}, {5, 3},  {6, 5}, {7, 6},
                            {8, 7}, {9, 0}, {10, 0}, {11, 8}, {0, 0}, {12, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        WriteProgress(4);
        EXPECT_EQ(Progress_Callback(static_cast<uint32_t>(c[0]), 0, 0), 1);
        EXPECT_EQ(progress(), std::string("1234567890").substr(0, c[1] ? c[1] : 4));
    }
}

TEST(UpdateProgress, StepIsClamped)
{
    const int cases[][2] = {{-3, 1}, {0, 1}, {1, 1}, {10, 10}, {11, 10}};
    for (const auto &c : cases) {
        WriteProgress(c[0]);
        EXPECT_EQ(progress(), std::string("1234567890").substr(0, c[1])) << c[0];
    }
}

// Runs fn in a child process; its pid.
template <typename F> pid_t inChild(F fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        fn();
        _exit(0);
    }
    return pid;
}

bool finished(pid_t pid)
{
    int status = 0;
    return waitpid(pid, &status, WNOHANG) == pid;
}

TEST(UpdateStateFiles, ReaderNeverSeesThemEmpty)
{
    // The writer keeps replacing the file from its first write until the
    // reader has read it often enough and closes the stop pipe, so every
    // read below overlaps the writes. The writer gives up after a real-time
    // bound, which the reader sees as a failed exit.
    constexpr int kReads = 300;
    for (const char *path : {VNLX_UPDATE_PROGRESS_FILE, VNLX_UPDATE_TIME_RECORD_FILE}) {
        SCOPED_TRACE(path);
        const std::string file = path;
        const bool progressFile = file == VNLX_UPDATE_PROGRESS_FILE;
        auto write = [progressFile](int i) {
            if (progressFile)
                WriteProgress(i % 10 + 1);
            else
                WriteUpdateTimeRecord();
        };
        write(0);
        int started[2], stop[2];
        ASSERT_EQ(pipe(started), 0);
        ASSERT_EQ(pipe(stop), 0);
        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            close(started[0]);
            close(stop[1]);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (int i = 1;; i++) {
                write(i);
                if (i == 1 && ::write(started[1], "s", 1) != 1)
                    _exit(2);
                pollfd p{stop[0], POLLIN, 0};
                if (poll(&p, 1, 0) > 0)
                    _exit(0);  // the reader is done
                if (std::chrono::steady_clock::now() > deadline)
                    _exit(1);
            }
        }
        close(started[1]);
        close(stop[0]);
        pollfd p{started[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 30000), 1) << "the writer did not start";
        int reads = 0, empty = 0;
        for (; reads < kReads; reads++) {
            std::ifstream in(file, std::ios::binary);
            std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
            if (text.empty())
                empty++;
        }
        close(stop[1]);
        close(started[0]);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer stopped early";
        EXPECT_EQ(reads, kReads);
        EXPECT_EQ(empty, 0) << "of " << reads << " reads";
    }
}

TEST(UpdateStateFiles, KeepTheirModeAndLeaveNoTemporaryFile)
{
    const mode_t old = umask(022);
    unlink(VNLX_UPDATE_PROGRESS_FILE);
    WriteProgress(3);
    struct stat st;
    ASSERT_EQ(stat(VNLX_UPDATE_PROGRESS_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(chmod(VNLX_UPDATE_PROGRESS_FILE, 0600), 0);
    WriteProgress(4);
    ASSERT_EQ(stat(VNLX_UPDATE_PROGRESS_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(progress(), "1234");
    umask(old);
    for (const auto &e : std::filesystem::directory_iterator(VNLX_TMP_DIR))
        EXPECT_NE(e.path().filename().string().rfind(".progress.txt.", 0), 0u) << e.path();
}

TEST(UpdateStateFiles, TimeRecordWritersTakeTurns)
{
    WriteUpdateTimeRecord();
    ASSERT_EQ(truncate(VNLX_UPDATE_TIME_RECORD_FILE, 0), 0);
    // Another writer holds the lock: this one waits for it.
    int lock = open(VNLX_UPDATE_TIME_RECORD_LOCK, O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(lockf(lock, F_LOCK, 0), 0);
    pid_t writer = inChild([] { WriteUpdateTimeRecord(); });
    EXPECT_TRUE(standins::waitQueuedForLock(writer));
    EXPECT_FALSE(finished(writer));
    std::ifstream before(VNLX_UPDATE_TIME_RECORD_FILE);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(before), {}), "");
    lockf(lock, F_ULOCK, 0);
    close(lock);
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    std::ifstream after(VNLX_UPDATE_TIME_RECORD_FILE);
    const std::string stamp(std::istreambuf_iterator<char>(after), {});
    EXPECT_FALSE(stamp.empty());
    EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
}

} // namespace
