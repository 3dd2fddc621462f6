// vnlxmain as an administrator meets it: the installed program run as a
// child with its console captured, against the running stand-ins. One table
// of command lines covers what differs only in data; the self-copy mode, a
// missing listener, a peer that hangs up and SIGTERM on a terminal need
// their own set-up. Runs under the virtual clock (its waits are counted in
// VNLX_VCLOCK_LOG); every child has a real-time limit and is killed with
// its process group when it overruns.
#include "common/paths.h"
#include "frontend/ipc_msg.h"
#include "platform/vnlxport/vnlxport_records.h"
#include "support/standins.h"
#include "support/standins_mirexapp.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <syslog.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kProg = VNLX_PROG_DIR "/vnlxmain";
const std::string kSockFile = VNLX_PROG_DIR "/port.16001";
const std::string kWork = "/run/vnlx-cli";
const std::string kVclockLog = kWork + "/vclock.log";
// What a shell would create if a port text ever reached one.
const std::string kInjected = "/run/vnlx-standins/injected";

const std::string kRefused =
    "Please use the following syntax and try again - \n"
    "vnlxmain [-a |-b |-c |-e |-f |-g <date> |-i |-j |-k |-l <port> |-m <directory>\n"
    " |-n  |-o |-r |-s |-t |-u |-v |-w <port> |-x |-y ]\n"
    "[-D].\n"
    "Alternatively, type man vnlxmain for more information.\n";
const std::string kNotOne = "vnlxmain was launched without any, or with more than 1 option.\n";
const std::string kNoConfig =
    "Missing " VNLX_CONFIG_FILE " !\n"
    "vnlxmain will not work when the configuration file is missing.\n"
    "vnlxmain will stop and terminate all scanning processes.\n"
    "Alternatively, type man qkvnlx.xml for more information.\n";
const std::string kNotRoot =
    "vnlxmain must be launched by a root user. Login as root and try again.\n";
const std::string kHttp =
    "Unable to set the HTTP port for accessing the Varnell Web console. "
    "The \"vnlxport\" process was not started successfully.\n";
const std::string kHttps =
    "Unable to set the HTTPS port for accessing the Varnell Web console. "
    "The \"vnlxport\" process was not started successfully.\n";

