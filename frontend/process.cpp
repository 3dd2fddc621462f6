#include "frontend/process.h"

#include "common/dbglog.h"
#include "common/paths.h"
#include "common/procinfo.h"
#include "frontend/control.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Names searched in the program word of "ps -ef" rows, and the names the
// kernel keeps for the scan programs (their first 15 characters).
const char kScheduleScanPsName[] = "vnlx_schedule_s";
const char kManualScanPsName[] = "vnlx_manual_s";
const char kScheduleScanComm[] = "vnlx_schedule_s";
const char kManualScanComm[] = "vnlx_manual_sca";

const char kMirexappPsName[] = " mirexapp ";
const char kMirexappZombiePsName[] = " [mirexapp]";
const char kMirexappPidFileName[] = "mirexapp.pid";
const char kEntityName[] = "entity";

// A pid file or a tool's line is never longer than this when it is sound.
const size_t kSmallFileLimit = 4096;

char s_mirexappPids[MIREXAPP_PID_SLOTS][MIREXAPP_PID_SLOT_SIZE];
int s_mirexappPidCount = 0;

// Runs a fixed command and hands each whole output line (without its line
// end) to take, until take returns false; the rest is read and dropped so
// that the tool never dies on a closed pipe. False when the command could
// not be started.
template <typename Take>
bool forEachOutputLine(const char *command, Take take)
{
    FILE *pipe = popen(command, "re");
    if (!pipe)
        return false;
    char *line = nullptr;
    size_t size = 0;
    ssize_t len;
    bool taking = true;
    while ((len = getline(&line, &size, pipe)) >= 0) {
        if (!taking)
            continue;
        std::string text(line, static_cast<size_t>(len));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        taking = take(text);
    }
    free(line);
    pclose(pipe);
    return true;
}

bool allDigits(const std::string &s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name under which "pidof" finds a process: its kernel name or the
// base name of its first argument.
bool pidofNamed(pid_t pid, const char *name)
{
    if (ProcessComm(pid) == name)
        return true;
    std::vector<std::string> args;
    if (!ProcessArgs(pid, args) || args.empty())
        return false;
    const std::string &argv0 = args[0];
    size_t slash = argv0.rfind('/');
    return argv0.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
}

// A process held by a pidfd for as long as this object lives: its pid can
// then name no other process, so what /proc tells about the pid and a signal
// sent through the pidfd concern that one process, even after a wait. Where
// the kernel has no pidfds, the pid alone.
class PinnedProcess {
public:
    explicit PinnedProcess(pid_t pid) : m_pid(pid), m_fd(-1), m_error(0)
    {
        if (pid <= 1 || pid == getpid()) {
            m_error = EINVAL;
            return;
        }
        m_fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (m_fd < 0 && errno != ENOSYS)
            m_error = errno;
    }
    ~PinnedProcess()
    {
        // The caller may still read errno of the signal.
        const int saved = errno;
        if (m_fd >= 0)
            close(m_fd);
        errno = saved;
    }
    PinnedProcess(const PinnedProcess &) = delete;
    PinnedProcess &operator=(const PinnedProcess &) = delete;

    // Sends sig only while root runs the process and it is the one named
    // name (its kernel name, or also the base name of its first argument
    // when byArgv0): 0 when sent, -2 when it is another program or another
    // user's, -1 when it failed (errno; ESRCH once the pinned process has
    // ended, whatever holds its pid now).
    int signalIfNamed(const char *name, int sig, bool byArgv0 = false) const
    {
        if (m_error != 0) {
            errno = m_error;
            return -1;
        }
        bool named = byArgv0 ? pidofNamed(m_pid, name) : ProcessComm(m_pid) == name;
        if (!named || !ProcessOwnedByRoot(m_pid))
            return -2;
        if (m_fd < 0)
            return kill(m_pid, sig);
        return static_cast<int>(syscall(SYS_pidfd_send_signal, m_fd, sig, nullptr, 0));
    }

private:
    pid_t m_pid;
    int m_fd;
    int m_error;
};

// Sends sig to pid as PinnedProcess::signalIfNamed does. The pid is pinned
// before its owner and name are read, so a process that ends and whose pid
// is taken by another in between is never hit.
int signalNamedProcess(pid_t pid, const char *name, int sig, bool byArgv0 = false)
{
    return PinnedProcess(pid).signalIfNamed(name, sig, byArgv0);
}

int stopScan(const char *pidFile, int kind, const char *comm, const char *who)
{
    std::string text;
    if (!readSmallFile(pidFile, text, kSmallFileLimit)) {
        g_dbglog->writeLog(5, "%s: no pid file %s", who, pidFile);
        return -1;
    }
    pid_t pid = ParsePidText(text);
    if (pid < 0) {
        g_dbglog->errorLog("%s: Error: %s does not hold a valid pid.", who, pidFile);
        return -1;
    }
    // Pinned from the interrupt to the kill: a process that takes the pid
    // during the wait is never hit.
    const PinnedProcess target(pid);
    int sent = target.signalIfNamed(comm, SIGINT);
    if (sent == -2) {
        g_dbglog->errorLog("%s: Error: process %d of %s is not root's scan program.", who,
                           static_cast<int>(pid), pidFile);
        return -1;
    }
    if (sent != 0) {
        g_dbglog->errorLog("%s: Error: Sending SIGINT to %d failed: %m", who, static_cast<int>(pid));
        return -1;
    }
    unlink(pidFile);
    sleep(3);
    if (IsOtherScanRunning(kind)) {
        // Only while the interrupted scan program itself is still there.
        if (target.signalIfNamed(comm, SIGKILL) != 0)
            g_dbglog->writeLog(5, "%s: %d not killed", who, static_cast<int>(pid));
    }
    return 0;
}

// Starts a scan program detached from this process: a grandchild runs it,
// the child ends at once and is reaped here, so init adopts the program.
int startScan(const char *path, const std::string *dir)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        g_dbglog->errorLog("fork: %m");
        return 0;
    }
    if (child > 0) {
        sleep(1);
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return 0;
    }

    fflush(nullptr);
    pid_t grandchild = fork();
    if (grandchild != 0) {
        delete g_dbglog;
        g_dbglog = nullptr;
        _exit(grandchild < 0 ? 255 : 0);
    }

    if (dir && dir->size() > MANUAL_SCAN_DIR_MAX) {
        printf("Length of manual scan included directory too long. Maximum allowed length is "
               "1029 characters.\n");
        fflush(stdout);
        delete g_dbglog;
        g_dbglog = nullptr;
        _exit(255);
    }
    char *argv[3] = {const_cast<char *>(path), nullptr, nullptr};
    if (dir && !dir->empty())
        argv[1] = const_cast<char *>(dir->c_str());
    execv(path, argv);
    g_dbglog->errorLog("execv(%s): %m", path);
    delete g_dbglog;
    g_dbglog = nullptr;
    _exit(0);
}

