// The update commands as cron and the web console run them: the installed
// vnlxmain with -p and -u against the stand-in update library serving a
// local update source, beside the stand-in agent host and scan application,
// under the virtual clock (retry intervals in minutes pass at once; the
// waits are read back from the clock's log).
#include "common/dbglog.h"
#include "common/dmcrypt.h"
#include "common/paths.h"
#include "frontend/ipc_msg.h"
#include "frontend/update_cmd.h"
#include "platform/libqkupdraft/qkupdraft_records.h"
#include "support/standins.h"
#include "support/standins_jotwtr.h"
#include "support/standins_mirexapp.h"
#include "support/standins_process.h"
#include "support/syslog_capture.h"
#include "update/qkupdraft_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs the installed vnlxmain as a child process and checks what it left behind: the update
// library's call records, the syslog messages, the virtual clock's wait log, the agent host's
// messages, the log library's calls and the scan application's records. Each fixture SetUp clears
// the work directory and every result file, rebuilds the local source, restores the engine version
// file, writes a default configuration and starts the agent host and scan application. Table tests
// call restart() before each case. setConfig and forceResults must run before vnlxmain, since the
// child reads their files when it starts.
const std::string kRoot = VNLX_ROOT_DIR;
// SetUp removes and recreates this directory, so the source, the wait log and the captured output
// under it last for one case only.
const std::string kWork = "/run/vnlx-update-cmd";
const std::string kSource = kWork + "/source";
// Passed to the child as VNLX_VCLOCK_LOG; countWaits reads its "sleep N" lines, N in seconds.
const std::string kWaits = kWork + "/waits";
// Read once per suite and written back by every SetUp, because a scheduled update replaces this
// file with the source's copy.
const std::string kEngineVersionFile = kRoot + "/libmirex.ver";
// The product stores its proxy password with the bytes from 0x80 up
// escaped; the library gets the bytes themselves (its record shows them
// in hexadecimal).
const std::string kProxyPasswordStored = "pr0xy&pw\r195\r169";
// The exact text each QkuUpdateEx record must show for the proxy password stored above; it is
// matched as a substring of the record line.
const std::string kProxyPassword = "pr0xy&pw\\xc3\\xa9";

std::string readFile(const std::string &path)
{
    return EntityStandIn::readAll(path);
}