std::string readFile(const std::string &path)
{
    return EntityStandIn::readAll(path);
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void pauseMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// How a child is started.
struct Launch {
    std::vector<std::string> argv;  // argv[0] included
    std::string program = kProg;
    bool nobody = false;            // run as uid/gid 65534
    bool realClock = false;         // without the virtual clock
    rlim_t fileLimit = RLIM_INFINITY;
};

struct Child {
    pid_t pid = -1;
    int status = -1;
    bool timedOut = false;
    std::string out, err;
};

// In the child, after its descriptors are in place.
[[noreturn]] void become(const Launch &l)
{
    if (l.realClock) {
        std::istringstream all(getenv("LD_PRELOAD") ? getenv("LD_PRELOAD") : "");
        std::string kept;
        for (std::string one; std::getline(all, one, ':');)
            if (!one.empty() && one.find("vclock") == std::string::npos)
                kept += (kept.empty() ? "" : ":") + one;
        setenv("LD_PRELOAD", kept.c_str(), 1);
    }
    if (l.fileLimit != RLIM_INFINITY) {
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        struct rlimit r = {l.fileLimit, l.fileLimit};
        setrlimit(RLIMIT_FSIZE, &r);
    }
    if (l.nobody && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
        _exit(126);
    std::vector<char *> argv;
    for (const std::string &a : l.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(l.program.c_str(), argv.data());
    _exit(127);
}

// Waits for the child within the limit; SIGKILL to its process group after.
int reap(pid_t pid, int limitMs, bool *timedOut)
{
    int status = -1;
    if (!MirexappStandin::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; },
                                  limitMs)) {
        *timedOut = true;
        kill(-pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    return status;
}

// Forks the child with stdin from /dev/null and stdout/stderr into files of
// their own; ptraced children stop at their exec.
pid_t start(const Launch &l, bool traced = false)
{
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open((kWork + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open((kWork + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (traced)
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        become(l);
    }
    close(in);
    close(out);
    close(err);
    return pid;
}

Child finish(pid_t pid, int limitMs = 20000)
{
    Child c;
    c.pid = pid;
    c.status = reap(pid, limitMs, &c.timedOut);
    c.out = readFile(kWork + "/out");
    c.err = readFile(kWork + "/err");
    return c;
}

Child run(const Launch &l, int limitMs = 20000)
{
    return finish(start(l), limitMs);
}

std::string describe(int status)
{
    if (WIFEXITED(status))
        return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

std::string exitOf(int code)
{
    return "exit " + std::to_string(code);
}

// The texts that one process logged, without the "[pid:tid] " prefix.
struct Logged {
    std::vector<std::string> all, errors;
    std::vector<int> facilities;
};

Logged loggedBy(pid_t pid)
{
    char prefix[32];
    snprintf(prefix, sizeof prefix, "[%05d:", static_cast<int>(pid));
    Logged l;
    for (const SyslogEvent &e : SyslogCapture::messages()) {
        if (e.text.compare(0, strlen(prefix), prefix) != 0)
            continue;
        size_t end = e.text.find("] ");
        std::string text = end == std::string::npos ? e.text : e.text.substr(end + 2);
        l.all.push_back(text);
        l.facilities.push_back(e.facility);
        if (e.priority == LOG_ERR)
            l.errors.push_back(text);
    }
    return l;
}

// The dispatched cases, in order: "RUN:..." texts of CControl::run.
std::vector<std::string> traces(const Logged &l)
{
    const std::string lead = "CControl::run: RUN:";
    std::vector<std::string> out;
    for (const std::string &t : l.all)
        if (t.compare(0, lead.size(), lead) == 0)
            out.push_back(t.substr(lead.size() - 4));
    return out;
}

size_t countContaining(const std::vector<std::string> &lines, const std::string &what)
{
    size_t n = 0;
    for (const std::string &l : lines)
        n += l.find(what) != std::string::npos;
    return n;
}

size_t vclockCount(const std::string &line)
{
    std::ifstream in(kVclockLog);
    size_t n = 0;
    for (std::string l; std::getline(in, l);)
        n += l == line;
    return n;
}

// The argument lists of the console-port tool's runs, in order.
std::vector<std::vector<std::string>> portRuns()
{
    std::vector<std::vector<std::string>> runs;
    for (int n = 1;; n++) {
        char path[256];
        snprintf(path, sizeof path, VNLXPORT_RECORD_FORMAT, n);
        if (access(path, F_OK) != 0)
            break;
        std::string bytes = readFile(path);
        std::vector<std::string> args;
        for (size_t at = 0; at < bytes.size();) {
            size_t nul = bytes.find('\0', at);
            if (nul == std::string::npos)
                nul = bytes.size();
            args.push_back(bytes.substr(at, nul - at));
            at = nul + 1;
        }
        runs.push_back(args);
    }
    return runs;
}

void installConfig(mode_t mode)
{
    fs::copy_file(VNLX_TEST_FIXTURES "/qkvnlx.xml", VNLX_CONFIG_FILE,
                  fs::copy_options::overwrite_existing);
    chmod(VNLX_CONFIG_FILE, mode);
}

// A socket file that nobody listens on any more.
void makeStaleSocket()
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, kSockFile.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);
}

class CliTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(kWork);
        fs::create_directories(VNLXPORT_RECORDS_DIR);
        installConfig(0644);
        setenv("VNLX_VCLOCK_LOG", kVclockLog.c_str(), 1);
        // A caller that is not root logs too.
        chmod(SyslogCapture::path().c_str(), 0666);
        clearRecords();
    }

    void TearDown() override { unlink(kSockFile.c_str()); }

    static void clearRecords()
    {
        for (const auto &e : fs::directory_iterator(VNLXPORT_RECORDS_DIR))
            fs::remove(e.path());
        MirexappStandin::clear();
        SyslogCapture::clear();
        writeFile(kVclockLog, "");
        unlink(kInjected.c_str());
    }
};

// ---------------------------------------------------------------------------
// The table of command lines.

enum Setup {
    kRoot,               // root, configuration readable
    kWithoutConfig,      // root, no configuration file
    kNobody,             // uid/gid 65534, configuration readable (0644)
    kNobodyUnreadable,   // uid/gid 65534, configuration 0600
};

struct Case {
    const char *name;
    std::vector<std::string> args;  // after argv[0]
    Setup setup;
    std::string portStatus;         // for vnlxport; "missing": no tool at all
    std::string out;
    std::string err;
    int exit;
    std::vector<uint32_t> sent;     // messages the scan application received
    std::vector<std::vector<std::string>> port;  // vnlxport's runs
    std::vector<std::string> run;   // dispatched cases ("RUN:..." texts)
    // Error-level log lines of a refused line (exit 255); the errors of a
    // command that ran are its body's business.
    std::vector<std::string> errors;
};

const std::string kLongPort = [] {
    std::string s;
    for (int i = 0; i < 300; i++)
        s += static_cast<char>('0' + i % 10);
    return s;
}();

const std::vector<std::string> kNoConfigRuns = {"RUN:OPT_KILLMIREXAPP", "RUN:OPT_MVSCANSTOP"};

const Case kCases[] = {
    // name, args, setup, vnlxport status, stdout, stderr, exit, messages,
    // vnlxport runs, dispatched, error lines
    {"no option", {}, kRoot, "", "", kNotOne + kRefused, 255, {}, {}, {}, {}},
    {"two counted options", {"-r", "-v"}, kRoot, "", "", kNotOne + kRefused, 255, {}, {}, {}, {}},
    {"-D alone", {"-D"}, kRoot, "", "", kNotOne + kRefused, 255, {}, {}, {}, {}},
    {"unknown option", {"-r", "-q"}, kRoot, "",
     "vnlxmain was launched with an invalid parameter [q].\n", kRefused, 255, {}, {}, {}, {}},
    {"-l as the last word", {"-l"}, kRoot, "", "Missing parameter for option l.", kRefused, 255,
     {}, {}, {}, {}},
    {"-Dm", {"-Dm"}, kRoot, "", "Missing parameter for option m.", kRefused, 255, {}, {}, {}, {}},
    // A separate word beginning with '-' is read again as an option...
    {"-m -x", {"-m", "-x"}, kRoot, "", "", kNotOne + kRefused, 255, {}, {}, {}, {}},
    // ...an attached one is no argument and nothing is read again.
    {"-u-D", {"-u-D"}, kRoot, "", "", "", 0, {}, {}, {"RUN:OPT_MANUALUPDATE"}, {}},
    {"-m-x", {"-m-x"}, kRoot, "", "", "", 0, {}, {}, {"RUN:OPT_MVSCAN"}, {}},
    {"-s -D runs -s", {"-s", "-D"}, kRoot, "", "", "", 0, {}, {}, {"RUN:OPT_VSCAN"}, {}},

    // Refused before the options are read.
    {"not root", {"-r", "-q"}, kNobody, "", "", kNotRoot, 255, {}, {}, {},
     {"You should be a super user to launch me."}},
    // Such a caller reaches neither the configuration nor the agent host,
    // so its logger keeps to errors.
    {"not root, unreadable configuration", {"-r"}, kNobodyUnreadable, "", "", kNoConfig, 0, {},
     {}, {}, {}},
    {"without configuration", {"-r", "-q"}, kWithoutConfig, "", "", kNoConfig, 0, {}, {},
     kNoConfigRuns, {}},

    {"-r", {"-r"}, kRoot, "", "", "", 0, {IPC_MSG_RESTART}, {}, {"RUN:OPT_RESTARTMIREXAPP"}, {}},
    {"-v", {"-v"}, kRoot, "", "", "", 0, {IPC_MSG_RTSCANSTART}, {}, {"RUN:OPT_RTSCANSTART"}, {}},
    {"-x", {"-x"}, kRoot, "", "", "", 0, {IPC_MSG_RTSCANSTOP}, {}, {"RUN:OPT_RTSCANSTOP"}, {}},

    // "Now" options run with the bits set so far and end the parsing.
    {"-s -k", {"-s", "-k"}, kRoot, "", "", "", 0, {}, {}, {}, {}},
    {"-r -a", {"-r", "-a"}, kRoot, "", "", "", 0, {}, {}, {}, {}},
    {"-a -r", {"-a", "-r"}, kRoot, "", "", "", 0, {IPC_MSG_ABORT}, {}, {"RUN:OPT_ABORTMIREXAPP"}, {}},

    // The port text reaches the tool as one argument, never a shell.
    {"-l", {"-l", "80"}, kRoot, "0", "", "", 0, {}, {{"-p", "80"}}, {}, {}},
    {"-w, tool status 1", {"-w", "443"}, kRoot, "1", "", "", 0, {}, {{"-s", "443"}}, {}, {}},
    {"-l with shell syntax", {"-l", "80; touch " + kInjected}, kRoot, "", "", "", 0, {},
     {{"-p", "80; touch " + kInjected}}, {}, {}},
    {"-w with a command substitution", {"-w", "$(touch " + kInjected + ")$(id)"}, kRoot, "", "",
     "", 0, {}, {{"-s", "$(touch " + kInjected + ")$(id)"}}, {}, {}},
    {"-l -5", {"-l", "-5"}, kRoot, "", "", "", 0, {}, {{"-p", "-5"}}, {}, {}},
    {"-l with 300 characters", {"-l", kLongPort}, kRoot, "", "", "", 0, {},
     {{"-p", kLongPort.substr(0, 206)}}, {}, {}},
    {"-l, tool status 2", {"-l", "80"}, kRoot, "2", kHttp, "", 0, {}, {{"-p", "80"}}, {}, {}},
    {"-w, tool status 2", {"-w", "443"}, kRoot, "2", kHttps, "", 0, {}, {{"-s", "443"}}, {}, {}},
    {"-w, tool killed", {"-w", "443"}, kRoot, "signal:9", kHttps, "", 9, {}, {{"-s", "443"}},
     {}, {}},
    {"-l, no tool", {"-l", "80"}, kRoot, "missing", kHttp, "", 0, {}, {}, {}, {}},
};

TEST_F(CliTest, CommandLines)
{
    // The agent host answers a logger that cannot read the configuration
    // with level 5, so the dispatched cases show without it too.
    EntityStandIn entity;
    ASSERT_TRUE(entity.start());
    pid_t mirexapp = MirexappStandin::start();
    ASSERT_GT(mirexapp, 0);
    const std::string tool = VNLX_UTIL_DIR "/vnlxport";

    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        // A command that stops the scan application may have ended it.
        int ended = 0;
        if (waitpid(mirexapp, &ended, WNOHANG) == mirexapp) {
            mirexapp = MirexappStandin::start();
            ASSERT_GT(mirexapp, 0);
        }
        clearRecords();
        if (c.setup == kWithoutConfig)
            unlink(VNLX_CONFIG_FILE);
        else
            installConfig(c.setup == kNobodyUnreadable ? 0600 : 0644);
        if (c.portStatus == "missing") {
            ASSERT_EQ(rename(tool.c_str(), (tool + ".away").c_str()), 0);
        } else if (!c.portStatus.empty()) {
            writeFile(VNLXPORT_STATUS_FILE, c.portStatus + "\n");
        }

        Launch l;
        l.argv = {kProg};
        l.argv.insert(l.argv.end(), c.args.begin(), c.args.end());
        l.nobody = c.setup == kNobody || c.setup == kNobodyUnreadable;
        Child r = run(l);
        if (c.portStatus == "missing") {
            ASSERT_EQ(rename((tool + ".away").c_str(), tool.c_str()), 0);
        }

        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(describe(r.status), exitOf(c.exit));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);

        // Each message on its own connection, as the sender built it.
        if (c.sent.empty())
            pauseMs(100);  // room for a message that should not come
        else
            MirexappStandin::waitForRecords(c.sent.size(), 5000);
        std::vector<MirexappRecord> got = MirexappStandin::records();
        ASSERT_EQ(got.size(), c.sent.size());
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_EQ(got[i].count, IPC_MSG_SIZE);
            ASSERT_EQ(got[i].bytes.size(), IPC_MSG_SIZE);
            int32_t fields[3];
            memcpy(fields, got[i].bytes.data(), sizeof fields);
            EXPECT_EQ(fields[0], r.pid);
            EXPECT_EQ(static_cast<uint32_t>(fields[1]), c.sent[i]);
            EXPECT_EQ(fields[2], 0);
            EXPECT_EQ(got[i].bytes.find_first_not_of('\0', 12), std::string::npos);
        }

        EXPECT_EQ(portRuns(), c.port);
        EXPECT_NE(access(kInjected.c_str(), F_OK), 0) << "a shell ran the port text";

        Logged logged = loggedBy(r.pid);
        EXPECT_EQ(traces(logged), c.run);
        if (c.exit == 255) {
            EXPECT_EQ(logged.errors, c.errors);
        }
        for (int facility : logged.facilities)
            EXPECT_EQ(facility, LOG_LOCAL3);
        std::vector<SyslogEvent> opened;
        for (const SyslogEvent &e : SyslogCapture::events())
            if (e.kind == "openlog")
                opened.push_back(e);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0].ident, "vnlx_vnlxmain");
        EXPECT_EQ(opened[0].option, 0);
        EXPECT_EQ(opened[0].facility, LOG_LOCAL3);
    }
    EXPECT_TRUE(WIFEXITED(MirexappStandin::stop(mirexapp)));
}