// The pid of a "ps ax" row: its first word; -1 for anything else.
pid_t psAxPid(const std::string &line)
{
    std::istringstream in(line);
    std::string word;
    return in >> word ? ParsePidText(word) : -1;
}

// True when "ps ax" still lists one of the collected scan-application
// processes.
bool collectedMirexappListed()
{
    bool listed = false;
    forEachOutputLine("ps ax", [&](const std::string &line) {
        if ((line.find(kMirexappPsName) == std::string::npos &&
             line.find(kMirexappZombiePsName) == std::string::npos) ||
            line.find("grep") != std::string::npos || line.size() < MIREXAPP_PID_KEY_LEN)
            return true;
        for (int i = 0; i < s_mirexappPidCount; i++) {
            if (memcmp(line.data(), s_mirexappPids[i], MIREXAPP_PID_KEY_LEN) == 0 &&
                ProcessOwnedByRoot(psAxPid(line))) {
                listed = true;
                return false;
            }
        }
        return true;
    });
    return listed;
}

// The last word of a "pidof" line that names a process of root's; empty
// when there is none.
std::string lastRootPid(const std::string &line)
{
    std::istringstream in(line);
    std::string word, last;
    while (in >> word)
        if (ProcessOwnedByRoot(ParsePidText(word)))
            last = word;
    return last;
}

} // namespace

pid_t ParsePidText(const std::string &text)
{
    std::string first = text.substr(0, text.find('\n'));
    while (!first.empty() && (first.back() == ' ' || first.back() == '\t' || first.back() == '\r'))
        first.pop_back();
    // A leading 0 is refused: "0" itself, and texts that other readers
    // take as octal or hexadecimal.
    if (!allDigits(first) || first[0] == '0')
        return -1;
    long long value = 0;
    for (char c : first) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX)
            return -1;
    }
    pid_t pid = static_cast<pid_t>(value);
    if (pid <= 1 || pid == getpid())
        return -1;
    return pid;
}

