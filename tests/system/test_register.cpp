// -M and -N run as the installed program beside the stand-in agent host, with
// the virtual clock: the progress files, the wait for the activation flag and
// what unregistration clears (and only when the host reported success).
#include "common/paths.h"
#include "frontend/register.h"
#include "support/standins.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Holds the console files and the clock log; SetUp creates it but never empties it.
const std::string kWork = "/run/test-register";
// The virtual clock records the program's waits here; MainRun removes the file before each start,
// so sleeps() reads one run only.
const std::string kClockLog = kWork + "/vclock.log";

std::string readFile(const std::string &path)
{
    return EntityStandIn::readAll(path);
}

// Replaces the content byte for byte and forces mode 0644, the mode
// FailedUnregistrationChangesNothing expects to find unchanged afterwards.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    chmod(path.c_str(), 0644);
}

// getline drops each '\n'; a missing file gives an empty vector.
std::vector<std::string> lines(const std::string &path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

bool logged(const std::string &text)
{
    for (const SyslogEvent &e : SyslogCapture::messages())
        if (e.text.find(text) != std::string::npos)
            return true;
    return false;
}

// The installed vnlxmain with one option, its console going to files.
class MainRun {
public:
    // msPerSecond: real time per virtual second, so that the stand-in gets
    // to act while the program waits.
    MainRun(const char *option, long msPerSecond = 0)
    {
        // The constructor returns at once, with the child running while the test acts; finish()
        // collects it. Removing the old clock log before the fork keeps an earlier run's waits out
        // of sleeps().
        fs::remove(kClockLog);
        pid = fork();
        if (pid == 0) {
            // In the child, the clock variables are set for the program. stdin comes from
            // /dev/null, and stdout and stderr go to the files that console() reads.
            setenv("VNLX_VCLOCK_LOG", kClockLog.c_str(), 1);
            setenv("VNLX_VCLOCK_MS", std::to_string(msPerSecond).c_str(), 1);
            int in = open("/dev/null", O_RDONLY);
            int out = open((kWork + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open((kWork + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            // The program gets exactly one option, such as -M or -N.
            char *argv[] = {const_cast<char *>("vnlxmain"), const_cast<char *>(option), nullptr};
            execv(VNLX_MAIN_PROGRAM, argv);
            // Reached only when execv fails.
            _exit(127);
        }
    }

    // The exit status; -1 when it did not end within two minutes.
    int finish()
    {
        // 12000 polls of 10 ms make the two minutes. An end by signal also yields -1.
        for (int i = 0; i < 12000; i++) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid)
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Timed out: the child is killed and reaped before -1 is returned.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    // Joins stdout and then stderr; the tests expect both to be empty.
    static std::string console() { return readFile(kWork + "/stdout") + readFile(kWork + "/stderr"); }

    pid_t pid;
};

// The whole-second waits the program (and what it ran) took, in order;
// short pauses of the configuration loading are left out.
std::vector<std::string> sleeps()
{
    // Keeps only lines that begin with "sleep ", such as "sleep 20".
    std::vector<std::string> out;
    for (const std::string &line : lines(kClockLog))
        if (line.compare(0, 6, "sleep ") == 0)
            out.push_back(line);
    return out;
}

// The wait pattern of -M: one 20-second pause, then a 3-second pause per poll. With polls 2 it
// gives "sleep 20", "sleep 3", "sleep 3".
std::vector<std::string> registrationWaits(int polls)
{
    std::vector<std::string> out{"sleep 20"};
    out.insert(out.end(), static_cast<size_t>(polls), "sleep 3");
    return out;
}

class RegisterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(kWork);
        std::ifstream config(VNLX_TEST_CONFIG, std::ios::binary);
        std::ofstream(VNLX_CONFIG_FILE, std::ios::binary) << config.rdbuf();
        for (const char *f : {VNLX_AGENT_INI, VNLX_PRODUCT_INI, VNLX_AGENT_ACTIVATE_FLAG,
                              VNLX_CM_REG_PROGRESS_FILE, VNLX_CM_UNREG_PROGRESS_FILE})
            fs::remove_all(f);
        EntityStandIn::clear();
        fs::remove(EntityStandIn::consolePath());
        ASSERT_TRUE(entity.start());
        SyslogCapture::clear();
    }
    // Stops the host, whose own console must have stayed empty for the whole test.
    void TearDown() override
    {
        entity.stop();
        EXPECT_EQ(readFile(EntityStandIn::consolePath()), "");
    }

    EntityStandIn entity;
};

// The host reloads on the SIGHUP, registers and makes the flag, which the
// first poll after the pause finds; meanwhile the caller sees the wait.
TEST_F(RegisterTest, RegistersWhenTheHostReloads)
{
    // There is no CMRegistrationTimeout key, so the logged timeout is the default 120.
    writeFile(VNLX_AGENT_INI, "[Network]\nQKCM_Server=cm.example.com\n");
    EntityStandIn::setRegisterOnReload(true);
    MainRun run("-M", 50);  // the 20-second pause lasts one real second
    // Once the reload is seen, the program is still in its pause, so the progress file shows the
    // waiting text.
    ASSERT_TRUE(EntityStandIn::waitForReloads(1));
    EXPECT_EQ(readFile(VNLX_CM_REG_PROGRESS_FILE), "Wait: In progressing...");

    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(readFile(VNLX_CM_REG_PROGRESS_FILE), "Success: Logon");
    // Exactly one reload, sent by this run's process.
    EXPECT_EQ(EntityStandIn::reloads(), std::vector<pid_t>{run.pid});
    EXPECT_TRUE(fs::exists(VNLX_AGENT_ACTIVATE_FLAG)) << "the flag belongs to the agent host";
    // The first whole-second wait is the 20-second pause, before any poll.
    EXPECT_EQ(sleeps().at(0), "sleep 20");
    EXPECT_TRUE(logged("RegisterToCM: Timeout to register to QKCM is: 120."));
    EXPECT_TRUE(logged("RegisterToCM: Agent activate flag file exist."));
    EXPECT_EQ(MainRun::console(), "");
}

// How long the wait lasts, from CMRegistrationTimeout, with the flag left
// from an earlier registration or never appearing.
TEST_F(RegisterTest, WaitFollowsTheTimeoutSetting)
{
    // A missing file, missing key, empty value or key in another section gives 120. Values 3 to
    // 240 are kept, and "45s" counts as 45. Above 240, 0, negative, non-numeric or overflowing
    // values give 240. polls is timeout divided by 3, rounded down (5 gives 1, 6 gives 2), except
    // that a flag already present gives 0.
    const struct {
        const char *name;
        std::optional<std::string> agentIni;  // none: no Agent.ini
        bool leftoverFlag;
        bool hostRunning;
        int timeout;  // as traced
        int polls;
        const char *result;
    } cases[] = {
        {"no Agent.ini", std::nullopt, false, true, 120, 40, "Fail: Timeout"},
        {"no key", "[Common]\nAgent_Guid=G\n", false, true, 120, 40, "Fail: Timeout"},
        {"empty value", "[Common]\nCMRegistrationTimeout=\n", false, true, 120, 40,
         "Fail: Timeout"},
        {"key in another section", "[Network]\nCMRegistrationTimeout=3\n", false, true, 120, 40,
         "Fail: Timeout"},
        {"3", "[Common]\nCMRegistrationTimeout=3\n", false, true, 3, 1, "Fail: Timeout"},
        {"5", "[Common]\nCMRegistrationTimeout=5\n", false, true, 5, 1, "Fail: Timeout"},
        {"45s", "[Common]\nCMRegistrationTimeout=45s\n", false, true, 45, 15, "Fail: Timeout"},
        {"240", "[Common]\nCMRegistrationTimeout=240\n", false, true, 240, 80, "Fail: Timeout"},
        {"241", "[Common]\nCMRegistrationTimeout=241\n", false, true, 240, 80, "Fail: Timeout"},
        {"300", "[Common]\nCMRegistrationTimeout=300\n", false, true, 240, 80, "Fail: Timeout"},
        {"0", "[Common]\nCMRegistrationTimeout=0\n", false, true, 240, 80, "Fail: Timeout"},
        {"-5", "[Common]\nCMRegistrationTimeout=-5\n", false, true, 240, 80, "Fail: Timeout"},
        {"abc", "[Common]\nCMRegistrationTimeout=abc\n", false, true, 240, 80, "Fail: Timeout"},
        {"huge", "[Common]\nCMRegistrationTimeout=99999999999999999999\n", false, true, 240, 80,
         "Fail: Timeout"},
        // The flag is looked at before each pause only: a timeout below 3
        // never looks at it.
        {"1 with flag", "[Common]\nCMRegistrationTimeout=1\n", true, true, 1, 0, "Fail: Timeout"},
        {"2 with flag", "[Common]\nCMRegistrationTimeout=2\n", true, true, 2, 0, "Fail: Timeout"},
        {"leftover flag", "[Common]\nCMRegistrationTimeout=120\n", true, true, 120, 0,
         "Success: Logon"},
        {"no agent host", "[Common]\nCMRegistrationTimeout=6\n", false, false, 6, 2,
         "Fail: Timeout"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Restarts the host if an earlier case stopped it.
        if (c.hostRunning && entity.pid() <= 0) {
            ASSERT_TRUE(entity.start());
        }
        if (!c.hostRunning)
            entity.stop();
        // Resets the records, then rebuilds Agent.ini and the flag to suit the case.
        EntityStandIn::clear();
        SyslogCapture::clear();
        fs::remove(VNLX_AGENT_INI);
        if (c.agentIni)
            writeFile(VNLX_AGENT_INI, *c.agentIni);
        fs::remove(VNLX_AGENT_ACTIVATE_FLAG);
        if (c.leftoverFlag)
            writeFile(VNLX_AGENT_ACTIVATE_FLAG, "");

        // Default msPerSecond 0.
        MainRun run("-M");
        EXPECT_EQ(run.finish(), 0);
        EXPECT_EQ(readFile(VNLX_CM_REG_PROGRESS_FILE), c.result);
        // The whole sequence of waits must match: 20 seconds, then 3 seconds per poll.
        EXPECT_EQ(sleeps(), registrationWaits(c.polls));
        EXPECT_TRUE(logged("RegisterToCM: Timeout to register to QKCM is: " +
                           std::to_string(c.timeout) + "."));
        // The failure message is logged exactly when the result is a timeout.
        EXPECT_EQ(logged("RegisterToCM: Register to QKCM failed."),
                  std::string(c.result) == "Fail: Timeout");
        // The polling count is logged only when polls happened without a leftover flag.
        if (c.polls > 0 && !c.leftoverFlag) {
            EXPECT_TRUE(logged("RegisterToCM: Agent not activate yet, polling " +
                               std::to_string(c.polls) + " times."));
        }
        // The flag exists afterwards only where the case created it.
        EXPECT_EQ(fs::exists(VNLX_AGENT_ACTIVATE_FLAG), c.leftoverFlag);
        if (c.hostRunning) {
            // The host handles the signal in its own time.
            EXPECT_TRUE(EntityStandIn::waitForReloads(1));
            EXPECT_EQ(EntityStandIn::reloads(), std::vector<pid_t>{run.pid});
        } else {
            // With no host to signal, the program logs this, still runs its waits and ends with 0.
            EXPECT_TRUE(logged("Failed to reinit entity since it is not running."));
        }
        EXPECT_EQ(MainRun::console(), "");
    }
}

// Against its cleared form: Agent_Guid in Common and the Network server, port, user and password
// values are emptied, and Network's SSL_Enable becomes 0. Language, the timeout and Proxy_Server
// keep their values, and Update keeps its keys even where they share names.
const char kAgentIni[] =
    "[Common]\n"
    "Agent_Guid=5F3A-77C1-0E42\n"
    "CMRegistrationTimeout=90\n"
    "Language=en\n"
    "[Network]\n"
    "QKCM_Server=cm.example.com\n"
    "QKCM_Server_Port=4343\n"
    "QKCM_Password=!CRYPT!12AB\n"
    "Proxy_Server=proxy.example.com\n"
    "Proxy_Username=puser\n"
    "Proxy_Password=!CRYPT!99\n"
    "SSL_Enable=1\n"
    "QKCM_Username=admin\n"
    "[Update]\n"
    "Agent_Guid=unchanged\n"
    "SSL_Enable=1\n";

// TwoWay_Communication was missing: it joins the end of its section.
const char kAgentIniCleared[] =
    "[Common]\n"
    "Agent_Guid=\n"
    "CMRegistrationTimeout=90\n"
    "Language=en\n"
    "TwoWay_Communication=0\n"
    "[Network]\n"
    "QKCM_Server=\n"
    "QKCM_Server_Port=\n"
    "QKCM_Password=\n"
    "Proxy_Server=proxy.example.com\n"
    "Proxy_Username=\n"
    "Proxy_Password=\n"
    "SSL_Enable=0\n"
    "QKCM_Username=\n"
    "[Update]\n"
    "Agent_Guid=unchanged\n"
    "SSL_Enable=1\n";

// Clearing empties the Virus and Spyware last-send date and time in [Log]. It keeps
// Last_Send_Other_Log_Date, and it keeps the same-named key in [Product].
const char kProductIni[] =
    "[Log]\n"
    "Last_Send_Virus_Log_Date=2024/05/01\n"
    "Last_Send_Virus_Log_Time=12:30:00\n"
    "Last_Send_Spyware_Log_Date=2024/05/02\n"
    "Last_Send_Spyware_Log_Time=08:15:00\n"
    "Last_Send_Other_Log_Date=2024/05/03\n"
    "[Product]\n"
    "Version=3.0\n"
    "Last_Send_Virus_Log_Date=keep\n";

const char kProductIniCleared[] =
    "[Log]\n"
    "Last_Send_Virus_Log_Date=\n"
    "Last_Send_Virus_Log_Time=\n"
    "Last_Send_Spyware_Log_Date=\n"
    "Last_Send_Spyware_Log_Time=\n"
    "Last_Send_Other_Log_Date=2024/05/03\n"
    "[Product]\n"
    "Version=3.0\n"
    "Last_Send_Virus_Log_Date=keep\n";

const std::string kUnregisterCall = "-U LD_LIBRARY_PATH=" VNLX_AGENT_LIB_DIR;

// Permission bits, special bits included; 0 when stat fails, as for a missing file.
mode_t modeOf(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(RegisterTest, UnregistrationClearsTheRegistration)
{
    // The non-empty Agent_Guid in Common makes IsRegisteredToCM true before the run.
    writeFile(VNLX_AGENT_INI, kAgentIni);
    writeFile(VNLX_PRODUCT_INI, kProductIni);
    // The host's -U will exit with 0.
    EntityStandIn::setUnregisterStatus(0);
    ASSERT_TRUE(IsRegisteredToCM());

    MainRun run("-N");
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(readFile(VNLX_CM_UNREG_PROGRESS_FILE), "Success: Un-registered");
    EXPECT_EQ(EntityStandIn::unregisterCalls(), std::vector<std::string>{kUnregisterCall});
    EXPECT_EQ(readFile(VNLX_AGENT_INI), kAgentIniCleared);
    EXPECT_EQ(readFile(VNLX_PRODUCT_INI), kProductIniCleared);
    // Both files were written with mode 0644; after the rewrite they have mode 0600.
    EXPECT_EQ(modeOf(VNLX_AGENT_INI), 0600u);
    EXPECT_EQ(modeOf(VNLX_PRODUCT_INI), 0600u);
    // With Agent_Guid cleared, the check now reports that the agent is not registered.
    EXPECT_FALSE(IsRegisteredToCM());
    // The reinitialisation is this program's own -i, in a process of its own.
    EXPECT_TRUE(logged("CControl::run: RUN:OPT_REINITMIREXAPP"));
    // ASSERT guards back(); the run's last whole wait is 3 seconds.
    ASSERT_FALSE(sleeps().empty());
    EXPECT_EQ(sleeps().back(), "sleep 3");
    EXPECT_EQ(MainRun::console(), "");
}

// Whatever way the unregistration fails, nothing is cleared and -i is not
// run.
TEST_F(RegisterTest, FailedUnregistrationChangesNothing)
{
    const struct {
        const char *name;
        // The status -1 case is run by moving the host program aside.
        int status;     // of "entity -U"; -1: the program is not there
    } cases[] = {{"status 1", 1}, {"status 255", 255}, {"no program", -1}};
    const std::string away = std::string(VNLX_ENTITY_PROGRAM) + ".away";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EntityStandIn::clear();
        SyslogCapture::clear();
        writeFile(VNLX_AGENT_INI, kAgentIni);
        writeFile(VNLX_PRODUCT_INI, kProductIni);
        // An mtime well in the past shows that no rewrite happened.
        struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
        // Both access and modification times are set to the past value.
        utimensat(AT_FDCWD, VNLX_AGENT_INI, past, 0);
        utimensat(AT_FDCWD, VNLX_PRODUCT_INI, past, 0);
        if (c.status >= 0)
            EntityStandIn::setUnregisterStatus(c.status);
        else
            fs::rename(VNLX_ENTITY_PROGRAM, away);

        MainRun run("-N");
        int rc = run.finish();
        // Puts the program back right after the run, before the ASSERT below can end the test.
        if (c.status < 0)
            fs::rename(away, VNLX_ENTITY_PROGRAM);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(readFile(VNLX_CM_UNREG_PROGRESS_FILE), "Fail: Check connection settings");
        // -U is recorded once when the program exists, never when it was moved away.
        EXPECT_EQ(EntityStandIn::unregisterCalls().size(), c.status >= 0 ? 1u : 0u);
        EXPECT_EQ(readFile(VNLX_AGENT_INI), kAgentIni);
        EXPECT_EQ(readFile(VNLX_PRODUCT_INI), kProductIni);
        for (const char *f : {VNLX_AGENT_INI, VNLX_PRODUCT_INI}) {
            struct stat st;
            ASSERT_EQ(stat(f, &st), 0);
            // The mtime is unchanged and the mode is still 0644 from writeFile, so neither file
            // was rewritten or had its mode changed.
            EXPECT_EQ(st.st_mtime, 1000000000) << f;
            EXPECT_EQ(st.st_mode & 07777, 0644u) << f;
        }
        EXPECT_FALSE(logged("RUN:OPT_REINITMIREXAPP"));
        // A failed unregistration takes no whole-second waits at all.
        EXPECT_EQ(sleeps(), std::vector<std::string>{});
        // Only the shell speaks, when it finds no program to run.
        if (c.status >= 0) {
            EXPECT_EQ(MainRun::console(), "");
        }
    }
}

// A missing ini file is never created; a progress file that cannot be
// written does not stop the command.
TEST_F(RegisterTest, UnregistrationCreatesNoIniFileAndSurvivesAnUnwritableProgressFile)
{
    const struct {
        const char *name;
        bool agentIni;
        bool productIni;
        bool progressWritable;
    } cases[] = {
        {"no ini files", false, false, true},
        {"no Product.ini", true, false, true},
        {"no Agent.ini", false, true, true},
        {"progress file unwritable", true, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all, because the unwritable case leaves a directory at this path.
        fs::remove_all(VNLX_CM_UNREG_PROGRESS_FILE);
        fs::remove(VNLX_AGENT_INI);
        fs::remove(VNLX_PRODUCT_INI);
        if (c.agentIni)
            writeFile(VNLX_AGENT_INI, kAgentIni);
        if (c.productIni)
            writeFile(VNLX_PRODUCT_INI, kProductIni);
        // A directory at the progress path makes writing the file fail.
        if (!c.progressWritable)
            fs::create_directory(VNLX_CM_UNREG_PROGRESS_FILE);

        MainRun run("-N");
        EXPECT_EQ(run.finish(), 0);
        // Each ini file exists afterwards only if the case created it.
        EXPECT_EQ(fs::exists(VNLX_AGENT_INI), c.agentIni);
        EXPECT_EQ(fs::exists(VNLX_PRODUCT_INI), c.productIni);
        if (c.agentIni) {
            EXPECT_EQ(readFile(VNLX_AGENT_INI), kAgentIniCleared);
        }
        if (c.productIni) {
            EXPECT_EQ(readFile(VNLX_PRODUCT_INI), kProductIniCleared);
        }
        if (c.progressWritable) {
            EXPECT_EQ(readFile(VNLX_CM_UNREG_PROGRESS_FILE), "Success: Un-registered");
        } else {
            EXPECT_TRUE(fs::is_directory(VNLX_CM_UNREG_PROGRESS_FILE));
        }
        EXPECT_EQ(MainRun::console(), "");
    }
}

// The progress text replaces the file's content, with no line end; a text
// that never reached the file (a full disk) is a failure, not a success.
TEST(WriteProgressFile, ReplacesTheTextAndReportsAFailedWrite)
{
    fs::create_directories(kWork);
    const std::string path = kWork + "/progress.txt";
    writeFile(path, "an older and longer text\n");
    // Returns 0; the shorter text replaces the longer one entirely, with no line end added.
    EXPECT_EQ(WriteProgressFile(path.c_str(), "Success: Logon"), 0);
    EXPECT_EQ(readFile(path), "Success: Logon");
    // Writing to /dev/full fails for lack of space, which must give -1.
    EXPECT_EQ(WriteProgressFile("/dev/full", "Wait: In progressing..."), -1);
    // A path in a missing directory also gives -1.
    EXPECT_EQ(WriteProgressFile((kWork + "/no/such/dir").c_str(), "x"), -1);
}

// Replaced whole: a reader polling all the while never finds the file
// empty, and an existing file keeps its mode.
TEST(WriteProgressFile, AReaderNeverSeesItEmpty)
{
    fs::create_directories(kWork);
    const std::string path = kWork + "/watched.txt";
    writeFile(path, "Wait: In progressing...");
    // A mode other than writeFile's 0644, to check that it is kept.
    chmod(path.c_str(), 0640);
    std::atomic<bool> done{false};
    int reads = 0, empty = 0;
    // Counts opens whose first read returns no bytes; a failed open is retried without being
    // counted.
    std::thread reader([&] {
        while (!done) {
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char buf[64];
            empty += read(fd, buf, sizeof buf) == 0;
            reads++;
            close(fd);
        }
    });
    // 3000 alternating writes; the last, with i = 2999, is odd and writes the text checked at the
    // end.
    for (int i = 0; i < 3000; i++)
        WriteProgressFile(path.c_str(), i % 2 ? "Wait: In progressing..." : "Success: Un-registered");
    done = true;
    reader.join();
    EXPECT_EQ(empty, 0) << "of " << reads << " reads";
    EXPECT_EQ(modeOf(path.c_str()), 0640u);
    EXPECT_EQ(readFile(path), "Wait: In progressing...");
}

TEST(IsRegisteredToCM, NeedsANonEmptyAgentGuidInCommon)
{
    // The key must be non-empty and in [Common]; CRLF line ends are accepted.
    const struct {
        std::optional<std::string> agentIni;
        bool registered;
    } cases[] = {
        {std::nullopt, false},
        {"[Common]\nLanguage=en\n", false},
        {"[Common]\nAgent_Guid=\n", false},
        {"[Network]\nAgent_Guid=5F3A\n", false},
        {"[Common]\nAgent_Guid=5F3A\n", true},
        {"[Common]\r\nAgent_Guid=5F3A\r\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.agentIni.value_or("(no file)"));
        fs::remove(VNLX_AGENT_INI);
        if (c.agentIni)
            writeFile(VNLX_AGENT_INI, *c.agentIni);
        EXPECT_EQ(IsRegisteredToCM(), c.registered);
        // The check never creates Agent.ini.
        EXPECT_EQ(fs::exists(VNLX_AGENT_INI), c.agentIni.has_value());
    }
}

} // namespace
