// Test-side control of the process stand-ins: the scan programs, the scan
// application started as the product starts it, the configuration validator,
// and decoy processes. Processes are started detached (double fork), so the
// sandbox's init adopts and reaps them as it does the product's. Waits are
// real time, so they also hold under the virtual clock.
#ifndef VNLX_TESTS_STANDINS_PROCESS_H
#define VNLX_TESTS_STANDINS_PROCESS_H

#include "common/paths.h"
#include "platform/mirexapp/mirexapp_records.h"
#include "platform/scanprog/scanprog_records.h"
#include "platform/xmlvalidator/xmlvalidator_records.h"
#include "support/standins_mirexapp.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace standins {

inline std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeAll(const std::string &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

template <typename Pred>
bool waitFor(Pred done, int timeoutMs = 10000)
{
    return MirexappStandin::waitFor(done, timeoutMs);
}

// Runs path with argv (argv[0] included) in cwd, its console on /dev/null,
// as a grandchild of this process that init adopts, as user uid (and its
// group of the same number) when that is not 0. Its pid, or -1.
inline pid_t startDetached(const std::string &path, const std::vector<std::string> &argv,
                           const std::string &cwd = "/", uid_t uid = 0)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(cwd.c_str()) != 0)
                _exit(127);
            if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                             setresuid(uid, uid, uid) != 0))
                _exit(126);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execv(path.c_str(), args.data());
            _exit(127);
        }
        ssize_t n = write(fds[1], &grandchild, sizeof grandchild);
        _exit(n == sizeof grandchild ? 0 : 1);
    }
    close(fds[1]);
    pid_t pid = -1;
    if (child < 0 || read(fds[0], &pid, sizeof pid) != sizeof pid)
        pid = -1;
    close(fds[0]);
    if (child > 0)
        waitpid(child, nullptr, 0);
    return pid;
}

// A file under /proc, empty when it cannot be read. Read with the system
// call: a process that ends meanwhile makes the read fail, which a stream
// would report by throwing.
inline std::string readProc(const std::string &path)
{
    std::string out;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return n < 0 ? std::string() : out;
}