// ---------------------------------------------------------------------------
// Self-copy mode: started as "DL", the program waits 5 s and copies its own
// file over the one named by its first argument, whole or not at all.

struct DlCase {
    const char *name;
    bool withTarget;
    rlim_t fileLimit;
    bool copied;
};

const DlCase kDlCases[] = {
    {"copies bytes, mode, owner and group", true, RLIM_INFINITY, true},
    {"without an argument writes nothing", false, RLIM_INFINITY, false},
    {"a copy that cannot be completed leaves the target", true, 64 * 1024, false},
};

// Every path below, and size, mode, owner, group and modification time of
// each file (a directory's time moves with a temporary file that came and
// went).
std::string snapshot(const std::string &root)
{
    std::string all;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            all += e.path().string() + "/\n";
            continue;
        }
        all += e.path().string() + " " + std::to_string(st.st_size) + " " +
               std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
               std::to_string(st.st_gid) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + "\n";
    }
    return all;
}

TEST_F(CliTest, DlModeCopiesWholeOrNotAtAll)
{
    const std::string dl = VNLX_PROG_DIR "/DL";
    const std::string dir = VNLX_ROOT_DIR "/dltarget";
    const std::string target = dir + "/program";
    fs::copy_file(kProg, dl, fs::copy_options::overwrite_existing);
    ASSERT_EQ(chown(dl.c_str(), 123, 456), 0);
    ASSERT_EQ(chmod(dl.c_str(), 0751), 0);
    const std::string program = readFile(dl);

    for (const DlCase &c : kDlCases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        fs::remove_all(dir);
        fs::create_directories(dir);
        writeFile(target, "the program as it was\n");
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        ASSERT_EQ(chown(target.c_str(), 7, 8), 0);
        const std::string before = snapshot(VNLX_ROOT_DIR);

        Launch l;
        l.program = dl;
        l.argv = {dl};
        if (c.withTarget)
            l.argv.push_back(target);
        l.fileLimit = c.fileLimit;
        Child r = run(l);

        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(describe(r.status), exitOf(255));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(vclockCount("sleep 5"), 1u);
        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        if (c.copied) {
            EXPECT_TRUE(readFile(target) == program) << "target differs from the program";
            EXPECT_EQ(st.st_mode & 07777, 0751u);
            EXPECT_EQ(st.st_uid, 123u);
            EXPECT_EQ(st.st_gid, 456u);
            // Nothing but the target was left in its directory.
            size_t entries = 0;
            for (const auto &e : fs::directory_iterator(dir))
                entries += e.exists();
            EXPECT_EQ(entries, 1u);
        } else {
            EXPECT_EQ(snapshot(VNLX_ROOT_DIR), before);
        }
    }
    fs::remove_all(dir);
    unlink(dl.c_str());
}

