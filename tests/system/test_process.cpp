// Scan-process control as the installed vnlxmain does it, against the
// stand-in scan programs, scan application, agent host and validator, under
// the virtual clock (each run's waits are read from VNLX_VCLOCK_LOG;
// VNLX_VCLOCK_MS gives the other processes real time to act meanwhile).
//
// Decoys are plain "sleep" (or "tail") processes: they die of every signal
// the product sends, so a decoy alive afterwards was never signalled. A
// signal to pid 0 or to this process would end the test itself, since the
// product runs in the test's process group.
#include "common/dbglog.h"
#include "common/paths.h"
#include "frontend/ipc_msg.h"
#include "frontend/process.h"
#include "support/standins.h"
#include "support/standins_mirexapp.h"
#include "support/standins_process.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <linux/sched.h>
#include <map>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace standins;

namespace {

const std::string kProg = VNLX_PROG_DIR "/vnlxmain";
// Working directory made in SetUp. It holds the clock log, the console file of launch and the
// renamed copies of /bin/sleep made by startWithPid and startLookalike.
const std::string kWork = "/run/vnlx-proc-test";
// Removed before every run and launch, so clockLog reads only the waits of the latest start.
const std::string kVclockLog = kWork + "/vclock.log";
const std::string kNotTerminated = "There are some MIREXAPP processes not terminated !\n";
// The update line of the test configuration at its configured time.
const std::string kUpdateLine =
    "45 04 * * * root " VNLX_PROG_DIR "/vnlxmain -p >/dev/null 2>&1\n";
const std::string kTooLong =
    "Length of manual scan included directory too long. Maximum allowed length is 1029 "
    "characters.\n";

// Result of one run: the child's pid and raw wait status, whether the real-time limit ended it,
// both console streams and the clock lines. If the pipes cannot be made, pid and status stay -1.
struct Outcome {
    pid_t pid = -1;
    int status = -1;
    bool timedOut = false;
    std::string out, err;
    std::vector<std::string> waits;  // "sleep N" lines of the virtual clock