pid_t ScanTargetFromPsLine(const std::string &line, const char *name)
{
    // UID PID PPID C STIME TTY TIME CMD: the program word is field 8. A row
    // has all eight, with a numeric parent pid.
    std::istringstream in(line);
    std::string fields[8];
    for (std::string &f : fields)
        if (!(in >> f))
            return -1;
    if (!allDigits(fields[2]) || fields[7].find(name) == std::string::npos)
        return -1;
    return ParsePidText(fields[1]);
}

std::string ProcessComm(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(pid));
    std::string comm;
    if (!readSmallFile(path, comm, kSmallFileLimit))
        return "";
    if (!comm.empty() && comm.back() == '\n')
        comm.pop_back();
    return comm;
}

std::string FindMirexappPidFile(const char *dir)
{
    DIR *d = opendir(dir);
    if (!d)
        return "";
    std::vector<std::string> names;
    while (struct dirent *e = readdir(d)) {
        if (strstr(e->d_name, kMirexappPidFileName))
            names.push_back(e->d_name);
    }
    closedir(d);
    if (names.empty())
        return "";
    std::sort(names.begin(), names.end());
    return std::string(dir) + "/" + names.front();
}

int IsOtherScanRunning(int kind)
{
    const char *name = kind == SCAN_KIND_SCHEDULED ? kScheduleScanPsName : kManualScanPsName;
    bool found = false;
    forEachOutputLine("ps -ef", [&](const std::string &line) {
        pid_t pid = ScanTargetFromPsLine(line, name);
        found = pid > 0 && ProcessOwnedByRoot(pid);
        return !found;
    });
    return found ? 1 : 0;
}

int StopManualScan()
{
    g_dbglog->debugLog("StopManualScan", "Enter");
    return stopScan(VNLX_MANUAL_SCAN_PID, SCAN_KIND_MANUAL, kManualScanComm, "StopManualScan");
}

int StopScheduledScan()
{
    g_dbglog->debugLog("StopScheduledScan", "Enter");
    return stopScan(VNLX_SCHEDULE_SCAN_PID, SCAN_KIND_SCHEDULED, kScheduleScanComm,
                    "StopScheduledScan");
}

void CollectMirexappPids()
{
    g_dbglog->debugLog("CollectMirexappPids", "Enter");
    memset(s_mirexappPids, 0, sizeof s_mirexappPids);
    s_mirexappPidCount = 0;
    forEachOutputLine("ps ax", [](const std::string &line) {
        if (line.find(kMirexappPsName) == std::string::npos ||
            !ProcessOwnedByRoot(psAxPid(line)))
            return true;
        // The table holds 20 processes; more are not waited for.
        if (s_mirexappPidCount >= MIREXAPP_PID_SLOTS)
            return false;
        memcpy(s_mirexappPids[s_mirexappPidCount], line.data(),
               std::min(line.size(), static_cast<size_t>(MIREXAPP_PID_KEY_LEN)));
        s_mirexappPidCount++;
        return true;
    });
    g_dbglog->writeLog(5, "CollectMirexappPids: %d collected", s_mirexappPidCount);
}

void WaitMirexappExit()
{
    g_dbglog->debugLog("WaitMirexappExit", "Enter");
    if (s_mirexappPidCount == 0)
        return;
    for (int cycle = 0; cycle < MIREXAPP_WAIT_CYCLES; cycle++) {
        sleep(1);
        if (!collectedMirexappListed())
            return;
        sleep(1);
    }
    printf("There are some MIREXAPP processes not terminated !\n");
    fflush(stdout);
}

int StartScheduledScan()
{
    g_dbglog->debugLog("StartScheduledScan", "Enter");
    return startScan(VNLX_SCHEDULE_SCAN_PROGRAM, nullptr);
}

int StartManualScan()
{
    g_dbglog->debugLog("StartManualScan", "Enter");
    return startScan(VNLX_MANUAL_SCAN_PROGRAM, &g_strOptArg);
}

int KillScanPrograms()
{
    g_dbglog->debugLog("KillScanPrograms", "Enter");
    struct Target {
        pid_t pid;
        const char *comm;
    };
    std::vector<Target> targets;
    forEachOutputLine("ps -ef", [&](const std::string &line) {
        pid_t pid = ScanTargetFromPsLine(line, kScheduleScanPsName);
        if (pid > 0)
            targets.push_back({pid, kScheduleScanComm});
        pid = ScanTargetFromPsLine(line, kManualScanPsName);
        if (pid > 0)
            targets.push_back({pid, kManualScanComm});
        return true;
    });
    for (const Target &t : targets) {
        if (signalNamedProcess(t.pid, t.comm, SIGKILL) == 0)
            g_dbglog->writeLog(5, "KillScanPrograms: killed %d", static_cast<int>(t.pid));
    }
    return 1;
}