// Exists and is not a zombie.
inline bool alive(pid_t pid)
{
    std::string stat = readProc("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Waits until pid shows argv0 as the first word of its command line: a
// child that calls execv has then taken its new name, which the return of
// fork or a fixed pause does not promise.
inline bool waitForName(pid_t pid, const std::string &argv0, int timeoutMs = 10000)
{
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    return waitFor([&] {
        std::string words = readProc(cmdline);
        return !words.empty() && words.substr(0, words.find('\0')) == argv0;
    }, timeoutMs);
}

// Waits until pid is queued for a file lock (flock, fcntl or lockf) that
// another process holds: only then does "it has not finished" show that it
// waits for the lock rather than that it has not got there yet.
inline bool waitQueuedForLock(pid_t pid, int timeoutMs = 10000)
{
    return waitFor([pid] {
        // A waiter's line: "<n>: -> <kind> <mode> <access> <pid> <dev:inode> ..."
        std::istringstream locks(readProc("/proc/locks"));
        std::string line;
        while (std::getline(locks, line)) {
            std::istringstream words(line);
            std::string number, arrow, kind, mode, rw;
            long owner = 0;
            if (words >> number >> arrow >> kind >> mode >> rw >> owner && arrow == "->" &&
                owner == pid)
                return true;
        }
        return false;
    }, timeoutMs);
}

inline bool waitGone(pid_t pid, int timeoutMs = 10000)
{
    return waitFor([pid] { return !alive(pid); }, timeoutMs);
}

// Ends a process this test started, if it still runs.
inline void stopProcess(pid_t pid)
{
    if (pid > 1 && alive(pid)) {
        kill(pid, SIGKILL);
        waitGone(pid, 5000);
    }
}

// A process that dies of SIGINT, SIGHUP, SIGTERM and SIGKILL alike, so
// that it is alive afterwards only when it was not signalled. argv0 and the
// arguments are free, so it can pose as anything in "ps" listings.
inline pid_t startDecoy(const std::string &argv0, const std::vector<std::string> &extra = {})
{
    std::vector<std::string> argv = {argv0, "100000"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return startDetached("/bin/sleep", argv);
}

enum class ScanKind { Scheduled, Manual };

class ScanProg {
public:
    static std::string name(ScanKind k)
    {
        return k == ScanKind::Scheduled ? "vnlx_schedule_scan" : "vnlx_manual_scan";
    }
    static std::string program(ScanKind k) { return std::string(VNLX_PROG_DIR "/") + name(k); }
    static std::string pidFile(ScanKind k)
    {
        return k == ScanKind::Scheduled ? VNLX_SCHEDULE_SCAN_PID : VNLX_MANUAL_SCAN_PID;
    }

    // Starts the installed program detached and waits until its pid file
    // names it; -1 when it does not.
    static pid_t start(ScanKind k, const std::vector<std::string> &args = {})
    {
        std::vector<std::string> argv = {program(k)};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = startDetached(program(k), argv);
        if (pid < 0 || !waitFor([&] { return readAll(pidFile(k)) == std::to_string(pid); })) {
            stopProcess(pid);
            return -1;
        }
        return pid;
    }

    // Programs started since the last clear(), by pid.
    static std::vector<pid_t> started(ScanKind k)
    {
        std::vector<pid_t> out;
        std::string prefix = name(k) + ".";
        for (const auto &e : std::filesystem::directory_iterator(SCANPROG_RECORDS_DIR)) {
            std::string f = e.path().filename();
            if (f.compare(0, prefix.size(), prefix) == 0 && f.size() > 5 &&
                f.compare(f.size() - 5, 5, ".info") == 0)
                out.push_back(std::stoi(f.substr(prefix.size())));
        }
        return out;
    }

    static std::vector<std::string> args(ScanKind k, pid_t pid)
    {
        std::string all = readAll(record(k, pid, ".args"));
        std::vector<std::string> out;
        for (size_t at = 0; at < all.size();) {
            size_t nul = all.find('\0', at);
            if (nul == std::string::npos)
                break;
            out.push_back(all.substr(at, nul - at));
            at = nul + 1;
        }
        return out;
    }

    static pid_t parent(ScanKind k, pid_t pid)
    {
        std::istringstream in(readAll(record(k, pid, ".info")));
        std::string key;
        long value = -1, ppid = -1;
        while (in >> key >> value)
            if (key == "ppid")
                ppid = value;
        return static_cast<pid_t>(ppid);
    }

    // The senders of the SIGINTs it received.
    static std::vector<pid_t> sigints(ScanKind k, pid_t pid)
    {
        std::istringstream in(readAll(record(k, pid, ".sigint")));
        std::vector<pid_t> out;
        long sender;
        while (in >> sender)
            out.push_back(static_cast<pid_t>(sender));
        return out;
    }

    static void setIgnoreSigint(ScanKind k, bool on)
    {
        std::string path = std::string(SCANPROG_RECORDS_DIR "/") + name(k) + ".ignore-sigint";
        std::filesystem::create_directories(SCANPROG_RECORDS_DIR);
        if (on)
            writeAll(path, "");
        else
            std::filesystem::remove(path);
    }

    static void clear()
    {
        std::filesystem::remove_all(SCANPROG_RECORDS_DIR);
        std::filesystem::create_directories(SCANPROG_RECORDS_DIR);
        std::filesystem::remove(VNLX_SCHEDULE_SCAN_PID);
        std::filesystem::remove(VNLX_MANUAL_SCAN_PID);
    }

private:
    static std::string record(ScanKind k, pid_t pid, const char *suffix)
    {
        return std::string(SCANPROG_RECORDS_DIR "/") + name(k) + "." + std::to_string(pid) + suffix;
    }
};

// The scan application as the product runs it: "mirexapp -D" in the program
// directory.
class ScanApp {
public:
    struct Start {
        pid_t pid = -1;
        std::string cwd;
        std::vector<std::string> argv;
    };

    // Starts it detached and waits until it listens and its pid file names
    // it; -1 when it does not come up.
    static pid_t start(const std::vector<std::string> &argv = {"mirexapp", "-D"})
    {
        unlink(MIREXAPP_READY_FILE);
        pid_t pid = startDetached(VNLX_PROG_DIR "/mirexapp", argv, VNLX_PROG_DIR);
        if (pid < 0 || !waitFor([&] {
                return access(MIREXAPP_READY_FILE, F_OK) == 0 &&
                       readAll(MIREXAPP_PID_FILE) == std::to_string(pid);
            })) {
            stopProcess(pid);
            return -1;
        }
        return pid;
    }

    // What the stand-in recorded when it started as pid; pid -1 when
    // nothing.
    static Start started(pid_t pid)
    {
        char path[256];
        snprintf(path, sizeof path, MIREXAPP_START_FORMAT, static_cast<int>(pid));
        Start s;
        std::istringstream in(readAll(path));
        std::string line;
        while (std::getline(in, line)) {
            if (line.compare(0, 4, "pid ") == 0)
                s.pid = std::stoi(line.substr(4));
            else if (line.compare(0, 4, "cwd ") == 0)
                s.cwd = line.substr(4);
            else if (line.compare(0, 4, "arg ") == 0)
                s.argv.push_back(line.substr(4));
        }
        return s;
    }

    static void setSwitch(const char *path, bool on)
    {
        std::filesystem::create_directories(MIREXAPP_RECORDS_DIR);
        if (on)
            writeAll(path, "");
        else
            std::filesystem::remove(path);
    }
};

class XmlValidator {
public:
    // Its exit status from now on; -1 lets it check the configuration.
    static void setStatus(int status)
    {
        std::filesystem::create_directories(XMLVALIDATOR_RECORDS_DIR);
        if (status < 0)
            std::filesystem::remove(XMLVALIDATOR_STATUS_FILE);
        else
            writeAll(XMLVALIDATOR_STATUS_FILE, std::to_string(status) + "\n");
    }

    static size_t calls()
    {
        std::string all = readAll(XMLVALIDATOR_CALLS_FILE);
        size_t n = 0;
        for (char c : all)
            n += c == '\n';
        return n;
    }

    static void clear()
    {
        std::filesystem::remove(XMLVALIDATOR_CALLS_FILE);
        setStatus(-1);
    }
};

} // namespace standins

#endif