    // A death by signal, such as the SIGKILL at the deadline, gives -1, which matches no expected
    // code.
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    // Waits of whole seconds (the start-up's short pauses aside).
    int secondWaits() const
    {
        // Prefix match: "sleep 1" and "sleep 3" both count, and log lines not starting with "sleep
        // " do not.
        int n = 0;
        for (const std::string &w : waits)
            n += w.compare(0, 6, "sleep ") == 0;
        return n;
    }
    int sleeps(const std::string &what) const
    {
        // Exact match: sleeps("sleep 1") does not count a "sleep 10" line.
        int n = 0;
        for (const std::string &w : waits)
            n += w == what;
        return n;
    }
};

std::vector<std::string> clockLog()
{
    std::vector<std::string> out;
    // One entry per log line, with the newline removed.
    std::istringstream in(readAll(kVclockLog));
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// Runs only in the forked child. If execv fails, _exit(127) ends the copy at once, so it never
// returns into the test framework or runs its exit handlers.
[[noreturn]] void execProduct(const std::vector<std::string> &args, int msPerSecond)
{
    setenv("VNLX_VCLOCK_LOG", kVclockLog.c_str(), 1);
    setenv("VNLX_VCLOCK_MS", std::to_string(msPerSecond).c_str(), 1);
    // execv wants char*, hence the const_casts. The strings live until the exec replaces the
    // process.
    std::vector<char *> argv = {const_cast<char *>(kProg.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(kProg.c_str(), argv.data());
    _exit(127);
}

// Runs the installed program and reads its console to the end (detached
// scan programs included), within a real-time limit.
Outcome run(const std::vector<std::string> &args, int msPerSecond = 20, int limitMs = 120000)
{
    unlink(kVclockLog.c_str());
    int out[2], err[2];
    // O_CLOEXEC keeps these pipe ends out of the program. Only the copies made by dup2 on
    // descriptors 1 and 2 survive the exec, because dup2 clears the flag on the copy.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return {};
    Outcome r;
    r.pid = fork();
    if (r.pid == 0) {
        // stdin comes from /dev/null, so the program can never block reading the terminal.
        dup2(out[1], 1);
        dup2(err[1], 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execProduct(args, msPerSecond);
    }
    // The parent must drop its write ends. Otherwise read never reaches end of file, since a pipe
    // stays open while any writer exists. End of file comes only once the program and every
    // detached process that inherited its console have closed it.
    close(out[1]);
    close(err[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *text[2] = {&r.out, &r.err};
    int openPipes = 2;
    while (openPipes > 0) {
        // Checked once per pass, and poll waits at most 100 ms, so the limit is overshot by little
        // more than that. Only the program is killed, not detached holders of the pipes, so the
        // loop stops instead of reading on.
        if (std::chrono::steady_clock::now() > deadline) {
            r.timedOut = true;
            kill(r.pid, SIGKILL);
            break;
        }
        // Both a poll timeout (0) and an error such as EINTR (-1) loop back to the deadline check.
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; i++) {
            // Closed slots hold fd -1, which poll ignores. POLLHUP counts too, so a writer closing
            // with no data left still leads to the read that returns 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // Zero (end of file) and errors both retire the stream, and each stream is counted off
            // only once because its fd becomes -1.
            if (n > 0) {
                text[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                openPipes--;
            }
        }
    }
    // Only streams left open by the deadline path remain here.
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    // Reaped only after both streams end, because the program may exit long before detached
    // children close the console. After a timeout the status shows the SIGKILL.
    waitpid(r.pid, &r.status, 0);
    // Read after the exit, so every wait the program logged is included.
    r.waits = clockLog();
    return r;
}

// Starts the installed program with its console on a file and returns at
// once: "-e" turns it into the scan application, which keeps the console.
pid_t launch(const std::vector<std::string> &args, int msPerSecond = 20)
{
    // Returns at once with the child's pid, or -1 if fork fails. The caller must reap it with
    // waitpid.
    unlink(kVclockLog.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        // The console file is truncated on every launch, and stdout and stderr share it. A test
        // checks afterwards that nothing was written.
        int fd = open((kWork + "/console").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        execProduct(args, msPerSecond);
    }
    return pid;
}

// Substring search over every captured message, so the start of a longer message also counts.
bool syslogHas(const std::string &text)
{
    for (const SyslogEvent &e : SyslogCapture::messages())
        if (e.text.find(text) != std::string::npos)
            return true;
    return false;
}

// Reads the first 12 bytes of each record as an IpcMsg header and keeps its msgNo, in record
// order. Records shorter than 12 bytes are skipped. memcpy avoids reading a struct straight from
// an unaligned byte buffer.
std::vector<uint32_t> scanAppMessages()
{
    std::vector<uint32_t> out;
    for (const MirexappRecord &r : MirexappStandin::records()) {
        IpcMsg msg;
        if (r.bytes.size() >= 12) {
            memcpy(&msg, r.bytes.data(), 12);
            out.push_back(msg.msgNo);
        }
    }
    return out;
}

// Snapshot proving a run left a file alone: its contents plus its mtime to the nanosecond. If stat
// fails, exists is false, bytes is empty and mtime is zero.
struct FileState {
    bool exists = false;
    std::string bytes;
    struct timespec mtime = {0, 0};
};

FileState fileState(const std::string &path)
{
    FileState s;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        s.exists = true;
        s.mtime = st.st_mtim;
        s.bytes = readAll(path);
    }
    return s;
}

class ProcessControl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // One logger at debug level 5 for the whole suite. It is created before the first test and
        // deleted after the last.
        g_dbglog = new CDbgLog("vnlx_test", 0, LOG_LOCAL3);
        g_dbglog->setDebugLevel(5);
    }

    static void TearDownTestSuite()
    {
        delete g_dbglog;
        g_dbglog = nullptr;
    }

    // Every test starts from the test configuration copied over the live one, with cleared records
    // for every helper. Both scan kinds honour SIGINT, and the scan application honours abort and
    // stays on reinit. There is no scan-application pid file and no captured syslog.
    void SetUp() override
    {
        fs::create_directories(kWork);
        fs::copy_file(VNLX_TEST_CONFIG, VNLX_CONFIG_FILE, fs::copy_options::overwrite_existing);
        ScanProg::clear();
        ScanProg::setIgnoreSigint(ScanKind::Manual, false);
        ScanProg::setIgnoreSigint(ScanKind::Scheduled, false);
        MirexappStandin::clear();
        ScanApp::setSwitch(MIREXAPP_IGNORE_ABORT, false);
        ScanApp::setSwitch(MIREXAPP_EXIT_ON_REINIT, false);
        XmlValidator::clear();
        EntityStandIn::clear();
        unlink(MIREXAPP_PID_FILE);
        SyslogCapture::clear();
    }

    void TearDown() override
    {
        // Everything this test left running: the sandbox holds nothing else
        // of these names.
        endAllNamed({"sleep", "tail", "mirexapp", "vnlx_schedule_s", "vnlx_manual_sca"});
        unlink(MIREXAPP_PID_FILE);
    }

    static void endAllNamed(const std::vector<std::string> &names)
    {
        // Entries that are not numbers give atoi 0 and fall under the pid <= 1 skip, as do init
        // and this test process. ProcessComm gives the kernel name, which is cut to 15 characters;
        // hence "vnlx_schedule_s" and "vnlx_manual_sca" in the lists. Victims are collected first
        // and stopped only after the directory is closed.
        DIR *d = opendir("/proc");
        std::vector<pid_t> victims;
        while (struct dirent *e = readdir(d)) {
            pid_t pid = atoi(e->d_name);
            if (pid <= 1 || pid == getpid())
                continue;
            std::string comm = ProcessComm(pid);
            for (const std::string &n : names)
                if (comm == n)
                    victims.push_back(pid);
        }
        closedir(d);
        for (pid_t pid : victims)
            stopProcess(pid);
    }
};

// ---------------------------------------------------------------- parsers

TEST(ProcessParsers, PidTextGivesOnlyRealTargets)
{
    // This test's own pid must be refused, as the cases below show.
    std::string own = std::to_string(getpid());
    const struct {
        std::string text;
        pid_t pid;
    } cases[] = {
        {"1234", 1234},     {"1234\n", 1234},   {"4194303", 4194303}, {"1234 \t\r\n", 1234},
        {"1234\nabc", 1234}, {"2", 2},           {"0", -1},            {"-1", -1},
        {"-5", -1},          {"1", -1},          {"abc", -1},          {"0x10", -1},
        {"010", -1},         {"", -1},           {"\n", -1},           {" 1234", -1},
        {"12a4", -1},        {"99999999999", -1}, {"2147483648", -1},  {own, -1},
        {own + "\n", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ParsePidText(c.text), c.pid) << "[" << c.text << "]";
}

TEST(ProcessParsers, PsRowGivesTargetOnlyForTheProgramWord)
{
    std::string own = std::to_string(getpid());
    const struct {
        std::string line;
        const char *name;
        pid_t pid;
    } cases[] = {
        {"root      4711     1  0 10:00 ?        00:00:01 "
         "/opt/Corvane/VarnellLinux/VNLX.mirexapp/vnlx_manual_scan /home",
         "vnlx_manual_s", 4711},
        {"root   1234567     1  0 Dec11 ?        00:00:00 vnlx_schedule_scan",
         "vnlx_schedule_s", 1234567},
        {"root   1234567     1  0 Dec11 ?        00:00:00 vnlx_schedule_scan", "vnlx_manual_s", -1},
        // The continuation of a long row read in pieces.
        {"x -1 vnlx_manual_s", "vnlx_manual_s", -1},
        {"x 4711 vnlx_manual_s", "vnlx_manual_s", -1},
        // The name only in an argument.
        {"root      4712  4000  0 10:00 pts/0    00:00:00 tail -f /var/run/vnlx_manual_scan.pid",
         "vnlx_manual_s", -1},
        {"UID          PID    PPID  C STIME TTY          TIME CMD", "vnlx_manual_s", -1},
        {"root         1     0  0 10:00 ?        00:00:00 vnlx_manual_scan", "vnlx_manual_s", -1},
        {"root         0     0  0 10:00 ?        00:00:00 vnlx_manual_scan", "vnlx_manual_s", -1},
        {"root        -1     0  0 10:00 ?        00:00:00 vnlx_manual_scan", "vnlx_manual_s", -1},
        {"root      " + own + "     1  0 10:00 ?        00:00:00 vnlx_manual_scan",
         "vnlx_manual_s", -1},
        {"root      4713     x  0 10:00 ?        00:00:00 vnlx_manual_scan", "vnlx_manual_s", -1},
        {"", "vnlx_manual_s", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScanTargetFromPsLine(c.line, c.name), c.pid) << "[" << c.line << "]";
}

// ----------------------------------------------------------- -s and -m

// The scan programs a run started. They start detached, so the run may end
// before they have recorded their start: wait for the first record.
std::vector<pid_t> startedScans(ScanKind kind)
{
    // The scan program may record its start after the run has ended. The second call reads the
    // records again, so it also returns any that arrived later.
    waitFor([&] { return !ScanProg::started(kind).empty(); });
    return ScanProg::started(kind);
}

TEST_F(ProcessControl, ScheduledScanStartsDetached)
{
    Outcome r = run({"-s"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_EQ(r.out + r.err, "");
    // Exactly one whole-second pause, and no output at all.
    EXPECT_EQ(r.sleeps("sleep 1"), 1);
    std::vector<pid_t> started = startedScans(ScanKind::Scheduled);
    ASSERT_EQ(started.size(), 1u);
    pid_t scan = started[0];
    EXPECT_EQ(ScanProg::args(ScanKind::Scheduled, scan),
              std::vector<std::string>{ScanProg::program(ScanKind::Scheduled)});
    // A parent other than the run shows the scan was started detached.
    EXPECT_NE(ScanProg::parent(ScanKind::Scheduled, scan), r.pid);
    EXPECT_TRUE(alive(scan));
    EXPECT_TRUE(ScanProg::started(ScanKind::Manual).empty());
}

TEST_F(ProcessControl, ManualScanTakesTheDirectoryUpToItsLimit)
{
    const std::string path = ScanProg::program(ScanKind::Manual);
    const std::string longest(MANUAL_SCAN_DIR_MAX, 'd');
    // Cases: a directory with a space stays one argument, no directory gives the program alone,
    // and exactly MANUAL_SCAN_DIR_MAX characters are accepted. One character more starts nothing
    // but prints kTooLong on stdout, and the exit code is still 0.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> argv;  // empty: nothing starts
        std::string out;
    } cases[] = {
        {{"-m", "/srv/data dir"}, {path, "/srv/data dir"}, ""},
        {{"-m"}, {path}, ""},
        {{"-m", longest}, {path, longest}, ""},
        {{"-m", longest + "d"}, {}, kTooLong},
    };
    for (const auto &c : cases) {
        // The trace shows the directory's length, or "alone" when none is given.
        SCOPED_TRACE(c.args.size() > 1 ? std::to_string(c.args[1].size()) : "alone");
        // Cleared for each case, so started() sees only this case's scan.
        ScanProg::clear();
        Outcome r = run(c.args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode(), 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        if (c.argv.empty()) {
            EXPECT_TRUE(ScanProg::started(ScanKind::Manual).empty());
            continue;
        }
        std::vector<pid_t> started = startedScans(ScanKind::Manual);
        ASSERT_EQ(started.size(), 1u);
        EXPECT_EQ(ScanProg::args(ScanKind::Manual, started[0]), c.argv);
        EXPECT_NE(ScanProg::parent(ScanKind::Manual, started[0]), r.pid);
        // Stopped here, so the next case's check finds only its own scan.
        stopProcess(started[0]);
    }
}

// ----------------------------------------------------------- -t and -n

TEST_F(ProcessControl, StopInterruptsTheScanOfItsKind)
{
    for (ScanKind kind : {ScanKind::Scheduled, ScanKind::Manual}) {
        SCOPED_TRACE(ScanProg::name(kind));
        // A scan of the other kind runs alongside, to prove the stop reaches only its own kind.
        ScanKind other = kind == ScanKind::Manual ? ScanKind::Scheduled : ScanKind::Manual;
        pid_t scan = ScanProg::start(kind);
        pid_t otherScan = ScanProg::start(other);
        ASSERT_GT(scan, 0);
        ASSERT_GT(otherScan, 0);
        // At 100 ms per clock second, the 3-second wait after the interrupt gives the scan 300 ms
        // of real time to end.
        Outcome r = run({kind == ScanKind::Manual ? "-n" : "-t"}, 100);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode(), 0);
        EXPECT_EQ(r.out + r.err, "");
        // Exactly one SIGINT, sent by the run itself. Its pid file is removed and a single "sleep
        // 3" wait follows.
        EXPECT_EQ(ScanProg::sigints(kind, scan), std::vector<pid_t>{r.pid});
        EXPECT_FALSE(fs::exists(ScanProg::pidFile(kind)));
        EXPECT_EQ(r.sleeps("sleep 3"), 1);
        EXPECT_TRUE(waitGone(scan));
        EXPECT_TRUE(alive(otherScan));
        EXPECT_TRUE(ScanProg::sigints(other, otherScan).empty());
        stopProcess(otherScan);
    }
}

TEST_F(ProcessControl, StopKillsOnlyTheNamedScanWhenItIgnoresTheInterrupt)
{
    // The switch is set before both starts, so both manual scans ignore SIGINT. Only the one named
    // in the pid file may receive one.
    ScanProg::setIgnoreSigint(ScanKind::Manual, true);
    pid_t stubborn = ScanProg::start(ScanKind::Manual);
    pid_t second = ScanProg::start(ScanKind::Manual, {"/second"});
    ASSERT_GT(stubborn, 0);
    ASSERT_GT(second, 0);
    writeAll(VNLX_MANUAL_SCAN_PID, std::to_string(stubborn));
    Outcome r = run({"-n"}, 100);
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_EQ(ScanProg::sigints(ScanKind::Manual, stubborn), std::vector<pid_t>{r.pid});
    // The interrupt was ignored, so the scan can only be gone through a kill after the wait.
    EXPECT_TRUE(waitGone(stubborn)) << "SIGKILL after the interrupt was ignored";
    EXPECT_TRUE(alive(second));
    EXPECT_TRUE(ScanProg::sigints(ScanKind::Manual, second).empty());
}

TEST_F(ProcessControl, StopSignalsNothingForAnUnsoundPidFile)
{
    pid_t scan = ScanProg::start(ScanKind::Manual);
    ASSERT_GT(scan, 0);
    pid_t unrelated = startDecoy("sleep");
    pid_t posing = startDecoy("vnlx_manual_scan");
    ASSERT_GT(unrelated, 0);
    ASSERT_GT(posing, 0);
    // Text that is not a valid pid, a live unrelated process, a process started under the scan's
    // name, and the real scan's pid with a trailing "x". None of them may be signalled.
    const std::string texts[] = {"0",   "-1",  "-5",  "1",   "abc",
                                 "0x10", "",   "\n",  std::to_string(unrelated),
                                 std::to_string(posing), std::to_string(scan) + "x"};
    for (const std::string &text : texts) {
        SCOPED_TRACE("[" + text + "]");
        writeAll(VNLX_MANUAL_SCAN_PID, text);
        Outcome r = run({"-n"});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode(), 0);
        EXPECT_EQ(r.out + r.err, "");
        // The pid file is left byte for byte as written.
        EXPECT_EQ(readAll(VNLX_MANUAL_SCAN_PID), text);
        // No "sleep " line means no stop wait was entered.
        EXPECT_EQ(r.secondWaits(), 0);
    }
    EXPECT_TRUE(alive(unrelated));
    EXPECT_TRUE(alive(posing));
    // The running scan is not found by any other route when its pid file is unsound.
    EXPECT_TRUE(alive(scan));
    EXPECT_TRUE(ScanProg::sigints(ScanKind::Manual, scan).empty());

    // No pid file: nothing at all.
    unlink(VNLX_MANUAL_SCAN_PID);
    Outcome r = run({"-n"});
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_EQ(r.secondWaits(), 0);
    EXPECT_TRUE(alive(scan));
}

// A sleeping root process whose kernel name and first argument are name,
// a child of this test, created with exactly the given pid as a process
// that took over a freed pid would be. -1 when that pid cannot be had.
pid_t startWithPid(pid_t pid, const std::string &name)
{
    // Copying /bin/sleep under the name makes the kernel name match it, cut to 15 characters.
    const std::string path = kWork + "/bin/" + name;
    fs::create_directories(kWork + "/bin");
    if (!fs::exists(path))
        fs::copy_file("/bin/sleep", path);
    // clone3 with set_tid asks for exactly that pid in this pid namespace. The kernel grants it
    // only to a privileged caller and only while the pid is free. The zeroed flags make the call
    // act like a plain fork, and exit_signal SIGCHLD lets waitpid reap it as usual.
    struct clone_args args;
    memset(&args, 0, sizeof args);
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<uintptr_t>(&pid);
    args.set_tid_size = 1;
    long child = syscall(SYS_clone3, &args, sizeof args);
    if (child == 0) {
        char *argv[] = {const_cast<char *>(name.c_str()), const_cast<char *>("100000"), nullptr};
        execv(path.c_str(), argv);
        _exit(127);
    }
    // -1 when the clone fails or the name never shows up. errno is left for the caller's message.
    if (child < 0 || !waitFor([&] { return ProcessComm(pid) == name.substr(0, 15); }))
        return -1;
    return static_cast<pid_t>(child);
}

// The kill after the wait reaches only the process that got the interrupt.
// Here the scan program ends on the interrupt and, while the program is
// held inside its wait, a root process of the same name takes its pid: it
// is found as a running scan, yet never killed.
TEST_F(ProcessControl, StopNeverKillsAProcessThatTookThePidDuringTheWait)
{
    pid_t scan = ScanProg::start(ScanKind::Scheduled);
    ASSERT_GT(scan, 0);
    // A real second per second of the clock: time enough to hold the
    // program inside its 3-second wait.
    pid_t product = launch({"-t"}, 1000);
    // The two waits order the steps: the interrupt has been sent and the "sleep 3" wait has begun.
    // The program is then stopped inside that wait.
    ASSERT_TRUE(waitFor([&] { return !ScanProg::sigints(ScanKind::Scheduled, scan).empty(); }));
    ASSERT_TRUE(waitFor([] {
        const std::vector<std::string> waits = clockLog();
        return std::find(waits.begin(), waits.end(), "sleep 3") != waits.end();
    }));
    ASSERT_EQ(kill(product, SIGSTOP), 0);
    const std::string procEntry = "/proc/" + std::to_string(scan);
    // /proc/<pid> stays while the process is a zombie, so its disappearance means the pid is free
    // to be taken.
    ASSERT_TRUE(waitFor([&] { return access(procEntry.c_str(), F_OK) != 0; }));
    pid_t successor = startWithPid(scan, "vnlx_schedule_scan");
    // The pid comes only from startWithPid's check, so errno explains a failure.
    ASSERT_EQ(successor, scan) << strerror(errno);
    ASSERT_EQ(kill(product, SIGCONT), 0);

    int status = -1;
    // Up to 30000 ms of real time for the resumed program to finish its wait and exit.
    EXPECT_TRUE(waitFor([&] { return waitpid(product, &status, WNOHANG) == product; }, 30000));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // Still exactly one SIGINT, the one sent before the wait, so nothing was sent to the
    // successor.
    EXPECT_EQ(ScanProg::sigints(ScanKind::Scheduled, scan), std::vector<pid_t>{product});
    // It was listed as a scheduled scan after the wait...
    EXPECT_TRUE(syslogHas("StopScheduledScan: " + std::to_string(scan) + " not killed"));
    // ...and is still there.
    EXPECT_TRUE(alive(successor));
    // The successor is this test's child, so it is killed and reaped here.
    kill(successor, SIGKILL);
    waitpid(successor, nullptr, 0);
}

// ------------------------------------------------------ -a, -A, -k, -K

TEST_F(ProcessControl, KillWithNothingRunningReturnsAtOnce)
{
    // With nothing running, every option returns at once: no output and no whole-second wait.
    for (const char *opt : {"-k", "-K", "-a", "-A"}) {
        SCOPED_TRACE(opt);
        Outcome r = run({opt});
        EXPECT_EQ(r.exitCode(), 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(r.secondWaits(), 0);
    }
}

TEST_F(ProcessControl, AbortAndKillReachExactlyTheirTargets)
{
    const struct {
        const char *option;
        bool scansEnd;
        bool abortSent;
    } cases[] = {
        {"-a", true, true},
        {"-A", false, true},
        {"-k", true, false},
        {"-K", false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        MirexappStandin::clear();
        pid_t app = ScanApp::start();
        pid_t scheduled = ScanProg::start(ScanKind::Scheduled);
        pid_t manual = ScanProg::start(ScanKind::Manual, {"/home"});
        // Posing in "ps -ef" by program word or argument, not by name.
        pid_t posing = startDecoy("vnlx_schedule_scan");
        pid_t mentioning =
            startDetached("/usr/bin/tail", {"tail", "-f", "/dev/null", VNLX_MANUAL_SCAN_PID});
        ASSERT_GT(app, 0);
        ASSERT_GT(scheduled, 0);
        ASSERT_GT(manual, 0);
        // Waiting for both decoys to be up means the run sees them.
        ASSERT_TRUE(waitFor([&] { return alive(posing) && alive(mentioning); }));

        Outcome r = run({c.option});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode(), 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_FALSE(alive(app)) << "the scan application is waited for";
        EXPECT_GE(r.sleeps("sleep 1"), 1);
        EXPECT_EQ(!alive(scheduled), c.scansEnd);
        EXPECT_EQ(!alive(manual), c.scansEnd);
        // Scans that end must end without an interrupt, so only a kill can have stopped them.
        EXPECT_TRUE(ScanProg::sigints(ScanKind::Scheduled, scheduled).empty());
        EXPECT_TRUE(ScanProg::sigints(ScanKind::Manual, manual).empty());
        EXPECT_TRUE(alive(posing));
        EXPECT_TRUE(alive(mentioning));
        std::vector<uint32_t> sent = scanAppMessages();
        if (c.abortSent)
            EXPECT_EQ(sent, std::vector<uint32_t>{IPC_MSG_ABORT});
        else
            EXPECT_TRUE(sent.empty());
        // Cleared for each case, because every case starts the same names again.
        endAllNamed({"sleep", "tail", "mirexapp", "vnlx_schedule_s", "vnlx_manual_sca"});
    }
}

TEST_F(ProcessControl, ScanApplicationThatStaysIsReportedAfterThirtyCycles)
{
    ScanApp::setSwitch(MIREXAPP_IGNORE_ABORT, true);
    pid_t app = ScanApp::start();
    ASSERT_GT(app, 0);
    // 60 one-second waits at 5 ms per clock second come to about 300 ms of real time.
    Outcome r = run({"-A"}, 5);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_EQ(r.out, kNotTerminated);
    EXPECT_EQ(r.err, "");
    // Exactly 60 one-second waits before the report, with the abort sent only once. The
    // application still stands afterwards, and TearDown ends it.
    EXPECT_EQ(r.sleeps("sleep 1"), 60);
    EXPECT_EQ(scanAppMessages(), std::vector<uint32_t>{IPC_MSG_ABORT});
    EXPECT_TRUE(alive(app));
}

TEST_F(ProcessControl, MissingConfigurationStopsEveryScan)
{
    pid_t app = ScanApp::start();
    pid_t scheduled = ScanProg::start(ScanKind::Scheduled);
    pid_t manual = ScanProg::start(ScanKind::Manual);
    ASSERT_GT(app, 0);
    ASSERT_GT(scheduled, 0);
    ASSERT_GT(manual, 0);
    // Without a configuration file, even "-v" ends the scan application and both scans, and it
    // still exits with 0.
    unlink(VNLX_CONFIG_FILE);
    Outcome r = run({"-v"});
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_NE(r.err.find("vnlxmain will stop and terminate all scanning processes."),
              std::string::npos);
    EXPECT_FALSE(alive(app));
    EXPECT_FALSE(alive(scheduled));
    EXPECT_FALSE(alive(manual));
}

// ------------------------------------------------------------------- -e

TEST_F(ProcessControl, StartBecomesTheScanApplication)
{
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> argv;
    } cases[] = {
        {{"-e", "-D"}, {"mirexapp", "-D"}},
        {{"-D", "-e"}, {"mirexapp", "-D"}},
        {{"-e"}, {"mirexapp"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv.size());
        // Removed first, so the wait below cannot be satisfied by an earlier case's ready file.
        unlink(MIREXAPP_READY_FILE);
        pid_t pid = launch(c.args);
        ASSERT_TRUE(waitFor([&] {
            return access(MIREXAPP_READY_FILE, F_OK) == 0 && ScanApp::started(pid).pid == pid;
        }));
        ScanApp::Start s = ScanApp::started(pid);
        EXPECT_EQ(s.pid, pid);
        EXPECT_EQ(s.argv, c.argv);
        EXPECT_EQ(s.cwd, VNLX_PROG_DIR);
        // The launched pid itself now carries the name "mirexapp": the program became the
        // application in place rather than starting a child.
        EXPECT_EQ(ProcessComm(pid), "mirexapp");
        // For the case without -D, this looks for "Execute ./mirexapp " as a substring.
        EXPECT_TRUE(syslogHas(std::string("Execute ./mirexapp ") + (c.argv.size() > 1 ? "-D" : "")));
        kill(pid, SIGTERM);
        int status = -1;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // The application inherits the console file, and nothing may be written to it.
        EXPECT_EQ(readAll(kWork + "/console"), "");
        // Cleared so the next case's syslog check cannot match this case's message.
        SyslogCapture::clear();
    }
}

TEST_F(ProcessControl, StartIsRefusedWhileAScanApplicationExists)
{
    // A pid file naming a live process, whatever it is.
    pid_t running = startDecoy("sleep");
    writeAll("/var/run/mirexapp.pid", std::to_string(running));
    // Removing the cron file shows it is written again despite the refusal.
    fs::remove(VNLX_CRON_FILE);
    Outcome r = run({"-e", "-D"});
    EXPECT_EQ(r.exitCode(), 255);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(syslogHas("MirexApp already running."));
    EXPECT_TRUE(alive(running));
    EXPECT_NE(readAll(VNLX_CRON_FILE).find(kUpdateLine), std::string::npos)
        << "the cron file is refreshed even when the start is refused";

    // A stale pid file does not refuse; a process listed as "mirexapp" does.
    writeAll("/var/run/mirexapp.pid", "0");
    stopProcess(running);
    pid_t leftover = startDecoy("mirexapp");
    SyslogCapture::clear();
    r = run({"-e"});
    EXPECT_EQ(r.exitCode(), 255);
    EXPECT_FALSE(syslogHas("MirexApp already running."));
    EXPECT_TRUE(
        syslogHas("Unterminated MirexApp processes exists. Use 'vnlxmain -k' to kill them."));
    EXPECT_TRUE(alive(leftover));
    // No records show that nothing reached the scan application.
    EXPECT_TRUE(MirexappStandin::records().empty());
}

TEST_F(ProcessControl, StartThatCannotExecFails)
{
    const std::string app = VNLX_PROG_DIR "/mirexapp";
    const std::string aside = kWork + "/mirexapp.aside";
    // The binary is moved aside so the exec fails, with exit code 255 and an "execv(./mirexapp)"
    // syslog line.
    fs::copy_file(app, aside, fs::copy_options::overwrite_existing);
    fs::remove(app);
    Outcome r = run({"-e", "-D"});
    fs::copy_file(aside, app);
    // Put back with mode 0755 before any check, so later tests find it even when a check here
    // fails.
    fs::permissions(app, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(r.exitCode(), 255);
    EXPECT_TRUE(syslogHas("execv(./mirexapp)"));
}

// ------------------------------------------------------------------- -i

TEST_F(ProcessControl, ReinitializeStopsAtAnInvalidConfiguration)
{
    EntityStandIn entity;
    ASSERT_TRUE(entity.start());
    pid_t app = ScanApp::start();
    ASSERT_GT(app, 0);
    writeAll(VNLX_CRON_FILE, "# kept\n");
    // Snapshot of a known cron file, to prove below that a failed validation leaves it unwritten.
    FileState before = fileState(VNLX_CRON_FILE);
    // Validation fails, so the run must stop after its single validator call. The agent is not
    // reloaded, no message is sent and the application stays.
    XmlValidator::setStatus(1);
    Outcome r = run({"-i"});
    EXPECT_EQ(r.exitCode(), 255);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(XmlValidator::calls(), 1u);
    EXPECT_TRUE(EntityStandIn::reloads().empty());
    EXPECT_TRUE(scanAppMessages().empty());
    FileState after = fileState(VNLX_CRON_FILE);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.mtime.tv_sec, before.mtime.tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, before.mtime.tv_nsec);
    EXPECT_TRUE(alive(app));
    fs::remove(VNLX_CRON_FILE);
}

TEST_F(ProcessControl, ReinitializeSignalsTheAgentAndWaitsForTheScanApplication)
{
    EntityStandIn entity;
    ASSERT_TRUE(entity.start());
    // The application ends on reinit, so the run's wait for it can finish early.
    ScanApp::setSwitch(MIREXAPP_EXIT_ON_REINIT, true);
    pid_t app = ScanApp::start();
    ASSERT_GT(app, 0);
    // Removed, so finding the update line afterwards proves the file was written.
    fs::remove(VNLX_CRON_FILE);
    Outcome r = run({"-i"});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(XmlValidator::calls(), 1u);
    ASSERT_TRUE(EntityStandIn::waitForReloads(1));
    // Exactly one reload, signalled by the run itself, and one IPC_MSG_REINIT to the application.
    EXPECT_EQ(EntityStandIn::reloads(), std::vector<pid_t>{r.pid});
    EXPECT_EQ(scanAppMessages(), std::vector<uint32_t>{IPC_MSG_REINIT});
    EXPECT_FALSE(alive(app));
    EXPECT_NE(readAll(VNLX_CRON_FILE).find(kUpdateLine), std::string::npos);
    // Fewer than the 60 one-second waits of an application that stays.
    EXPECT_LT(r.sleeps("sleep 1"), 60);
}

// ------------------------------------------- other accounts' processes

// A sleeping process whose kernel name and first argument are name, run by
// uid: one of the product's names as any account could start it. -1 when
// it does not come up.
pid_t startLookalike(const std::string &name, uid_t uid)
{
    const std::string path = kWork + "/bin/" + name;
    fs::create_directories(kWork + "/bin");
    // Shares the renamed binaries with startWithPid, so a copy is made only the first time.
    if (!fs::exists(path))
        fs::copy_file("/bin/sleep", path);
    pid_t pid = startDetached(path, {name, "100000"}, "/", uid);
    // On failure the started process is stopped before -1 is returned.
    if (pid < 0 || !waitFor([&] { return ProcessComm(pid) == name.substr(0, 15); })) {
        stopProcess(pid);
        return -1;
    }
    return pid;
}

TEST_F(ProcessControl, OnlyRootsProcessesCountAndAreSignalled)
{
    const uid_t kNobody = 65534;
    const std::string kNames[] = {"mirexapp", "vnlx_schedule_scan", "vnlx_manual_scan", "entity"};
    std::map<std::string, pid_t> other, root;
    for (const std::string &n : kNames) {
        other[n] = startLookalike(n, kNobody);
        ASSERT_GT(other[n], 0) << n;
    }
    // The pid files name the nobody-owned lookalikes. None of them may count.
    writeAll(MIREXAPP_PID_FILE, std::to_string(other["mirexapp"]));
    writeAll(VNLX_SCHEDULE_SCAN_PID, std::to_string(other["vnlx_schedule_scan"]));
    writeAll(VNLX_MANUAL_SCAN_PID, std::to_string(other["vnlx_manual_scan"]));

    // Nothing of theirs is found...
    EXPECT_EQ(HasLeftoverMirexapp(), 0);
    EXPECT_EQ(IsMirexappPidRunning(), 0);
    EXPECT_EQ(IsOtherScanRunning(SCAN_KIND_SCHEDULED), 0);
    EXPECT_EQ(IsOtherScanRunning(SCAN_KIND_MANUAL), 0);
    EXPECT_FALSE(IsEntityAlive());
    EXPECT_EQ(ReinitEntity(), -1);

    // ...signalled or waited for...
    for (const char *opt : {"-t", "-n", "-k"}) {
        SCOPED_TRACE(opt);
        Outcome r = run({opt});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode(), 0);
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(r.secondWaits(), 0);
    }

    // ...or keeps the scan application from starting.
    unlink(MIREXAPP_READY_FILE);
    pid_t app = launch({"-e", "-D"});
    EXPECT_TRUE(waitFor([&] {
        return access(MIREXAPP_READY_FILE, F_OK) == 0 && ScanApp::started(app).pid == app;
    }));
    EXPECT_FALSE(syslogHas("Unterminated MirexApp processes exists."));
    EXPECT_FALSE(syslogHas("MirexApp already running."));
    kill(app, SIGTERM);
    waitpid(app, nullptr, 0);
    for (const std::string &n : kNames)
        EXPECT_TRUE(alive(other[n])) << n;

    // Root's processes of the same names count and are signalled as before,
    // the others beside them still untouched.
    for (const std::string &n : kNames) {
        root[n] = startLookalike(n, 0);
        ASSERT_GT(root[n], 0) << n;
    }
    // Only the application's pid file is moved to root's process. The scan pid files still name
    // nobody's, yet both root scans are found.
    writeAll(MIREXAPP_PID_FILE, std::to_string(root["mirexapp"]));
    EXPECT_EQ(HasLeftoverMirexapp(), 1);
    EXPECT_EQ(IsMirexappPidRunning(), 1);
    EXPECT_EQ(IsOtherScanRunning(SCAN_KIND_SCHEDULED), 1);
    EXPECT_EQ(IsOtherScanRunning(SCAN_KIND_MANUAL), 1);
    EXPECT_TRUE(IsEntityAlive());
    EXPECT_EQ(ReinitEntity(), 0);
    // Root's lookalike is a copy of sleep and dies of any signal, so its end shows the reload
    // signal reached it.
    EXPECT_TRUE(waitGone(root["entity"]));

    // Now the scheduled pid file names root's scan, so -t reaches it.
    writeAll(VNLX_SCHEDULE_SCAN_PID, std::to_string(root["vnlx_schedule_scan"]));
    Outcome r = run({"-t"});
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_TRUE(waitGone(root["vnlx_schedule_scan"]));
    // -k ends root's application and root's manual scan, while every nobody-owned process stays
    // alive.
    r = run({"-k"});
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_TRUE(waitGone(root["mirexapp"]));
    EXPECT_TRUE(waitGone(root["vnlx_manual_scan"]));
    for (const std::string &n : kNames) {
        EXPECT_TRUE(alive(other[n])) << n;
        stopProcess(other[n]);
    }
}

// ----------------------------------------------------- the agent host

TEST_F(ProcessControl, ReinitEntitySignalsTheLastPidOfPidof)
{
    // With no host running, it returns -1 and logs the error.
    EXPECT_FALSE(IsEntityAlive());
    EXPECT_EQ(ReinitEntity(), -1);
    EXPECT_TRUE(syslogHas("ReinitEntity: Error: Failed to reinit entity since it is not running."));

    std::vector<pid_t> hosts = {startDecoy("entity"), startDecoy("entity"), startDecoy("entity")};
    for (pid_t p : hosts)
        ASSERT_GT(p, 0);
    // Waiting for the last one started means all three are probably up before pidof runs.
    ASSERT_TRUE(waitFor([&] { return alive(hosts[2]); }));
    EXPECT_TRUE(IsEntityAlive());
    FILE *pidof = popen("pidof entity", "r");
    char line[256] = {0};
    ASSERT_TRUE(pidof && fgets(line, sizeof line, pidof));
    pclose(pidof);
    std::string listed = line;
    // The pid after the last space is the last one listed; stoi stops at the trailing newline.
    // With a single pid, find_last_of gives npos, and npos + 1 wraps to 0, so the whole line is
    // parsed.
    pid_t last = std::stoi(listed.substr(listed.find_last_of(' ') + 1));
    EXPECT_EQ(ReinitEntity(), 0);
    // Only the last-listed host must die of the reload signal, and the other two must stay.
    for (pid_t p : hosts)
        EXPECT_EQ(p == last ? waitGone(p) : alive(p), true) << p << " of " << listed;
}

} // namespace