int KillAllMirexapp()
{
    g_dbglog->debugLog("KillAllMirexapp", "Enter");
    // What "killall -9 mirexapp" does, for root's processes only.
    for (pid_t pid : ListPids()) {
        if (ProcessComm(pid) == MIREXAPP_EXE_NAME &&
            signalNamedProcess(pid, MIREXAPP_EXE_NAME, SIGKILL) == 0)
            g_dbglog->writeLog(5, "KillAllMirexapp: killed %d", static_cast<int>(pid));
    }
    return 0;
}

int IsMirexappPidRunning()
{
    std::string pidFile = FindMirexappPidFile(VNLX_RUN_DIR);
    if (pidFile.empty())
        return 0;
    std::string text;
    if (!readSmallFile(pidFile.c_str(), text, kSmallFileLimit))
        return 0;
    pid_t pid = ParsePidText(text);
    if (pid < 0 || !ProcessOwnedByRoot(pid))
        return 0;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/cmdline", static_cast<int>(pid));
    std::string cmdline;
    if (!readSmallFile(path, cmdline, kSmallFileLimit))
        return 0;
    return !cmdline.empty() && cmdline[0] != '\0' ? 1 : 0;
}

int HasLeftoverMirexapp()
{
    bool found = false;
    // The pid beside the command word, so that only root's count.
    forEachOutputLine("ps ax | grep mirexapp | sort -r | awk '{print $1, $5}'",
                      [&](const std::string &line) {
                          std::string text = line.substr(0, line.find_first_of("\r\n"));
                          size_t blank = text.find(' ');
                          if (blank == std::string::npos)
                              return true;
                          std::string word = text.substr(blank + 1);
                          found = (word == "mirexapp" || word == "[mirexapp]") &&
                                  ProcessOwnedByRoot(ParsePidText(text.substr(0, blank)));
                          return !found;
                      });
    return found ? 1 : 0;
}

int ReinitEntity()
{
    g_dbglog->debugLog("ReinitEntity", "Enter");
    std::string line;
    bool first = true;
    forEachOutputLine("pidof entity", [&](const std::string &text) {
        if (first)
            line = text;
        first = false;
        return false;
    });
    g_dbglog->writeLog(5, "pidof entity[%s]", line.c_str());

    std::string word = lastRootPid(line);
    pid_t pid = ParsePidText(word);
    if (pid < 0) {
        g_dbglog->errorLog("%s: Error: Failed to reinit entity since it is not running.",
                           "ReinitEntity");
        return -1;
    }
    g_dbglog->writeLog(5, "entity pid=[%s], atoi(pid)=[%d]", word.c_str(), static_cast<int>(pid));
    if (signalNamedProcess(pid, kEntityName, SIGHUP, true) != 0) {
        g_dbglog->errorLog("%s: Error: Sending SIGHUP to entity failed.", "ReinitEntity");
        return -1;
    }
    return 0;
}

bool IsEntityAlive()
{
    bool alive = false;
    forEachOutputLine("pidof entity", [&](const std::string &text) {
        alive = !lastRootPid(text).empty();
        return false;
    });
    return alive;
}

int ExecMirexapp(bool withD)
{
    g_dbglog->writeLog(5, "Execute %s %s", MIREXAPP_EXE_PATH, withD ? "-D" : "");
    if (IsMirexappPidRunning()) {
        g_dbglog->errorLog("MirexApp already running.");
        return -1;
    }
    if (HasLeftoverMirexapp()) {
        g_dbglog->errorLog(
            "Unterminated MirexApp processes exists. Use 'vnlxmain -k' to kill them.");
        return -1;
    }
    char *argv[] = {const_cast<char *>(MIREXAPP_EXE_NAME), withD ? const_cast<char *>("-D") : nullptr,
                    nullptr};
    fflush(nullptr);
    execv(MIREXAPP_EXE_PATH, argv);
    g_dbglog->errorLog("execv(%s): %m", MIREXAPP_EXE_PATH);
    return -1;
}

bool ConfigurationValidates()
{
    fflush(nullptr);
    return system(VNLX_XMLVALIDATOR) == 0;
}