void writeFile(const std::string &path, const std::string &text)
{
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the caller's next step; the file is emptied first.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> lines(const std::string &path)
{
    return JotwtrStandIn::lines(path);
}

std::string scrambled(const std::string &plain)
{
    // The buffer starts zeroed and is then read as a C string, so the scrambled text goes into the
    // ProxyPassword value exactly as dm_encryptString left it.
    char out[512] = {};
    dm_encryptString(plain.c_str(), out, sizeof out);
    return out;
}

// The product configuration; settings override the UPDRAFT defaults below.
// sourceInfo: further SOURCEINFO lines.
std::string config(std::map<std::string, std::string> settings, const std::string &source,
                   const std::string &sourceInfo = "")
{
    // The map is ordered, so the UPDRAFT entries come out sorted by name whatever order they are
    // listed in here.
    std::map<std::string, std::string> updraft = {
        {"patternType", "PATTERN_MIREX"},          {"patternVersion", "4.557.00"},
        {"SpywarePatternType", "QK_UQ_PATTERN_QKA_SSA"}, {"SpywarePatternVersion", "1.234.00"},
        {"EngineType", "ENGINE_MIREX32_LINUX64"},  {"EngineVersion", "9.500-1001"},
        {"ProductType", "PRODUCT_VNLX"},           {"ProductVersion", "300"},
        // Read as decimal: 0x23 and 0x21.
        {"ScheduledNOption", "35"},                {"ManualNOption", "33"},
        {"WaitingTime", "5"},                      {"KeepUQLog", "0"},
        {"UpdateRetryNum", "3"},                   {"UpdateRetryInterval", "15"},
    };
    // Applied after the defaults, so a setting replaces the default of the same name; a name that
    // is not among the defaults is added as a new entry.
    for (const auto &s : settings)
        updraft[s.first] = s.second;
    // VNLX_LOG_DIR is joined to its neighbouring literals at compile time, so it must expand to a
    // string literal.
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document>\n"
                    "  <Group Type=\"CONFIGURATION\">\n"
                    "    <P Name=\"UserDebugLevel\" Value=\"5\"/>\n  </Group>\n"
                    "  <Group Type=\"Logs\">\n    <P Name=\"LogDirectory\" Value=\"" VNLX_LOG_DIR
                    "\"/>\n    <P Name=\"MaxLogDay\" Value=\"30\"/>\n  </Group>\n"
                    "  <Group Type=\"UPDRAFT\">\n";
    // Names and values go in without XML escaping, so a setting must not contain quotes, '<' or
    // '&'.
    for (const auto &u : updraft)
        x += "    <P Name=\"" + u.first + "\" Value=\"" + u.second + "\"/>\n";
    // sourceInfo is pasted after ProxyPassword as it stands, so it must be complete P lines with
    // their own indentation and newline, as SourceOfTheArgumentSetsTheOptionBits passes.
    x += "  </Group>\n  <Group Type=\"SOURCEINFO\">\n"
         "    <P Name=\"Source\" Value=\"" + source + "\"/>\n"
         "    <P Name=\"ProxyType\" Value=\"0\"/>\n"
         "    <P Name=\"ProxyPassword\" Value=\"" + scrambled(kProxyPasswordStored) + "\"/>\n" +
         sourceInfo + "  </Group>\n  <Group Type=\"DESTINFO\">\n"
         "    <P Name=\"Destination\" Value=\"" + kRoot + "\"/>\n  </Group>\n</Document>\n";
    return x;
}

// A local update source one step newer than the configuration's versions.
void makeSource()
{
    // The versions are one step past the defaults: pattern 455800 against 4.557.00 is reported as
    // 4.558.00, 123500 against 1.234.00 as 1.235.00, and engine 9.600-1002 against 9.500-1001.
    fs::create_directories(kSource);
    writeFile(kSource + "/server.ini",
              "pattern 4 455800 virptn.455800\n"
              "pattern 0x20000400 123500 ssaptn.123500\n"
              "engine 0x48000089 9.600-1002 libmirex.ver\n");
    // These contents are what the tests compare against the copies that arrive in kRoot.
    writeFile(kSource + "/virptn.455800", "455800 2024-03-01\n");
    writeFile(kSource + "/ssaptn.123500", "123500 2024-03-02\n");
    writeFile(kSource + "/libmirex.ver", "9.600.0.1002\n");
}

// exitCode stays -1 when the child was killed at the time limit or ended by a signal; out stays
// empty when it was killed.
struct Outcome {
    int exitCode = -1;
    std::string out;
};

// One capture file for every run, so only one vnlxmain child may run at a time.
const std::string kOut = kWork + "/out";

// A null msPerSecond leaves VNLX_VCLOCK_MS unset; RetriesStopWhenTheHostEndsDuringTheWait passes
// "2" so that a wait takes real time.
pid_t startVnlxmain(const std::vector<std::string> &args, const char *msPerSecond = nullptr)
{
    const std::string &out = kOut;
    pid_t pid = fork();
    if (pid == 0) {
        // stdout and stderr both go to kOut, so Outcome::out holds everything the program printed,
        // in the order it was written.
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(o, 2);
        // Set only in the child, after fork, so the test process's own environment is left alone.
        setenv("VNLX_VCLOCK_LOG", kWaits.c_str(), 1);
        if (msPerSecond)
            setenv("VNLX_VCLOCK_MS", msPerSecond, 1);
        // argv[0] is the short name "vnlxmain", not the program's path.
        std::vector<char *> argv = {const_cast<char *>("vnlxmain")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so VNLX_MAIN_PROGRAM must be a full path; _exit(127) skips
        // the exit handlers the child inherited from the test process.
        execv(VNLX_MAIN_PROGRAM, argv.data());
        _exit(127);
    }
    return pid;
}

Outcome finish(pid_t pid)
{
    Outcome r;
    int status = 0;
    // Polls up to 6000 times, 10 ms apart, so a run gets about 60 seconds.
    for (int i = 0; i < 6000 && waitpid(pid, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // If the loop reaped the child, this call finds no child and returns -1 without touching
    // status, which still holds the loop's result. A 0 means the child is still running, so it is
    // killed, reaped and reported with exitCode -1.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return r;
    }
    // A child that died by a signal also reports -1.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(kOut);
    return r;
}

Outcome vnlxmain(const std::vector<std::string> &args)
{
    return finish(startVnlxmain(args));
}

// Matching the name plus a space keeps "QkuUpdateEx" from also taking the "QkuUpdateEx.entry ..."
// lines, which differ at the '.'.
std::vector<std::string> libraryCalls(const std::string &name)
{
    std::vector<std::string> out;
    for (const std::string &l : lines(QKUPDRAFT_CALLS_FILE))
        if (l.compare(0, name.size() + 1, name + " ") == 0)
            out.push_back(l);
    return out;
}

// The entry states of the n-th QkuUpdateEx call, "S0S1S2S3".
std::string entryStates(size_t call)
{
    std::string states;
    size_t seen = 0;
    for (const std::string &l : libraryCalls("QkuUpdateEx.entry")) {
        if (seen++ / 4 != call)
            continue;
        size_t at = l.find(" state=");
        // Takes only the single character that follows " state=".
        states += l.substr(at + 7, 1);
    }
    return states;
}

int countLogged(const std::string &text)
{
    int n = 0;
    // Counts substring matches, so a text also counts every longer message that contains it:
    // "retry UQ update now.." counts the "..0", "..1" and later lines too.
    for (const SyslogEvent &e : SyslogCapture::messages())
        if (e.text.find(text) != std::string::npos)
            n++;
    return n;
}

int countWaits(unsigned seconds)
{
    int n = 0;
    // Exact line match: a 15-minute interval shows as "sleep 900".
    for (const std::string &l : lines(kWaits))
        if (l == "sleep " + std::to_string(seconds))
            n++;
    return n;
}

// The message numbers the scan application received, once the expected
// number of them has arrived: the stand-in records a message after the
// command has already gone on, so it may land just after the command ends.
std::vector<uint32_t> scanAppMessages(size_t expected = 1)
{
    // Waits for the expected number of records before reading them, because a record may arrive
    // after vnlxmain has already ended.
    MirexappStandin::waitForRecords(expected);
    std::vector<uint32_t> out;
    for (const MirexappRecord &r : MirexappStandin::records()) {
        IpcMsg msg;
        // Records shorter than the 12 header bytes are skipped; msgNo is read from the copied
        // header.
        if (r.bytes.size() >= 12) {
            memcpy(&msg, r.bytes.data(), 12);
            out.push_back(msg.msgNo);
        }
    }
    return out;
}

// The agent-host messages whose operation has this ID.
std::vector<std::string> hostMessages(const std::string &id)
{
    std::vector<std::string> out;
    // Matches the Set element with this ID anywhere in the message, so one message may be counted
    // under several IDs.
    for (const std::string &m : EntityStandIn::messages())
        if (m.find("<Set ID=\"" + id + "\">") != std::string::npos)
            out.push_back(m);
    return out;
}

// The System entries' kind texts, in order.
std::vector<std::string> systemEvents()
{
    std::vector<std::string> out;
    // Only the AddAttribMBStr calls for description1 are kept, and the text after that prefix is
    // returned, for example "Updraft Success".
    const std::string prefix = "AddAttribMBStr\tdescription1\t";
    for (const std::string &c : JotwtrStandIn::calls("AddAttribMBStr"))
        if (c.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c.substr(prefix.size()));
    return out;
}

bool has(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Each test starts from an emptied work directory and records, the default configuration and a
// running agent host and scan application; TearDown stops both processes.
class UpdateCommandTest : public ::testing::Test {
protected:
    // Runs before any test, so the file restored later holds the installed contents and not those
    // of an update.
    static void SetUpTestSuite() { s_engineVersion = readFile(kEngineVersionFile); }

    void SetUp() override
    {
        // kWork must be recreated before makeSource writes into it.
        fs::remove_all(kWork);
        fs::create_directories(kWork);
        makeSource();
        // Clearing the library's records means libraryCalls and entryStates see only this case's
        // calls.
        fs::remove_all(QKUPDRAFT_RECORDS_DIR);
        fs::create_directories(QKUPDRAFT_RECORDS_DIR);
        // Clearing this directory lets the tests expect exactly one line in its runs file.
        fs::remove_all("/run/vnlx-standins/setqkdefaultext");
        // Old pattern files are removed from kRoot so that finding one there proves this run
        // delivered it.
        for (const auto &e : fs::directory_iterator(kRoot)) {
            const std::string name = e.path().filename();
            if (name.compare(0, 6, "virptn") == 0 || name.compare(0, 6, "ssaptn") == 0)
                fs::remove(e.path());
        }
        writeFile(kEngineVersionFile, s_engineVersion);
        // Removed so that each existence check and each progress read reflects only this run.
        for (const char *f : {VNLX_UPDATE_PROGRESS_FILE, VNLX_UPDATE_ERROR_FILE,
                              VNLX_UPDATE_TIME_RECORD_FILE, VNLX_UPDATE_TIME_RECORD_LOCK,
                              VNLX_UQ_CHECKFINISH, VNLX_CGI_UPDATE_FILE,
                              VNLX_DUPLICATE_UPDATE_FILE})
            fs::remove(f);
        fs::create_directories(VNLX_LOG_DIR);
        // Tests that need other settings call setConfig again after this and before running
        // vnlxmain.
        setConfig({});
        // Every record is cleared before the processes start, so nothing from a previous case is
        // counted.
        EntityStandIn::clear();
        JotwtrStandIn::reset();
        MirexappStandin::clear();
        SyslogCapture::clear();
        // When SetUp is reached through restart(), a failing ASSERT here only returns from SetUp,
        // and the case goes on.
        ASSERT_TRUE(m_entity.start());
        m_mirexapp = MirexappStandin::start();
        ASSERT_GT(m_mirexapp, 0);
    }
    void TearDown() override
    {
        m_entity.stop();
        // Resetting m_mirexapp to -1 keeps a TearDown that follows a restart() from stopping the
        // same pid a second time; m_entity.stop() is called even after a test has stopped the host
        // itself.
        if (m_mirexapp > 0)
            MirexappStandin::stop(m_mirexapp);
        m_mirexapp = -1;
    }
    // A fresh start for the next case of a table.
    void restart()
    {
        // The first case of a table thus restarts just after gtest's own SetUp, and gtest's own
        // TearDown still runs after the last case.
        TearDown();
        SetUp();
    }

    static void setConfig(std::map<std::string, std::string> settings,
                          const std::string &source = "file://" + kSource,
                          const std::string &sourceInfo = "")
    {
        writeFile(VNLX_CONFIG_FILE, config(settings, source, sourceInfo));
    }
    // One forced result per QkuUpdateEx call ("-": a real update).
    static void forceResults(const std::vector<std::string> &results)
    {
        // One line per QkuUpdateEx call, used in order; an empty list writes an empty file.
        std::string text;
        for (const std::string &r : results)
            text += r + "\n";
        writeFile(QKUPDRAFT_RESULTS_FILE, text);
    }

    static std::string s_engineVersion;
    EntityStandIn m_entity;
    pid_t m_mirexapp = -1;
};

// Definition of the static member declared in the fixture.
std::string UpdateCommandTest::s_engineVersion;

TEST_F(UpdateCommandTest, SuccessfulManualAndScheduledUpdate)
{
    const struct {
        const char *option;
        const char *runText;
        const char *updateType;
        bool engine;
        const char *summary;
    } cases[] = {
        // ManualNOption 0x21: both patterns.
        {"-u", "RUN:OPT_MANUALUPDATE", "ManualUpdate", false,
         "Virus Pattern 4.557.00 to 4.558.00, Spyware Pattern 1.234.00 to 1.235.00"},
        // ScheduledNOption 0x23: the engine too.
        {"-p", "RUN:OPT_SCHEDULEDUPDATE", "ScheduledUpdate", true,
         "Virus Pattern 4.557.00 to 4.558.00, Spyware Pattern 1.234.00 to 1.235.00, "
         "Engine 9.5.1001 to 9.6.1002"},
    };
    // Each case runs vnlxmain once from a fresh state and checks every place the update shows up:
    // the files, the library call, the events, the host messages and the scan application.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        restart();
        Outcome r = vnlxmain({c.option});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");

        // The components arrived where the configuration sends them.
        EXPECT_EQ(readFile(kRoot + "/virptn.455800"), "455800 2024-03-01\n");
        EXPECT_EQ(readFile(kRoot + "/ssaptn.123500"), "123500 2024-03-02\n");
        // The engine file is replaced only in the scheduled case, which includes the engine.
        EXPECT_EQ(readFile(kEngineVersionFile) == "9.600.0.1002\n", c.engine);
        ASSERT_EQ(libraryCalls("QkuUpdateEx").size(), 1u);
        // The two expected strings differ only in their second character, which goes with whether
        // the engine is updated in that case.
        EXPECT_EQ(entryStates(0), c.engine ? "0020" : "0220");
        const std::string call = libraryCalls("QkuUpdateEx")[0];
        EXPECT_TRUE(has(call, " source=file://" + kSource + " ")) << call;
        // Both are empty because the default configuration sets no user or password.
        EXPECT_TRUE(has(call, " user= password= ")) << call;
        EXPECT_TRUE(has(call, " proxyPassword=" + kProxyPassword)) << call;

        // The result files.
        EXPECT_EQ(readFile(VNLX_UPDATE_PROGRESS_FILE), "1234567890");
        EXPECT_FALSE(fs::exists(VNLX_UPDATE_ERROR_FILE));
        // The time record must be a non-empty run of digits only.
        const std::string stamp = readFile(VNLX_UPDATE_TIME_RECORD_FILE);
        EXPECT_FALSE(stamp.empty());
        EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
        EXPECT_EQ(lines("/run/vnlx-standins/setqkdefaultext/runs"),
                  std::vector<std::string>{"run "});

        // The event, told to the agent host first.
        EXPECT_EQ(systemEvents(), std::vector<std::string>{"Updraft Success"});
        // The engine versions show as "9.5.1001" and "9.6.1002" here, while
        // EngineVersionsAreNotCut expects "8.912.1002" to be kept whole.
        EXPECT_EQ(JotwtrStandIn::calls("AddAttribMBStr\tREASON_CODE_DESCRIPTION"),
                  std::vector<std::string>{
                      std::string("AddAttribMBStr\tREASON_CODE_DESCRIPTION\t") + c.summary});
        std::vector<std::string> notified = hostMessages("NotifyCMUpdateResult");
        ASSERT_EQ(notified.size(), 1u);
        EXPECT_TRUE(has(notified[0], std::string("Value=\"") + c.updateType + "\""));
        EXPECT_TRUE(has(notified[0], "ID=\"UpdateResult\" Value=\"Success\""));

        // The new versions reported once with the times of what changed,
        // then the scan application told.
        std::vector<std::string> release = hostMessages("ReleaseSettings");
        ASSERT_EQ(release.size(), 1u);
        EXPECT_TRUE(has(release[0], "ID=\"PatternLastUpdateTime\""));
        EXPECT_TRUE(has(release[0], "ID=\"SpywarePatternLastUpdateTime\""));
        EXPECT_EQ(has(release[0], "ID=\"EngineLastUpdateTime\""), c.engine);
        EXPECT_TRUE(has(release[0], "ID=\"PatternNumber\" Value=\"4.558.00\"")) << release[0];
        EXPECT_EQ(scanAppMessages(), std::vector<uint32_t>{IPC_MSG_UPDATE});
        EXPECT_EQ(countLogged(c.runText), 1);
    }
}

TEST_F(UpdateCommandTest, ScheduledUpdateRetries)
{
    const struct {
        const char *name;
        std::vector<std::string> results;
        const char *retryNum;
        bool hostAlive;
        bool noLibrary;
        int attempts;  // runs of the update
        int calls;     // QkuUpdateEx calls
        int waits;     // retry intervals of 15 minutes
        int traces;    // "retry UQ update now..N" lines, N from 0
        bool announced;
    } cases[] = {
        {"keeps failing", {"28", "28", "28", "28", "28"}, "3", true, false, 4, 4, 3, 4, false},
        {"no retries", {"28", "28"}, "0", true, false, 1, 1, 0, 0, false},
        {"second attempt succeeds", {"28", "-"}, "3", true, false, 2, 2, 1, 1, true},
        {"host gone", {"28", "28"}, "3", false, false, 1, 1, 0, 1, false},
        {"library missing", {}, "3", true, true, 1, 0, 0, 0, false},
        {"nothing to update", {"4"}, "3", true, false, 1, 1, 0, 0, false},
        {"engine older", {"59", "59"}, "3", true, false, 1, 1, 0, 0, false},
        {"patch in progress", {"25", "25"}, "3", true, false, 1, 1, 0, 0, true},
        {"self update repeats at once", {"49", "-"}, "3", true, false, 1, 2, 0, 0, true},
        // Three repeats in a row at most; the run's 49 is then retried.
        {"self update never ends", std::vector<std::string>(12, "49"), "1", true, false, 2, 8,
         1, 2, false},
    };
    // QKU_LIBRARY_NAME is joined to "/" at compile time, so it must be a string literal.
    const std::string library = kRoot + "/" QKU_LIBRARY_NAME;
    // Worked examples from the table: UpdateRetryNum 3 with failures every time gives 4 attempts,
    // 3 waits of 900 seconds and 4 trace lines. "self update never ends" with UpdateRetryNum 1
    // gives 2 attempts of 4 calls each (one call plus three repeats), 8 calls in all, with 1 wait
    // between the attempts.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        setConfig({{"UpdateRetryNum", c.retryNum}});
        forceResults(c.results);
        // The host is stopped before the run, so the first failure ends the retries: 1 attempt, 1
        // trace and no wait.
        if (!c.hostAlive)
            m_entity.stop();
        // The library is moved away so that dlopen fails; it is moved back right after the run,
        // before any check, so later cases find it in place.
        if (c.noLibrary)
            fs::rename(library, library + ".away");

        Outcome r = vnlxmain({"-p"});
        if (c.noLibrary)
            fs::rename(library + ".away", library);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(countLogged("schedule update..do while.."), c.attempts);
        EXPECT_EQ(static_cast<int>(libraryCalls("QkuUpdateEx").size()), c.calls);
        // One QkuCreateContext per attempt, and none when the library could not be loaded.
        EXPECT_EQ(libraryCalls("QkuCreateContext").size(),
                  static_cast<size_t>(c.noLibrary ? 0 : c.attempts));
        EXPECT_EQ(countLogged("dlopen() libqkupdraft.so error"), c.noLibrary ? 1 : 0);
        EXPECT_EQ(countWaits(15 * 60), c.waits);
        EXPECT_EQ(countLogged("retry UQ update now.."), c.traces);
        // Each numbered trace, counted from 0, must appear exactly once.
        for (int i = 0; i < c.traces; i++)
            EXPECT_EQ(countLogged("retry UQ update now.." + std::to_string(i)), 1) << i;
        EXPECT_EQ(countLogged("entity no longer alive, stop schedule update retry mechanism"),
                  c.hostAlive ? 0 : 1);
        // A retry never sees the proxy password unscrambled twice.
        for (const std::string &call : libraryCalls("QkuUpdateEx"))
            EXPECT_TRUE(has(call, " proxyPassword=" + kProxyPassword)) << call;
        EXPECT_EQ(hostMessages("ReleaseSettings").size(), c.announced ? 1u : 0u);
        // With nothing announced, the scan application must have received no message at all.
        EXPECT_EQ(scanAppMessages(c.announced ? 1 : 0),
                  c.announced ? std::vector<uint32_t>{IPC_MSG_UPDATE} : std::vector<uint32_t>{});
    }
}

TEST_F(UpdateCommandTest, RetriesStopWhenTheHostEndsDuringTheWait)
{
    // With the default UpdateRetryNum of 3, four forced failures would be enough for every
    // attempt.
    forceResults({"28", "28", "28", "28"});
    // Two real milliseconds per virtual second: the 15-minute wait lasts
    // long enough to end the agent host inside it.
    pid_t pid = startVnlxmain({"-p"}, "2");
    // Waits until the clock log shows that the first 900-second wait has begun.
    ASSERT_TRUE(MirexappStandin::waitFor([] { return countWaits(15 * 60) == 1; }, 20000));
    m_entity.stop();
    // The run must end after the wait without making a second QkuUpdateEx call.
    Outcome r = finish(pid);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(libraryCalls("QkuUpdateEx").size(), 1u);
    EXPECT_EQ(countWaits(15 * 60), 1);
    EXPECT_EQ(countLogged("entity no longer alive, stop schedule update retry mechanism"), 1);
}

// Something other than a regular file in place of the time record's lock:
// a pipe must not hold the update (a run that never ends would also refuse
// every later update as a duplicate), a link is not followed. The update
// still ends as usual and leaves its time record.
TEST_F(UpdateCommandTest, TimeRecordLockThatIsNoRegularFile)
{
    const std::string chosen = kWork + "/chosen";
    for (const fs::file_type planted : {fs::file_type::fifo, fs::file_type::symlink}) {
        SCOPED_TRACE(planted == fs::file_type::fifo ? "pipe" : "link");
        restart();
        if (planted == fs::file_type::fifo)
            ASSERT_EQ(mkfifo(VNLX_UPDATE_TIME_RECORD_LOCK, 0666), 0);
        else
            fs::create_symlink(chosen, VNLX_UPDATE_TIME_RECORD_LOCK);
        Outcome r = vnlxmain({"-u"});
        // finish gives -1 when it had to kill the run at its time limit, which a lock that blocks
        // the run would cause.
        EXPECT_EQ(r.exitCode, 0) << "killed at the time limit";
        EXPECT_EQ(r.out, "");
        const std::string stamp = readFile(VNLX_UPDATE_TIME_RECORD_FILE);
        EXPECT_FALSE(stamp.empty());
        EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
        EXPECT_EQ(systemEvents(), std::vector<std::string>{"Updraft Success"});
        // The lock's path must be logged exactly once.
        EXPECT_EQ(countLogged(VNLX_UPDATE_TIME_RECORD_LOCK), 1);
        // symlink_status does not follow a link, so this checks that the planted entry itself was
        // left as it was.
        EXPECT_EQ(fs::symlink_status(VNLX_UPDATE_TIME_RECORD_LOCK).type(), planted);
        EXPECT_FALSE(fs::exists(chosen));
    }
}

TEST_F(UpdateCommandTest, InstalledWithoutCompletionMarker)
{
    // The library reports success but never marks its completion: the run
    // waits WaitingTime seconds and reports nothing, yet the update counts.
    writeFile(QKUPDRAFT_NOMARKER_FILE, "");
    Outcome r = vnlxmain({"-u"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(readFile(kRoot + "/virptn.455800"), "455800 2024-03-01\n");
    // With the default WaitingTime of 5, the run must show at least five one-second waits.
    EXPECT_GE(countWaits(1), 5);
    EXPECT_TRUE(systemEvents().empty());
    EXPECT_TRUE(hostMessages("NotifyCMUpdateResult").empty());
    EXPECT_FALSE(fs::exists(VNLX_UPDATE_ERROR_FILE));
    // No event and no time record, yet the progress file, the setqkdefaultext run and the scan
    // application's message are all still expected.
    EXPECT_FALSE(fs::exists(VNLX_UPDATE_TIME_RECORD_FILE));
    EXPECT_EQ(readFile(VNLX_UPDATE_PROGRESS_FILE), "1234567890");
    EXPECT_EQ(lines("/run/vnlx-standins/setqkdefaultext/runs").size(), 1u);
    EXPECT_EQ(scanAppMessages(), std::vector<uint32_t>{IPC_MSG_UPDATE});
}

TEST_F(UpdateCommandTest, FailureEventsAndAnotherServer)
{
    // The configured source is missing; the library's other server has the
    // update. A server that fails too gets its own event.
    setConfig({}, "file:///nonexistent");
    // The two extra servers are tried in order after the configured source: first the failing one,
    // then the one that has the update.
    writeFile(QKUPDRAFT_SERVERS_FILE, "file:///also-missing\nfile://" + kSource + "\n");
    Outcome r = vnlxmain({"-u"});
    EXPECT_EQ(r.exitCode, 0);
    std::vector<std::string> calls = libraryCalls("QkuUpdateEx");
    // Three calls: the configured source, then each listed server in turn, until one succeeds.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_TRUE(has(calls[0], " source=file:///nonexistent "));
    EXPECT_TRUE(has(calls[1], " source=file:///also-missing "));
    EXPECT_TRUE(has(calls[2], " source=file://" + kSource + " "));
    EXPECT_EQ(systemEvents(),
              (std::vector<std::string>{"Updraft Fail", "Updraft Fail", "Updraft Success"}));
    std::vector<std::string> reasons =
        JotwtrStandIn::calls("AddAttribMBStr\tREASON_CODE_DESCRIPTION");
    ASSERT_EQ(reasons.size(), 3u);
    // Each failure's reason names the server it used, in parentheses.
    EXPECT_TRUE(has(reasons[0], "(file:///nonexistent)")) << reasons[0];
    EXPECT_TRUE(has(reasons[1], "(file:///also-missing)")) << reasons[1];
    // The pattern failure asks for the mail once, for the configured source.
    EXPECT_EQ(hostMessages("MailNotifyActionAndPtnFail").size(), 1u);
    EXPECT_EQ(readFile(kRoot + "/virptn.455800"), "455800 2024-03-01\n");
    EXPECT_FALSE(fs::exists(VNLX_UPDATE_ERROR_FILE));
    EXPECT_EQ(hostMessages("ReleaseSettings").size(), 1u);
    EXPECT_EQ(scanAppMessages(), std::vector<uint32_t>{IPC_MSG_UPDATE});
}

TEST_F(UpdateCommandTest, UpdateArgument)
{
    // Each argument is split on '|'. The table expects empty fields to be passed over: the second
    // case still uses kSource, and in the last case "UPDATE_PATTERN" becomes the source.
    const struct {
        std::string argument;
        const char *states;  // "" when the library was not asked
        // How many "Invalid type!!" lines the argument must log; lowercase "update_engine" counts
        // as invalid, so matching is case-sensitive.
        int invalid;
    } cases[] = {
        {"file://" + kSource + "|UPDATE_ENGINE|UPDATE_SPEED", "2022", 1},
        {"|" + ("file://" + kSource) + "||UPDATE_PATTERN", "0220", 0},
        {"file://" + kSource + "|update_engine|UPDATE_PRODUCT", "2202", 1},
        // The first field is the source: nothing is left to update.
        {"|UPDATE_PATTERN", "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        restart();
        // The configured source does not exist, so a call that uses kSource proves it was taken
        // from the argument.
        setConfig({}, "/nonexistent");
        Outcome r = vnlxmain({"-u", c.argument});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(countLogged("Invalid type!!"), c.invalid);
        if (*c.states) {
            ASSERT_EQ(libraryCalls("QkuUpdateEx").size(), 1u);
            EXPECT_EQ(entryStates(0), c.states);
            EXPECT_TRUE(has(libraryCalls("QkuUpdateEx")[0], " source=file://" + kSource + " "));
        } else {
            EXPECT_TRUE(libraryCalls("QkuUpdateEx").empty());
            // When nothing is left to update, no progress file and no event may appear.
            EXPECT_EQ(countLogged("ret NO NEED =4"), 1);
            EXPECT_FALSE(fs::exists(VNLX_UPDATE_PROGRESS_FILE));
            EXPECT_TRUE(systemEvents().empty());
        }
    }
}

TEST_F(UpdateCommandTest, SecondUpdateIsRefused)
{
    const std::string program = VNLX_MAIN_PROGRAM;
    // Each case starts a shell whose argv begins with the "running" words, then checks whether
    // vnlxmain with "option" refuses to run because of it.
    const struct {
        std::vector<std::string> running;  // the other process's command line
        bool root;                         // run by root, else by nobody
        const char *option;
        bool fromWebConsole;
        const char *printed;  // null: not refused
    } cases[] = {
        {{"vnlxmain", "-p"}, true, "-u", true, "find the previous schedule update : "},
        {{"vnlxmain", "-u"}, true, "-p", false, "find the previous manual update : "},
        // Cron's whole path, longer than a process list shows on a pipe.
        {{program, "-p"}, true, "-u", false, "find the previous schedule update : "},
        // A program that renamed itself reads as the process list shows it.
        {{"vnlxmain -u"}, true, "-u", false, "find the previous manual update : "},
        {{"vnlxmain", "-px"}, true, "-u", false, nullptr},
        // One word: the shell would take a second one for a script to run,
        // and end at once.
        {{"grep vnlxmain -u"}, true, "-u", false, nullptr},
        {{"/usr/bin/vnlxmain-grep", "-u"}, true, "-u", false, nullptr},
        // Another account's process never counts, whatever it is called.
        {{"vnlxmain", "-u"}, false, "-u", false, nullptr},
        {{program, "-p"}, false, "-p", true, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.running[0] + (c.running.size() > 1 ? " " + c.running[1] : "") +
                     (c.root ? " (root) " : " (nobody) ") + c.option);
        restart();
        // A shell showing the command line wanted, waiting.
        pid_t other = fork();
        if (other == 0) {
            // Supplementary groups and the gid must be dropped while the process is still root,
            // before setuid gives up that right; any failure exits with 126.
            if (!c.root && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                            setuid(65534) != 0))
                _exit(126);
            std::vector<char *> argv;
            for (const std::string &a : c.running)
                argv.push_back(const_cast<char *>(a.c_str()));
            for (const char *a : {"-c", "sleep 30; true"})
                argv.push_back(const_cast<char *>(a));
            argv.push_back(nullptr);
            execv("/bin/sh", argv.data());
            _exit(127);
        }
        // Waits until the process shows the wanted name, so vnlxmain does not look before the
        // shell has started.
        EXPECT_TRUE(standins::waitForName(other, c.running[0]));
        if (c.fromWebConsole)
            writeFile(VNLX_CGI_UPDATE_FILE, "");

        Outcome r = vnlxmain({c.option});
        kill(other, SIGKILL);
        waitpid(other, nullptr, 0);
        EXPECT_EQ(r.exitCode, 0);
        // The web-console file must be gone in every case, whether or not the run was refused.
        EXPECT_FALSE(fs::exists(VNLX_CGI_UPDATE_FILE));
        if (c.printed) {
            // The refusal prints the other process's pid, which here is the shell's.
            EXPECT_EQ(r.out, c.printed + std::to_string(other) + " !\n");
            // The duplicate marker is left only when the refused run came from the web console.
            EXPECT_EQ(fs::exists(VNLX_DUPLICATE_UPDATE_FILE), c.fromWebConsole);
            EXPECT_TRUE(libraryCalls("QkuUpdateEx").empty());
            EXPECT_EQ(countLogged("Another Update process exist"), 1);
            EXPECT_EQ(countLogged("RUN:OPT_"), 0);
        } else {
            EXPECT_EQ(r.out, "");
            EXPECT_FALSE(fs::exists(VNLX_DUPLICATE_UPDATE_FILE));
            EXPECT_EQ(libraryCalls("QkuUpdateEx").size(), 1u);
            EXPECT_EQ(countLogged("Another Update process exist"), 0);
        }
    }
}

TEST_F(UpdateCommandTest, SelfUpdateIsNotAFailure)
{
    // "for ever" offers 10 results of 49 but expects only 4 calls, so the run stops after the
    // fourth replacement in a row.
    const struct {
        const char *name;
        std::vector<std::string> results;
        size_t calls;
        bool installed;
    } cases[] = {
        {"then installed", {"49", "-"}, 2, true},
        {"for ever", std::vector<std::string>(10, "49"), 4, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        forceResults(c.results);
        Outcome r = vnlxmain({"-u"});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(libraryCalls("QkuUpdateEx").size(), c.calls);
        // The same binding and context for every attempt.
        EXPECT_EQ(libraryCalls("QkuCreateContext").size(), 1u);
        EXPECT_EQ(libraryCalls("QkuGetServer").size(), 0u);
        EXPECT_TRUE(hostMessages("MailNotifyActionAndPtnFail").empty());
        EXPECT_FALSE(fs::exists(VNLX_UPDATE_ERROR_FILE));
        EXPECT_EQ(readFile(VNLX_UPDATE_PROGRESS_FILE), "1234567890");
        std::vector<std::string> notified = hostMessages("NotifyCMUpdateResult");
        if (c.installed) {
            EXPECT_EQ(systemEvents(), std::vector<std::string>{"Updraft Success"});
            ASSERT_EQ(notified.size(), 1u);
            EXPECT_TRUE(has(notified[0], "ID=\"UpdateResult\" Value=\"Success\""));
            EXPECT_EQ(readFile(kRoot + "/virptn.455800"), "455800 2024-03-01\n");
            EXPECT_EQ(scanAppMessages(), std::vector<uint32_t>{IPC_MSG_UPDATE});
        } else {
            EXPECT_TRUE(systemEvents().empty());
            EXPECT_TRUE(notified.empty());
            EXPECT_EQ(countLogged("the update library replaced itself 4 times in a row"), 1);
            EXPECT_TRUE(hostMessages("ReleaseSettings").empty());
        }
    }
}

TEST_F(UpdateCommandTest, LogLibraryThatCannotStartLosesOnlyTheEntry)
{
    // The log library's GetTextLog fails, so the event entry is lost, but the host notice, the
    // ReleaseSettings message and the scan application's message must still come.
    JotwtrStandIn::fail("GetTextLog\n");
    Outcome r = vnlxmain({"-u"});
    EXPECT_EQ(r.exitCode, 0);
    // The expected text is matched exactly as the program prints it, spelling included.
    EXPECT_TRUE(has(r.out, "Initail to write log error, error code = -1\nend Program now.\n"))
        << r.out;
    EXPECT_EQ(hostMessages("NotifyCMUpdateResult").size(), 1u);
    // The run went on to its end.
    EXPECT_EQ(readFile(VNLX_UPDATE_PROGRESS_FILE), "1234567890");
    EXPECT_EQ(lines("/run/vnlx-standins/setqkdefaultext/runs").size(), 1u);
    EXPECT_EQ(hostMessages("ReleaseSettings").size(), 1u);
    EXPECT_EQ(scanAppMessages(), std::vector<uint32_t>{IPC_MSG_UPDATE});
}

TEST_F(UpdateCommandTest, EngineVersionsAreNotCut)
{
    // Both versions share "8.912"; the summary must keep it whole on each side.
    setConfig({{"EngineVersion", "8.912-1002"}});
    writeFile(kSource + "/server.ini", "engine 0x48000089 8.912-1003 libmirex.ver\n");
    writeFile(kSource + "/libmirex.ver", "8.912.0.1003\n");
    // The argument asks for the engine only, so the summary names the engine alone.
    Outcome r = vnlxmain({"-u", "file://" + kSource + "|UPDATE_ENGINE"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(JotwtrStandIn::calls("AddAttribMBStr\tREASON_CODE_DESCRIPTION"),
              std::vector<std::string>{
                  "AddAttribMBStr\tREASON_CODE_DESCRIPTION\tEngine 8.912.1002 to 8.912.1003"});
    std::vector<std::string> release = hostMessages("ReleaseSettings");
    ASSERT_EQ(release.size(), 1u);
    EXPECT_TRUE(has(release[0], "ID=\"EngineLastUpdateTime\"")) << release[0];
}

TEST_F(UpdateCommandTest, SourceOfTheArgumentSetsTheOptionBits)
{
    // The server check (0x80000) and https (0x400000) follow the source the
    // run uses, not the configured one.
    const struct {
        const char *configured;
        const char *given;
        bool https;
    } cases[] = {
        {"http://updates.invalid/a", "https://updates.invalid/b", true},
        {"https://updates.invalid/a", "http://updates.invalid/b", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        restart();
        // SrvAuth 1 is added to SOURCEINFO, and the configured source always has the opposite
        // scheme from the one given.
        setConfig({}, c.configured, "    <P Name=\"SrvAuth\" Value=\"1\"/>\n");
        Outcome r = vnlxmain({"-u", std::string(c.given) + "|UPDATE_PATTERN"});
        EXPECT_EQ(r.exitCode, 0);
        std::vector<std::string> calls = libraryCalls("QkuUpdateEx");
        ASSERT_FALSE(calls.empty());
        const size_t at = calls[0].find(" option=");
        ASSERT_NE(at, std::string::npos) << calls[0];
        // The value after " option=", which is 8 characters long, is read as hexadecimal.
        const unsigned long option = strtoul(calls[0].c_str() + at + 8, nullptr, 16);
        EXPECT_EQ((option & 0x80000) != 0, c.https) << calls[0];
        EXPECT_EQ((option & 0x400000) != 0, c.https) << calls[0];
    }
}

TEST_F(UpdateCommandTest, RetryIntervalDoesNotWrap)
{
    // 2147483647 minutes are far more seconds than a wait can hold: the
    // longest wait it can, never a short one.
    setConfig({{"UpdateRetryNum", "1"}, {"UpdateRetryInterval", "2147483647"}});
    // UpdateRetryNum 1 with two failures gives exactly one wait.
    forceResults({"28", "28"});
    Outcome r = vnlxmain({"-p"});
    EXPECT_EQ(r.exitCode, 0);
    // 2147483647 minutes are 128849018820 seconds, more than 4294967295, the largest 32-bit
    // unsigned value, which is the wait expected.
    EXPECT_EQ(countWaits(4294967295u), 1);
}

// The marker of a refused web-console update is made only as a regular
// file: a link in its place is followed neither to create the file it names
// nor to touch one that exists.
TEST(DuplicateUpdateMarker, MadeOnlyAsARegularFile)
{
    // A plain test with no fixture: it calls TouchDuplicateUpdateMarker in this process, so it
    // makes its own log object and work directory.
    g_dbglog = new CDbgLog("vnlx_test", 0, LOG_LOCAL3);
    // A fixed umask makes the 0644 check independent of the caller's umask; the old one is put
    // back at the end.
    const mode_t old = umask(022);
    const std::string marker = VNLX_DUPLICATE_UPDATE_FILE;
    const std::string chosen = kWork + "/chosen";
    const std::string kept = kWork + "/kept";
    fs::create_directories(kWork);
    struct stat st;

    fs::remove(marker);
    // With nothing in place, a regular file with mode 0644 must appear.
    TouchDuplicateUpdateMarker(true);
    ASSERT_EQ(lstat(marker.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    fs::remove(marker);
    // A link to a missing path: the file it names must not be created.
    fs::create_symlink(chosen, marker);
    TouchDuplicateUpdateMarker(true);
    EXPECT_FALSE(fs::exists(chosen));

    writeFile(kept, "");
    // The target's times are set to 1000000000 seconds, so any write or touch through the link
    // would change the mtime checked below.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, kept.c_str(), past, 0), 0);
    fs::remove(marker);
    fs::create_symlink(kept, marker);
    TouchDuplicateUpdateMarker(true);
    ASSERT_EQ(stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // The link itself must still be in place afterwards.
    EXPECT_TRUE(fs::is_symlink(marker));

    // Removes everything the test made and restores the umask and the global log.
    fs::remove(marker);
    fs::remove(chosen);
    fs::remove(kept);
    umask(old);
    delete g_dbglog;
    g_dbglog = nullptr;
}

} // namespace