// ---------------------------------------------------------------------------
// Nobody listening: only a refused connection is tried again, 1 s apart, and
// the command still ends with 0.

TEST_F(CliTest, NoListenerEndsWithZero)
{
    struct {
        const char *name;
        bool staleSocket;
        size_t attempts;
    } cases[] = {
        {"stale socket file", true, 3},
        {"no socket file", false, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clearRecords();
        unlink(kSockFile.c_str());
        if (c.staleSocket)
            makeStaleSocket();
        Child r = run({{kProg, "-r"}});
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(describe(r.status), exitOf(0));
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(vclockCount("sleep 1"), c.attempts - 1);
        EXPECT_EQ(countContaining(loggedBy(r.pid).all, "Socket created"), c.attempts);
    }
}

// The listener takes the connection and hangs up before reading: the write
// fails, and the sender must not die of SIGPIPE. The child is held (ptrace)
// between its connect and its write, so that the hang-up surely comes first.
TEST_F(CliTest, PeerClosingBeforeReadingDoesNotKill)
{
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, kSockFile.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 5), 0);

    pid_t pid = start({{kProg, "-r"}}, true);
    ASSERT_GT(pid, 0);
    // The time limit, kept by a second thread while this one traces.
    std::atomic<bool> released{false};
    std::thread watchdog([&] {
        if (!MirexappStandin::waitFor([&] { return released.load(); }, 20000))
            kill(-pid, SIGKILL);
    });
    auto nextStop = [&](int *status) { return waitpid(pid, status, 0) == pid; };
    int status = 0;
    bool connected = false;
    if (nextStop(&status) && WIFSTOPPED(status)) {  // at its exec
        ptrace(PTRACE_SETOPTIONS, pid, nullptr,
               reinterpret_cast<void *>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
        bool entry = true;
        int pass = 0;
        while (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void *>(
                          static_cast<long>(pass))) == 0 &&
               nextStop(&status) && WIFSTOPPED(status)) {
            pass = 0;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                pass = WSTOPSIG(status);
                continue;
            }
            struct user_regs_struct regs;
            ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
            if (!entry && regs.orig_rax == SYS_connect && regs.rax == 0) {
                connected = true;
                break;
            }
            entry = !entry;
        }
    }
    int peer = connected ? accept(listener, nullptr, nullptr) : -1;
    close(peer);
    ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
    released = true;
    watchdog.join();
    // Reaped already when it ended before connecting.
    Child r = WIFSTOPPED(status) ? finish(pid) : Child();
    close(listener);
    ASSERT_TRUE(connected) << describe(status);
    EXPECT_GE(peer, 0);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(describe(r.status), exitOf(0));
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(countContaining(loggedBy(pid).errors, "client send: Broken pipe"), 1u);
}

// SIGTERM only restores the terminal's echo: a run waiting between connect
// attempts (real time here) goes on to its end.
TEST_F(CliTest, SigTermRestoresEchoAndTheRunGoesOn)
{
    makeStaleSocket();
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios t;
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    t.c_lflag &= ~ECHO;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &t), 0);

    Launch l;
    l.argv = {kProg, "-r"};
    l.realClock = true;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(master);
        close(slave);
        become(l);
    }
    ASSERT_GT(pid, 0);

    // Its first attempt was refused: it waits 1 s before the next.
    bool waiting = MirexappStandin::waitFor(
        [&] { return countContaining(loggedBy(pid).all, "Socket created") == 1; }, 10000);
    EXPECT_TRUE(waiting);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(t.c_lflag & ECHO, 0u);
    kill(pid, SIGTERM);

    bool timedOut = false;
    int status = reap(pid, 20000, &timedOut);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(describe(status), exitOf(0));
    EXPECT_EQ(countContaining(loggedBy(pid).all, "Socket created"), 3u);
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
    close(master);
    close(slave);
}

} // namespace
