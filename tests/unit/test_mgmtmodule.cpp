// The management-agent command module in a host process: this test program
// is the host (the stand-in of platform/mgmthost) and carries the module's
// code, inner functions included. Records are compared line by line as the
// stand-in describes them ("<id> <type> <value>").
#include "common/dbglog.h"
#include "common/paths.h"
#include "mgmtmodule/logrecords.h"
#include "mgmtmodule/module.h"
#include "platform/mgmthost/mgmthost.h"
#include "support/config_texts.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Tests the management-agent command module by calling its entry points (Mod_Main, Cmd_Handler)
// and inner helpers in-process, against a recording host whose state is reset before each test. A
// command is built as a host message from In items, run through Cmd_Handler, and every record the
// module sends is rendered as "<id> <type> <value>" lines, with a well-formed time masked, then
// compared with the expected lines. The global environment attaches the module once, with the
// install root as working directory, so the Product.ini facts feed every record; the fixture
// rewrites Product.ini and removes OPS.ini before each test. Waiting is not real: the host records
// each sleep, and its schedule changes tracking slots or the abort flag once the recorded sleeps
// reach an entry's time.
typedef std::vector<std::string> Lines;

// Both paths lie under the install root, which the environment makes the working directory; the
// attached product facts must report exactly these two paths.
const char PRODUCT_INI_PATH[] = VNLX_ROOT_DIR "/Product.ini";
const char OPS_INI_PATH[] = VNLX_ROOT_DIR "/OPS.ini";

// The product facts read at attach. Port 70000 does not fit in 16 bits, so the registration record
// carries 70000 - 65536 = 4464, and TimeZone -540 reappears as items 2002 and 2040.
const char PRODUCT_INI[] =
    "[Product_Info]\n"
    "ProductVersion=3.0\n"
    "MenuVersion=3.0.1\n"
    "ProductBuildNumber=1234\n"
    "ServicePack=SP1\n"
    "Hotfix=HF2\n"
    "ProductLanguageCode=1\n"
    "ProductID=40\n"
    "Client_Num=5\n"
    "ComputerName=h\xc3\xa4st\n"
    "DisplayName=Varnell Linux\n"
    "FolderPath=/srv\n"
    "Status=1\n"
    "IconName=vnlx.ico\n"
    "EntityType=2\n"
    "ProtocolName=https\n"
    "Port=70000\n"
    "VirtualPath=/vp\n"
    "FQDN=host.example\n"
    "DomainName=example\n"
    "TimeZone=-540\n"
    "TimeSaving=0\n"
    "OSName=Linux\n"
    "OSVersion=6.1\n"
    "OSLanguage=1033\n"
    "OSCountryCode=1\n"
    "CpuType=64\n"
    "ConfigURL=https://cm/config\n"
    "UrlAuthID=user\n"
    "UrlAuthPasswd=pw\n"
    "PrivateAttribute=258\n"
    "[pattern_info]\n"
    "Name=4\n"
    "Version=4.557.00\n"
    "LastUpdateTime=2007-03-05 09:04:01\n"
    "[engine_info]\n"
    "Name=131072\n"
    "Version=8.9.1001\n"
    "LastUpdateTime=2007-03-04 10:00:00\n";

// Truncates any existing file. The temporary stream is flushed and closed at the end of the
// statement, so the file is complete on return; a path that cannot be opened writes nothing and
// reports nothing.
void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Checks existence only, not whether the file can be read or written.
bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The host process as the agent host starts it: configuration file in
// place, its logger, its working directory the install root, the module
// attached once (its product facts are never freed).
class HostEnvironment : public ::testing::Environment {
public:
    // The order matters: the zone is set before any time is converted, the logger exists before
    // attach logs, the working directory is set before attach derives its file paths from it, and
    // the host holds the tracking array before any command runs.
    void SetUp() override
    {
        // Nine hours ahead of UTC, so an issue time of 09:04:01 local becomes 00:04:01 UTC in the
        // conversion test.
        setenv("TZ", "JST-9", 1);
        tzset();
        writeFile(VNLX_CONFIG_FILE, configFile("5"));
        g_dbglog = new CDbgLog("entity", 0, LOG_LOCAL3);
        ASSERT_EQ(0, chdir(VNLX_ROOT_DIR));
        writeFile(PRODUCT_INI_PATH, PRODUCT_INI);
        // The host writes scheduled states straight into the module's own slot array; this is how
        // tests complete or fail a tracked command while it polls.
        mgmtHost().trackStates = cmd_track_states;
        // Attaching once means g_ProductInfo lives for the whole program; tests that swap it out
        // must put the attached one back.
        ASSERT_EQ(0, Mod_Main(Module_Attach, nullptr));
    }
    void TearDown() override
    {
        // Runs after every test, so no module code that logs may run after this point.
        delete g_dbglog;
        g_dbglog = nullptr;
    }
};

::testing::Environment *const s_host =
    ::testing::AddGlobalTestEnvironment(new HostEnvironment);

// ---- building commands ------------------------------------------------------

struct In {
    // The kind selects the push call in message(); W, I16 and U16 use the typed host calls, while
    // Raw pushes bytes under any type code.
    enum Kind { W, I16, U16, Group, Raw } kind;
    unsigned id;
    std::wstring text;
    long value;
    std::string raw;
    unsigned type = Type_Byte;   // of a Raw item
    bool null = false;           // a Raw item without a value
};

// Aggregate order is kind, id, text, value, raw; type and null keep their defaults, so a plain Raw
// item is a Byte item with a value.
In W(unsigned id, const std::wstring &text) { return {In::W, id, text, 0, ""}; }
In I16(unsigned id, long v) { return {In::I16, id, L"", v, ""}; }
In U16(unsigned id, long v) { return {In::U16, id, L"", v, ""}; }
// A one-byte zero item under the group ID; a first one opens the group, the next one closes it, as
// blockingItems() arranges.
In Group51() { return {In::Group, ITEM_VNLX_GROUP, L"", 0, ""}; }
In Raw(unsigned id, const std::string &bytes) { return {In::Raw, id, L"", 0, bytes}; }
// An item of any type code with the bytes given, or with no value at all.
In Typed(unsigned id, unsigned type, const std::string &bytes, bool null = false)
{
    In i = Raw(id, bytes);
    // The type code is only read for Raw items, so Typed() is the way to send a wrong or unusual
    // type for an ID.
    i.type = type;
    i.null = null;
    return i;
}

// The host's message of a command. Item 51 comes as an item of its own.
void *message(const std::vector<In> &items)
{
    // Every handle made here must reach En_Msg_CloseHandle, or the fixture's TearDown fails on the
    // open-handle count.
    void *h = mgmtHostNewMessage();
    for (const In &i : items) {
        switch (i.kind) {
        case In::W: En_Msg_Push_WString(h, i.id, i.text.c_str()); break;
        // The value is truncated to short, so ids(-5) sends -5 and a value above 32767 wraps.
        case In::I16: En_Msg_Push_Int16(h, i.id, (short)i.value); break;
        case In::U16: En_Msg_Push_UInt16(h, i.id, (unsigned short)i.value); break;
        case In::Group: {
            // The group marker's value is one zero byte; only its ID matters to the reader.
            unsigned char none = 0;
            En_Msg_Push_Byte(h, i.id, &none, 1);
            break;
        }
        case In::Raw:
            // A null item passes no pointer but still reports the size of raw, which is zero for
            // the null cases built here.
            En_Msg_Push_Blob(h, i.id, i.type, i.null ? nullptr : i.raw.data(),
                             (unsigned)i.raw.size());
            break;
        }
    }
    return h;
}

// Runs one command through the module's entry, as the host does.
int run(unsigned code, const std::vector<In> &items)
{
    void *h = message(items);
    // The third argument is unused by these commands; the return is the handler's result, not the
    // status in the record.
    int r = Cmd_Handler(code, h, nullptr);
    // Closed whatever the handler returned, so the open-handle check in TearDown holds even for
    // failed commands.
    En_Msg_CloseHandle(h);
    return r;
}

std::vector<In> ids(long delay)
{
    // The delay sits at index 2, which the 16-bit tests overwrite with an item of another type.
    return {W(1001, L"guid-1"), W(12, L"track-12"), I16(1002, delay), W(1005, L"cmd-1005")};
}

// The result record as the module must send it; its time line is checked
// for its form and then compared as "<time>".
Lines resultRecord(int code, unsigned logCode, const std::string &message, int status)
{
    // Twenty-one lines; index 10 is the message (2064), 13 the status (2066), 14 and 15 the
    // computer name and product version, which other tests pick out by index. Product ID 40, the
    // name, version 3.0 and zone -540 come from PRODUCT_INI.
    return {"11 UInt16 1503",
            "1001 WString guid-1",
            "2021 Int16 40",
            "2055 WString track-12",
            "2058 Int16 1",
            "2059 Int16 10",
            "2001 WString <time>",
            "2061 WString (null)",
            "2062 Int16 0",
            "2063 UInt32 " + std::to_string(logCode),
            "2064 WString " + message,
            "1005 WString cmd-1005",
            "2065 Int16 " + std::to_string(code),
            "2066 Int16 " + std::to_string(status),
            "2008 WString h\xc3\xa4st",
            "2014 WString 3.0",
            "2056 Int16 8",
            "2057 UInt32 0",
            "2002 Int16 -540",
            "2060 Int16 0",
            "2067 Byte 0"};
}

// "YYYY-MM-DD hh:mm:ss"
bool isTimeText(const std::string &t)
{
    // Each 'd' must be a digit and every other character must match exactly, so "2007-03-05
    // 09:04:01" passes and "now" does not.
    const std::string form = "dddd-dd-dd dd:dd:dd";
    // A length mismatch is rejected first, so the loop below never indexes past either string.
    if (t.size() != form.size())
        return false;
    for (size_t i = 0; i < t.size(); i++)
        if (form[i] == 'd' ? !isdigit((unsigned char)t[i]) : t[i] != form[i])
            return false;
    return true;
}

Lines masked(Lines lines)
{
    // Only item 2001 is masked, and only when its value has the time form, so a malformed time
    // still fails the comparison.
    const std::string prefix = "2001 WString ";
    for (std::string &l : lines)
        if (l.compare(0, prefix.size(), prefix) == 0 && isTimeText(l.substr(prefix.size())))
            l = prefix + "<time>";
    return lines;
}

// Renders the record's items through the host's describer before masking.
Lines masked(const SentRecord &record)
{
    return masked(mgmtHostDescribe(record.items));
}

Lines fileLines(const std::string &path)
{
    Lines lines;
    std::ifstream in(path);
    std::string line;
    // Reads to end of file; a missing file gives no lines.
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// A match needs the exact priority and the text anywhere in the message; the default LOG_DEBUG
// means error lines must be asked for with LOG_ERR.
bool logged(const std::string &text, int priority = LOG_DEBUG)
{
    for (const SyslogEvent &e : SyslogCapture::messages())
        if (e.priority == priority && e.text.find(text) != std::string::npos)
            return true;
    return false;
}

bool called(const std::string &call)
{
    // The whole call string must match, arguments included.
    for (const std::string &c : mgmtHost().calls)
        if (c == call)
            return true;
    return false;
}

int countSleeps(unsigned long ms)
{
    int n = 0;
    // Adds one for each sleep of exactly ms milliseconds; other lengths are ignored.
    for (unsigned long s : mgmtHost().sleeps)
        n += s == ms;
    return n;
}

class Module : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Clears records, calls, sleeps, schedule and failure settings, so each test starts from a
        // host that succeeds.
        mgmtHostReset();
        // Every slot back to 0, so a slot left running by one test cannot make the next command a
        // duplicate.
        memset(cmd_track_states, 0, sizeof cmd_track_states);
        unlink(OPS_INI_PATH);
        // Rewritten because tests may change it, and OPS.ini is removed so blocking starts from no
        // file.
        writeFile(PRODUCT_INI_PATH, PRODUCT_INI);
        // Clears captured syslog lines, so logged() only sees this test's output.
        SyslogCapture::clear();
    }
    // Every message handle opened during the test must have been closed.
    void TearDown() override { EXPECT_EQ(0, mgmtHost().openHandles); }

    // The one record sent, after the command.
    Lines onlyRecord()
    {
        // Exactly one record, which for result records has both send arguments 0; the
        // configuration reply is the one record sent with other values.
        EXPECT_EQ(1u, mgmtHost().sent.size());
        // Returns no lines instead of reading an empty list, so the later comparison fails
        // cleanly.
        if (mgmtHost().sent.empty())
            return {};
        EXPECT_EQ(0, mgmtHost().sent.back().a);
        EXPECT_EQ(0, mgmtHost().sent.back().b);
        return masked(mgmtHost().sent.back());
    }
};

// ---- entry and life cycle -----------------------------------------------------

TEST_F(Module, AttachedProductFacts)
{
    ASSERT_NE(nullptr, g_ProductInfo);
    // The paths come from the working directory at attach, which the environment set to the
    // install root.
    EXPECT_STREQ(PRODUCT_INI_PATH, g_ProductInfo->getProductConfigFileName());
    EXPECT_STREQ(OPS_INI_PATH, g_ProductInfo->getOPSConfigFileName());
    EXPECT_STREQ("3.0", g_ProductInfo->getProductVersion());
    EXPECT_STREQ("h\xc3\xa4st", g_ProductInfo->getComputerName());
    // The build number is kept as text, while the product ID and client count are numbers read
    // from the same section.
    EXPECT_STREQ("1234", g_ProductInfo->ProductBuildNumber);
    EXPECT_EQ(40, g_ProductInfo->getProductID());
    EXPECT_EQ(5, g_ProductInfo->Client_Num);
}

// A working directory that is gone gives no paths at all, so the OPS
// commands fail instead of acting on "/OPS.ini".
TEST_F(Module, ProductFactsWithoutAWorkingDirectory)
{
    const char gone[] = "/run/mgmt-cwd-gone";
    // Entering a directory and then removing it leaves a working directory that getcwd() cannot
    // report.
    ASSERT_EQ(0, mkdir(gone, 0700));
    ASSERT_EQ(0, chdir(gone));
    ASSERT_EQ(0, rmdir(gone));
    CProductInfo *facts = new CProductInfo;
    // A fresh facts object reads with no working directory; 0 is its result here while the error
    // is logged.
    EXPECT_EQ(0, facts->getProductInfo());
    // Back to the root before the assertions, so a failed assertion cannot leave later tests in a
    // removed directory.
    ASSERT_EQ(0, chdir(VNLX_ROOT_DIR));
    EXPECT_STREQ("", facts->getProductConfigFileName());
    EXPECT_STREQ("", facts->getOPSConfigFileName());
    EXPECT_TRUE(logged("CProductInfo::getProductInfo: Error: getcwd() failed", LOG_ERR));
    delete facts;
}

// Commands before any attach, or in a host without a logger, run with empty
// product facts instead of crashing the host.
TEST_F(Module, NoAttachAndNoLogger)
{
    CProductInfo *attached = g_ProductInfo;
    g_ProductInfo = nullptr;
    EXPECT_EQ(0, Mod_Main(Module_Init, nullptr));
    // With no facts the product ID given to the host is 0 and no computer name call is made.
    EXPECT_TRUE(called("En_Action_Info(1009) 0"));
    // Completes slot 2 after the first 2000 ms poll, so the command still succeeds with status
    // 110.
    mgmtHost().schedule.push_back({2000, 2, CTS_Success});
    EXPECT_EQ(0, run(1005, ids(0)));
    Lines record = onlyRecord();
    ASSERT_EQ(21u, record.size());
    // Item 2021 carries the product ID, 0 without facts.
    EXPECT_EQ("2021 Int16 0", record[2]);
    EXPECT_EQ("2066 Int16 110", record[13]);
    EXPECT_EQ("2008 WString ", record[14]);
    EXPECT_EQ("2014 WString ", record[15]);
    mgmtHost().sent.clear();
    std::vector<In> items = ids(0);
    items.push_back(W(1008, L"OPP-1"));
    // Start of outbreak prevention needs the OPS path, which is empty without facts, so it fails
    // with 990.
    EXPECT_EQ(0, run(2111, items));
    EXPECT_EQ("2066 Int16 990", onlyRecord()[13]);
    // Checked at the file system root because an empty directory part would turn the path into
    // "/OPS.ini".
    EXPECT_FALSE(exists("/OPS.ini"));
    void *h = mgmtHostNewMessage();
    // Registration still returns 3001 and only logs the missing facts.
    EXPECT_EQ(3001, Cmd_Handler(2001, h, nullptr));
    En_Msg_CloseHandle(h);
    EXPECT_TRUE(logged("Error: no product facts, the module is not attached", LOG_ERR));
    g_ProductInfo = attached;

    CDbgLog *logger = g_dbglog;
    // A null logger must be tolerated by the command path and by the unsupported-status branch.
    g_dbglog = nullptr;
    mgmtHost().sent.clear();
    EXPECT_EQ(0, run(2113, ids(0)));
    EXPECT_EQ(0, Mod_Main(7, nullptr));
    g_dbglog = logger;
    // The stop command still sent its result record with no logger.
    EXPECT_EQ(1u, mgmtHost().sent.size());
}

TEST_F(Module, LifeCycleFromInitToDetach)
{
    EXPECT_EQ(0, Mod_Main(Module_Init, nullptr));
    // Module_Init hands the host the product ID, then the computer name widened to wide text.
    EXPECT_TRUE(called("En_Action_Info(1009) 40"));
    EXPECT_TRUE(called("En_Action_Info(1010) h\xc3\xa4st"));
    EXPECT_TRUE(logged("Mod_Main: Module_Init DONE"));

    // Active until the host sets its abort flag, five seconds later.
    mgmtHost().schedule.push_back({5000, -1, 0});
    EXPECT_EQ(0, Mod_Main(Module_Active, nullptr));
    EXPECT_EQ(1, g_module_active);
    // Five one-second pauses: the flag falls due at 5000 ms, after the fifth 1000 ms sleep.
    EXPECT_EQ((std::vector<unsigned long>{1000, 1000, 1000, 1000, 1000}), mgmtHost().sleeps);
    // The last thing Module_Active does is query action 1008, after the loop ends.
    EXPECT_EQ("En_Action_Info(1008)", mgmtHost().calls.back());
    EXPECT_TRUE(logged("Mod_Main: Module_Active DONE"));

    EXPECT_EQ(0, Mod_Main(Module_DeInit, nullptr));
    // DeInit clears the active flag that Module_Active set.
    EXPECT_EQ(0, g_module_active);
    EXPECT_EQ(0, Mod_Main(Module_Detach, nullptr));
    EXPECT_TRUE(logged("Mod_Main: Module_Detach"));
    EXPECT_EQ(0, Mod_Main(7, nullptr));
    EXPECT_TRUE(logged("Mod_Main: Not support Status 7."));
    EXPECT_TRUE(logged("Mod_Main: SysLocale = C.UTF-8"));

    // A computer name that does not widen is not handed to the host.
    mgmtHost().calls.clear();
    char name[PRODUCT_TEXT_SIZE];
    // The original name is saved so it can be restored even though the module keeps the facts for
    // the whole program.
    memcpy(name, g_ProductInfo->ComputerName, sizeof name);
    // 0xff is not valid UTF-8 under the C.UTF-8 locale, so widening fails and the name call is
    // skipped.
    strcpy(g_ProductInfo->ComputerName, "h\xff");
    EXPECT_EQ(0, Mod_Main(Module_Init, nullptr));
    memcpy(g_ProductInfo->ComputerName, name, sizeof name);
    // Only the product ID call remains; the name call is left out, not sent empty.
    EXPECT_EQ((Lines{"En_Action_Info(1009) 40"}), mgmtHost().calls);
    EXPECT_TRUE(logged("Mod_Main: Error: computer name not converted", LOG_ERR));
}

// The host's module mode: the installed module loaded by path and bound to
// the host program's names, commands taken from a fixture.
TEST_F(Module, HostProgramRunsAFixtureThroughTheInstalledModule)
{
    const std::string fixture = "/run/mgmthost-fixture";
    // The fixture completes slot 2 with state 2 at 13000 ms, runs a real-time scan with a 3 s
    // delay and a log-off, then keeps the module active until 16000 ms.
    writeFile(fixture, "complete 2 2 13000\n"
                       "command 1005\n"
                       "item 1001 W guid-1\n"
                       "item 12 W track-12\n"
                       "item 1002 I16 3\n"
                       "item 1005 W cmd-1005\n"
                       "end\n"
                       "command 2002\n"
                       "end\n"
                       "active 16000\n");
    // The host program runs in a child so its module load and its exit code do not touch this
    // process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const char *argv[] = {MGMTHOST_PROGRAM, VNLX_MGMT_MODULE, fixture.c_str(), nullptr};
        execv(argv[0], (char **)argv);
        // Reached only if execv fails; 127 then fails the exit-status assertion below.
        _exit(127);
    }
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(0, WEXITSTATUS(status));

    // The records file lists each command's result, then each sent record's two send arguments and
    // lines.
    Lines expected = {"command 1005 result 0", "sent 0 0"};
    Lines record = resultRecord(1005, 0x400000e,
                                "The entity has successfully received the command: Enable "
                                "real-time scan.",
                                110);
    expected.insert(expected.end(), record.begin(), record.end());
    // The log-off gives 3001 and its message carries an empty GUID, since no registration came
    // before it.
    Lines rest = {"", "command 2002 result 3001", "message", "1001 WString ", ""};
    expected.insert(expected.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, masked(fileLines(MGMTHOST_RECORDS_DIR "/records")));
    // 3000 is the delay; five 2000 ms polls reach the 13000 ms completion; three 1000 ms active
    // pauses reach 16000 ms.
    EXPECT_EQ((Lines{"3000", "2000", "2000", "2000", "2000", "2000", "1000", "1000", "1000"}),
              fileLines(MGMTHOST_RECORDS_DIR "/sleeps"));
    Lines calls = fileLines(MGMTHOST_RECORDS_DIR "/calls");
    EXPECT_EQ((Lines{"En_Action_Info(1009) 40", "En_Action_Info(1010) h\xc3\xa4st",
                     "ServiceManager::enableRealtimeScan()", "En_Action_Info(1008)"}),
              calls);
}

// ---- dispatch ----------------------------------------------------------------

TEST_F(Module, DispatchByCommandCode)
{
    struct Case {
        unsigned code;
        int result;
        const char *line;   // the handler's own log line
    };
    // Commands 2001, 2002, 2003 and 2006 return 3001 to the host; every other code, known or
    // unknown, returns 0.
    const Case cases[] = {
        {1103, 0, "CommandProcessorEx::OnDeployAVEngine: IN"},
        {1101, 0, "CommandProcessorEx::OnDeployAVPattern: IN"},
        {1005, 0, "CommandProcessorEx::OnStartRealtimeScan: IN"},
        {1007, 0, "CommandProcessorEx::OnStopRealtimeScan: IN"},
        {1001, 0, "CommandProcessorEx::OnStartScanNow: IN"},
        {1003, 0, "CommandProcessorEx::OnStopScanNow: IN"},
        {1009, 0, "CommandProcessorEx::OnStartBlockingNow: IN"},
        {2111, 0, "CommandProcessorEx::OnStartRedAlert: IN"},
        {2113, 0, "CommandProcessorEx::OnStopRedAlert: IN"},
        {2105, 0, "CommandProcessorEx::OnGetData: IN"},
        {2107, 0, "CommandProcessorEx::OnSetData: IN"},
        {2001, 3001, "CommandProcessorEx::OnRegisterRequest: Initial Register!!!!!!!!!!!!!!!!!!!!!!!!!!"},
        {2002, 3001, "CommandProcessorEx::OnLogoff: Logoff"},
        {2003, 3001, "CommandProcessorEx::OnUnregiser: Unregister"},
        {2006, 3001, "CommandProcessorEx::OnChangeServer: IN"},
        {4001, 0, nullptr},
        {4002, 0, nullptr},
        {4003, 0, nullptr},
        {4711, 0, "CommandProcessorEx::OnDefaultAction: DefaultAction"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        // Cleared per case so each log check sees only this code's lines.
        SyslogCapture::clear();
        // A null handle: the commands end at once, without a record.
        EXPECT_EQ(c.result, Cmd_Handler(c.code, nullptr, nullptr));
        // Every code, known or not, is logged by Cmd_Handler before dispatch.
        EXPECT_TRUE(logged("Cmd_Handler: cmd_id=(" + std::to_string(c.code) + ")"));
        if (c.line) {
            EXPECT_TRUE(logged(c.line));
        }
        std::string line = c.line ? c.line : "";
        // A handler that logs ": IN" must also log its ": OUT"; the last two characters are
        // replaced, so "...: IN" becomes "...: OUT".
        if (line.size() > 4 && line.compare(line.size() - 4, 4, ": IN") == 0) {
            EXPECT_TRUE(logged(line.substr(0, line.size() - 2) + "OUT"));
        }
    }
    EXPECT_TRUE(mgmtHost().sent.empty());
    EXPECT_TRUE(mgmtHost().sleeps.empty());
    // At least one of the codes above asks the host for a public key even with a null handle.
    EXPECT_TRUE(called("CMAgent::GetPublicKeySSO()"));
    // The host records this call whenever a message function is given a null handle; none may be.
    EXPECT_FALSE(called("message call with a null handle"));

    // The notices before and after logon push nothing.
    void *h = mgmtHostNewMessage();
    // Code 4002 succeeds and leaves the message untouched.
    EXPECT_EQ(0, Cmd_Handler(4002, h, nullptr));
    EXPECT_TRUE(mgmtHostMessage(h)->items.empty());
    En_Msg_CloseHandle(h);
}

// ---- command tracking ------------------------------------------------------------

TEST_F(Module, TrackingSlotsAndPolling)
{
    struct Case {
        const char *name;
        int id;
        int count;
        int initial;
        std::vector<ScheduledAction> schedule;
        int result;
        int polls;
        int slotAfter;
    };
    // Columns: slot, poll count, initial state, scheduled state changes, expected result, expected
    // 2000 ms polls, and slot value afterwards (-1 means not checked). A count of n allows n + 1
    // polls.
    const Case cases[] = {
        {"count 0 polls once", 2, 0, 1, {}, 2, 1, 0},
        {"count 3 polls four times", 2, 3, 1, {}, 2, 4, 0},
        {"already success", 0, 600, 2, {}, 0, 1, 0},
        {"success after 10 s", 1, 600, 1, {{10000, 1, 2}}, 0, 5, 0},
        {"failed after 4 s", 3, 45, 1, {{4000, 3, 3}}, 1, 2, 0},
        {"reset from outside", 4, 30, 1, {{2000, 4, 0}}, 4, 1, 0},
        {"unknown state", 4, 30, 7, {}, 4, 1, 0},
        {"slot 9", 9, 10, 0, {}, 4, 0, -1},
        {"negative slot", -1, 10, 0, {}, 4, 0, -1},
        {"negative count", 0, -1, 1, {}, 4, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mgmtHostReset();
        SyslogCapture::clear();
        // Out-of-range slots are not written, so the array is not indexed outside its bounds by
        // the test itself.
        if (c.id >= 0 && c.id < MAX_CMD)
            cmd_track_states[c.id] = c.initial;
        mgmtHost().schedule = c.schedule;
        EXPECT_EQ(c.result, CmdTrackPolling((CmdTrackID)c.id, c.count));
        EXPECT_EQ(c.polls, countSleeps(2000));
        // The count of 2000 ms sleeps must equal all sleeps, so the polling uses no other pause
        // length.
        EXPECT_EQ(c.polls, (int)mgmtHost().sleeps.size());
        if (c.slotAfter >= 0) {
            EXPECT_EQ(c.slotAfter, cmd_track_states[c.id]);
        }
        // Only a conflict found while polling is logged; the range refusals give 4 without that
        // line.
        if (c.result == 4 && c.polls > 0) {
            EXPECT_TRUE(logged("CmdTrackPolling: Error: Command Tracking[" + std::to_string(c.id) +
                                   "] state conflict",
                               LOG_ERR));
        }
    }
    // Slot 9 is one past the last, MAX_CMD being 9 as the log line below shows.
    EXPECT_EQ(-1, SetCmdTrackState((CmdTrackID)9, CTS_Running));
    EXPECT_EQ(-1, GetCmdTrackState((CmdTrackID)-1));
    EXPECT_EQ(0, SetCmdTrackState(CTI_StartScanNow, CTS_Failed));
    EXPECT_EQ(3, GetCmdTrackState(CTI_StartScanNow));
    // The log reports the state set and the one it replaced.
    EXPECT_TRUE(logged("SetCmdTrackState: MAX_CMD(9), cmdidx(4), state(3), prev(0)"));
    // Failed (3) is not a duplicate; only Running (2... set next) counts.
    EXPECT_FALSE(IsDupCmdTrack(CTI_StartScanNow));
    cmd_track_states[CTI_StartScanNow] = CTS_Running;
    // A running slot is what makes a second command of the same kind a duplicate.
    EXPECT_TRUE(IsDupCmdTrack(CTI_StartScanNow));
}

// A host read that keeps failing ends the collection; the command then
// runs on with the items it has.
TEST_F(Module, FailingItemReadEndsTheCollection)
{
    struct Case {
        unsigned code;
        int failure;
    };
    // -1 and -7 are host read errors; 1009 reads through the group reader, the others through the
    // plain one.
    for (const Case &c : {Case{2113, -1}, Case{2113, -7}, Case{1009, -1}}) {
        SCOPED_TRACE(c.code);
        // The fixture is reset by hand because the loop runs several commands in one test.
        SetUp();
        mgmtHost().popFailure = c.failure;
        EXPECT_EQ(0, run(c.code, ids(0)));
        // The first failed read stops the reading; it is not retried.
        EXPECT_EQ(1, mgmtHost().popCalls);
        // The command still completes and sends its one result record.
        EXPECT_EQ(1u, mgmtHost().sent.size());
        const char *fn = c.code == 1009 ? "Pro_PopGroupData" : "Pro_PopData";
        EXPECT_TRUE(logged(std::string(fn) + ": Error: En_Msg_Pop_Blob() ret=[" +
                               std::to_string(c.failure) + "]",
                           LOG_ERR));
    }
}

TEST_F(Module, FailedSendIsLoggedOnly)
{
    mgmtHost().sendResult = -5;
    // The send failure is returned to the caller as the host gave it.
    EXPECT_EQ(-5, CommandProcessor::SendTrackIDLog(L"g", 1, L"t", 1, 10, L"now", nullptr, 0, 1,
                                                   L"m", L"c", 1005, 110, L"h", L"v", 8, 0, 0, 0,
                                                   0));
    EXPECT_TRUE(logged("SendTrackIDLog: Error: En_Msg_Send() ret=[-5]", LOG_ERR));
    EXPECT_TRUE(logged("SendTrackIDLog: Out"));

    // No message from the host: nothing pushed or sent.
    mgmtHostReset();
    // The host fails the next message creation, so the builder has no message to push into.
    mgmtHost().createFailures = 1;
    EXPECT_NE(0, CommandProcessor::SendTrackIDLog(L"g", 1, L"t", 1, 10, L"now", nullptr, 0, 1,
                                                  L"m", L"c", 1005, 110, L"h", L"v", 8, 0, 0, 0,
                                                  0));
    // No push or send was attempted on the missing message.
    EXPECT_TRUE(mgmtHost().calls.empty());
    EXPECT_TRUE(mgmtHost().sent.empty());
    EXPECT_TRUE(logged("SendTrackIDLog: Error: En_Msg_CreateHandle() gave no message", LOG_ERR));
}

// ---- scanner and update commands ------------------------------------------------

const char DUPLICATE[] = "The requested command was not executed successfully: Duplicate command found.";

// One tracked command: its slot, its poll budget, the log code in item 2063, the host call it
// makes and its two messages.
struct TrackedCase {
    const char *name;
    unsigned code;
    int slot;
    int budget;
    unsigned logCode;
    const char *call;
    const char *success;
    const char *failure;
};

// Deployment slots 0 and 1 allow 600 polls, real-time scan slots 2 and 3 allow 45, and scan now
// slot 4 allows 30.
const TrackedCase TRACKED[] = {
    {"deploy engine", 1103, 0, 600, 0x4000001, "UpdateManager::update(http://au/src|UPDATE_ENGINE)",
     "The entity has successfully received the command: Deploy engine.",
     "The requested command was not executed successfully: Unable to deploy engine. Please view "
     "the Varnell system logs for detailed information."},
    {"deploy pattern", 1101, 1, 600, 0x4000001,
     "UpdateManager::update(http://au/src|UPDATE_PATTERN)",
     "The entity has successfully received the command: Deploy pattern files/cleanup templates.",
     "The requested command was not executed successfully: Unable to deploy pattern "
     "files/cleanup templates. Please view the Varnell system logs for detailed information."},
    {"enable real-time scan", 1005, 2, 45, 0x400000e, "ServiceManager::enableRealtimeScan()",
     "The entity has successfully received the command: Enable real-time scan.",
     "The requested command was not executed successfully: Unable to enable real-time scan."},
    {"disable real-time scan", 1007, 3, 45, 0x400000f, "ServiceManager::disableRealtimeScan()",
     "The entity has successfully received the command: Disable real-time scan.",
     "The requested command was not executed successfully: Unable to disable real-time scan."},
    {"start scan now", 1001, 4, 30, 0x4000003, "ServiceManager::startScanning()",
     "The entity has successfully received the command: Start Scan Now.",
     "The requested command was not executed successfully: Unable to start Scan Now. Please view "
     "the Varnell system logs for detailed information."},
};

// Item 1003 is the update source; the deployment commands put it into their update call, the
// others ignore it.
std::vector<In> trackedItems(long delay)
{
    std::vector<In> items = ids(delay);
    items.push_back(W(1003, L"http://au/src"));
    return items;
}

TEST_F(Module, TrackedCommandsSucceedWhenTheHostCompletesTheSlot)
{
    for (const TrackedCase &c : TRACKED) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The delay of 3 s, then the slot is completed 10 s into polling.
        mgmtHost().schedule.push_back({3000 + 10000, c.slot, CTS_Success});
        EXPECT_EQ(0, run(c.code, trackedItems(3)));
        EXPECT_EQ(resultRecord(c.code, c.logCode, c.success, 110), onlyRecord());
        EXPECT_TRUE(called(c.call));
        ASSERT_FALSE(mgmtHost().sleeps.empty());
        // The delay is taken as whole seconds times 1000 before any poll.
        EXPECT_EQ(3000u, mgmtHost().sleeps.front());
        EXPECT_EQ(5, countSleeps(2000));
        // The slot is reset to 0 after success, so the next command of the kind is no duplicate.
        EXPECT_EQ(0, cmd_track_states[c.slot]);
    }
    EXPECT_TRUE(logged("CommandProcessorEx::OnStartScanNow: StartScanNow"));
    EXPECT_TRUE(logged("CommandProcessorEx::OnStartScanNow: OUT"));
}

TEST_F(Module, TrackedCommandsFailOnTimeOutAndFailure)
{
    for (const TrackedCase &c : TRACKED) {
        SCOPED_TRACE(c.name);
        SetUp();
        // No schedule, so the slot stays running until the budget is spent.
        EXPECT_EQ(0, run(c.code, trackedItems(0)));
        EXPECT_EQ(resultRecord(c.code, c.logCode, c.failure, 990), onlyRecord());
        // A budget of n gives n + 1 polls, e.g. 601 for a deployment, before the failure record.
        EXPECT_EQ(c.budget + 1, countSleeps(2000));
        EXPECT_EQ(0, cmd_track_states[c.slot]);

        SetUp();
        // The failure at 2000 ms ends polling at the first poll.
        mgmtHost().schedule.push_back({2000, c.slot, CTS_Failed});
        EXPECT_EQ(0, run(c.code, trackedItems(0)));
        EXPECT_EQ(resultRecord(c.code, c.logCode, c.failure, 990), onlyRecord());
        EXPECT_EQ(1, countSleeps(2000));
    }
}

TEST_F(Module, DuplicateTrackedCommandLeavesTheRunningSlot)
{
    for (const TrackedCase &c : TRACKED) {
        SCOPED_TRACE(c.name);
        SetUp();
        // A slot left running makes the command a duplicate before its host call.
        cmd_track_states[c.slot] = CTS_Running;
        EXPECT_EQ(0, run(c.code, trackedItems(0)));
        EXPECT_EQ(resultRecord(c.code, c.logCode, DUPLICATE, 990), onlyRecord());
        EXPECT_FALSE(called(c.call));
        EXPECT_TRUE(mgmtHost().sleeps.empty());
        // The duplicate leaves the running slot as it was, since it belongs to the earlier
        // command.
        EXPECT_EQ(CTS_Running, cmd_track_states[c.slot]);
        EXPECT_TRUE(logged("Duplicate command track[" + std::to_string(c.slot) + "] exist"));
    }
    // A running update makes either deployment a duplicate.
    SetUp();
    // The host reports an update already in progress, which counts as a duplicate although slot 1
    // is free.
    mgmtHost().updateRunning = 1;
    EXPECT_EQ(0, run(1101, trackedItems(0)));
    EXPECT_EQ(resultRecord(1101, 0x4000001, DUPLICATE, 990), onlyRecord());
    EXPECT_EQ(0, cmd_track_states[1]);
}

// Two deployments arriving together on two host threads: the stand-in's
// update check holds the first until the second has come as far (or a
// second has passed), so both have made their duplicate test by then.
TEST_F(Module, ConcurrentDeploymentsStartOneUpdate)
{
    for (const TrackedCase &c : {TRACKED[0], TRACKED[1]}) {
        SCOPED_TRACE(c.name);
        SetUp();
        // The host's update check waits until two callers have reached it, so both commands pass
        // the duplicate test at about the same time.
        mgmtHost().checkUpdateGathers = 2;
        mgmtHost().schedule.push_back({2000, c.slot, CTS_Success});
        // Both threads share the host and the module's slots; the lambdas capture c by reference,
        // which outlives both joins.
        std::thread first([&] { run(c.code, trackedItems(0)); });
        std::thread second([&] { run(c.code, trackedItems(0)); });
        first.join();
        second.join();
        // Only one of the two starts the update.
        EXPECT_EQ(1, std::count(mgmtHost().calls.begin(), mgmtHost().calls.end(), c.call));
        Lines messages;
        for (const SentRecord &r : mgmtHost().sent)
            messages.push_back(masked(r)[10]);
        std::sort(messages.begin(), messages.end());
        EXPECT_EQ((Lines{"2064 WString " + std::string(c.success),
                         "2064 WString " + std::string(DUPLICATE)}),
                  messages);
        // The winner's success resets the slot, and the duplicate must not have changed it.
        EXPECT_EQ(0, cmd_track_states[c.slot]);
    }
}

TEST_F(Module, RealtimeScanRefusedByTheHostIsNotPolled)
{
    // The host refuses the enable call, so the command fails at once without entering the polling
    // loop.
    mgmtHost().realtimeResult = false;
    EXPECT_EQ(0, run(1005, ids(0)));
    EXPECT_EQ(resultRecord(1005, 0x400000e, TRACKED[2].failure, 990), onlyRecord());
    EXPECT_TRUE(mgmtHost().sleeps.empty());
    EXPECT_EQ(0, cmd_track_states[2]);
    EXPECT_TRUE(logged("CommandProcessorEx::OnStartRealtimeScan: invoke service->enableRealtimeScan()"));
}

TEST_F(Module, DeployRefusesAMissingOrSplittingUpdateSource)
{
    // The first case has no update source at all.
    std::vector<std::vector<In>> bad = {ids(0)};
    // A separator or a control character would change what the update
    // argument says.
    for (const wchar_t *source : {L"", L"http://au/src|UPDATE_PRODUCT", L"http://au/src\nUPDATE_PRODUCT",
                                  L"http://au/\rsrc", L"\x01http://au/src", L"http://au/src\x1f",
                                  L"http://au/\tsrc", L"http://au/src\x7f"}) {
        // Each source below is added to a fresh copy of the base items.
        bad.push_back(ids(0));
        bad.back().push_back(W(1003, source));
    }
    for (const std::vector<In> &items : bad) {
        SetUp();
        EXPECT_EQ(0, run(1103, items));
        EXPECT_EQ(resultRecord(1103, 0x4000001, TRACKED[0].failure, 990), onlyRecord());
        // No update call may be made, whatever argument it would have had.
        for (const std::string &call : mgmtHost().calls)
            EXPECT_EQ(std::string::npos, call.find("UpdateManager::update"));
        EXPECT_EQ(0, cmd_track_states[0]);
    }
}

TEST_F(Module, NegativeDelayWaitsNothing)
{
    mgmtHost().schedule.push_back({2000, 4, CTS_Success});
    // A delay of -5 is no delay, so only the first 2000 ms poll is seen before the slot completes.
    EXPECT_EQ(0, run(1001, ids(-5)));
    EXPECT_EQ((std::vector<unsigned long>{2000}), mgmtHost().sleeps);
}

TEST_F(Module, StopScanNowWaitsForTheManualScanToEnd)
{
    const char success[] = "The entity has successfully received the command: Stop Scan Now.";
    const char failure[] = "The requested command was not executed successfully: Unable to stop "
                           "Scan Now. Please view the Varnell system logs for detailed information.";
    // Ends between the third and fourth check: 16 seconds.
    mgmtHost().manualScanChecksRunning = 3;
    EXPECT_EQ(0, run(1003, ids(0)));
    EXPECT_EQ(resultRecord(1003, 0x4000004, success, 110), onlyRecord());
    EXPECT_EQ(4, countSleeps(4000));
    EXPECT_TRUE(called("ServiceManager::stopScanning()"));
    EXPECT_TRUE(called("ServiceManager::checkProcess(vnlx_manual_scan)"));
    // The log reports the retry count left and the chosen status.
    EXPECT_TRUE(logged("retval(0), retry(27), n16CmdStatusCode(110)"));

    SetUp();
    // The scan never ends, so all 31 pauses of 4000 ms are used and the command fails with 990.
    mgmtHost().manualScanChecksRunning = 1000;
    EXPECT_EQ(0, run(1003, ids(0)));
    EXPECT_EQ(resultRecord(1003, 0x4000004, failure, 990), onlyRecord());
    EXPECT_EQ(31, countSleeps(4000));
    EXPECT_TRUE(logged("retval(1), retry(-1), n16CmdStatusCode(990)"));
}

// ---- outbreak prevention ------------------------------------------------------------

const char BLOCK_OK[] = "The entity has successfully received the command: Enable file blocking.";
// The failure message shared by the file-blocking failure cases.
const char BLOCK_FAIL[] = "The requested command was not executed successfully: Unable to enable file blocking.";

// Items 1092 outside the group and 1008 inside it are decoys: group IDs count only between the two
// group markers, and plain IDs only outside them.
std::vector<In> blockingItems(bool withDuration, bool withFileNames)
{
    std::vector<In> items = ids(0);
    // The only 1008 outside the group, so it becomes RedAlertID.
    items.push_back(W(1008, L"OPP-7"));
    items.push_back(W(1047, L"worm"));
    items.push_back(W(1048, L"2007-03-05 09:04:01"));
    // Item 1049 is the longest policy duration, written as a key only when given.
    if (withDuration)
        items.push_back(U16(1049, 48));
    items.push_back(W(1092, L"ignored outside the group"));
    items.push_back(Group51());
    items.push_back(W(1092, L"1"));
    if (withFileNames)
        items.push_back(W(1093, L"*.exe;*.d\u00e4t"));
    items.push_back(W(1008, L"ignored inside the group"));
    items.push_back(Group51());
    return items;
}

TEST_F(Module, FileBlockingWritesTheOpsFile)
{
    EXPECT_EQ(0, run(1009, blockingItems(true, true)));
    // Result record for a successful block; log code 4 and status 110.
    EXPECT_EQ(resultRecord(1009, 4, BLOCK_OK, 110), onlyRecord());
    EXPECT_TRUE(logged("CommandProcessorEx::OnStartBlockingNow: OPS config file does not exist. "
                       "Not in RedAlert mode !!!",
                       LOG_WARNING));
    // Keys are written in this order under a new [OPS] section; the decoy values appear nowhere.
    EXPECT_EQ("[OPS]\nRedAlertID=OPP-7\nRedAlertDescription=worm\nIssueTime=2007-03-05 09:04:01\n"
              "MaxOutbreakPreventionPolicyDuration=48\nDenyWrite=1\n"
              "DenyWriteFileNames=*.exe;*.d\xc3\xa4t\n",
              readFile(OPS_INI_PATH));
    EXPECT_TRUE(called(std::string("OPSManager::StartBlockingNow(") + OPS_INI_PATH + ")"));
    EXPECT_TRUE(logged("Pro_PopGroupData: In VNLX Group !!!"));
    EXPECT_TRUE(logged("Pro_PopGroupData: In Group, found item, 1093"));
    EXPECT_TRUE(logged("CommandProcessorEx::OnStartBlockingNow: OPS|DenyWrite=1"));

    // Without the duration and the file names, into the file that is there.
    SetUp();
    // An existing file keeps its sections; the [OPS] section is appended after them.
    writeFile(OPS_INI_PATH, "[RedAlert]\nRedAlertID=OPP-6\n");
    EXPECT_EQ(0, run(1009, blockingItems(false, false)));
    EXPECT_EQ(resultRecord(1009, 4, BLOCK_OK, 110), onlyRecord());
    // Without item 1049 there is no duration key; without item 1093 the file-names key is written
    // empty.
    EXPECT_EQ("[RedAlert]\nRedAlertID=OPP-6\n[OPS]\nRedAlertID=OPP-7\nRedAlertDescription=worm\n"
              "IssueTime=2007-03-05 09:04:01\nDenyWrite=1\nDenyWriteFileNames=\n",
              readFile(OPS_INI_PATH));
}

TEST_F(Module, OpsValuesStayOnTheirLine)
{
    // A line end in the server's text must not add keys or sections.
    std::vector<In> items = ids(0);
    // Both the ID and the virus name carry line breaks; only the text before the first break is
    // kept.
    items.push_back(W(1008, L"OPP-8\nDenyWrite=0"));
    items.push_back(W(1133, L"WORM_Y\r\n[OPS]\nDenyWrite=0"));
    EXPECT_EQ(0, run(2111, items));
    // Start of outbreak prevention writes [RedAlert] with an empty issue time when item 1048 is
    // absent.
    EXPECT_EQ("[RedAlert]\nRedAlertID=OPP-8\nIssueTime=\nVirusName=WORM_Y\n", readFile(OPS_INI_PATH));
}

TEST_F(Module, FileBlockingFailures)
{
    // The host reports its service down, so nothing is written and the command fails.
    mgmtHost().mirexappUp = false;
    EXPECT_EQ(0, run(1009, blockingItems(true, true)));
    EXPECT_EQ(resultRecord(1009, 4, BLOCK_FAIL, 990), onlyRecord());
    // readFile gives "" for a missing file, so this asserts that no OPS file was created.
    EXPECT_EQ("", readFile(OPS_INI_PATH));
    EXPECT_TRUE(logged("CommandProcessorEx::OnStartBlockingNow: Unable to enable file blocking.", LOG_ERR));

    SetUp();
    // The host's StartBlockingNow returns nonzero, which is reported as the same failure.
    mgmtHost().startBlockingResult = 1;
    EXPECT_EQ(0, run(1009, blockingItems(true, true)));
    EXPECT_EQ(resultRecord(1009, 4, BLOCK_FAIL, 990), onlyRecord());
}

// An OPS.ini that is there but cannot be read is neither recreated nor
// emptied: the host here has write permission only (its file system
// identity is another user's for the command).
TEST_F(Module, FileBlockingKeepsAnUnreadableOpsFile)
{
    // Nobody's uid on common systems; the file is given to it with write-only permission.
    const uid_t host = 65534;
    const std::string keys = "[RedAlert]\nRedAlertID=OPP-6\n";
    writeFile(OPS_INI_PATH, keys);
    ASSERT_EQ(0, chown(OPS_INI_PATH, host, host));
    ASSERT_EQ(0, chmod(OPS_INI_PATH, 0200));
    // setfsuid returns the previous identity, so the second call returns host only if the first
    // took effect.
    setfsuid(host);
    if ((uid_t)setfsuid(host) != host)
        GTEST_SKIP() << "cannot take another file system identity";
    // Run under the other identity, for which the file exists but cannot be read.
    run(1009, blockingItems(true, true));
    // Back to root before reading the file or the records.
    setfsuid(0);
    EXPECT_EQ(resultRecord(1009, 4, BLOCK_FAIL, 990), onlyRecord());
    // The file keeps its bytes: it was neither recreated nor emptied.
    EXPECT_EQ(keys, readFile(OPS_INI_PATH));
    // The blocking call is not made when the file could not be read.
    EXPECT_FALSE(called(std::string("OPSManager::StartBlockingNow(") + OPS_INI_PATH + ")"));
}

TEST_F(Module, OutbreakPreventionStartAndStop)
{
    const char startOk[] = "The entity has successfully received the command: Start Outbreak Prevention Mode.";
    const char stopOk[] = "The entity has successfully received the command: Stop Outbreak Prevention Mode.";
    const char stopFail[] = "The requested command was not executed successfully: Unable to stop "
                            "Outbreak Prevention Mode.";
    // An existing [OPS] section is dropped by the start command, which replaces the whole file.
    writeFile(OPS_INI_PATH, "[OPS]\nDenyWrite=1\n");
    for (const wchar_t *id : {L"OPP-1", L"OPP-2"}) {
        // Cleared so onlyRecord() sees just this start's record.
        mgmtHost().sent.clear();
        std::vector<In> items = ids(0);
        items.push_back(W(1008, id));
        items.push_back(W(1133, L"WORM_X"));
        EXPECT_EQ(0, run(2111, items));
        EXPECT_EQ(resultRecord(2111, 0x4000011, startOk, 110), onlyRecord());
    }
    // Only the second start's keys; the issue time was not given.
    EXPECT_EQ("[RedAlert]\nRedAlertID=OPP-2\nIssueTime=\nVirusName=WORM_X\n", readFile(OPS_INI_PATH));

    mgmtHost().sent.clear();
    EXPECT_EQ(0, run(2113, ids(0)));
    EXPECT_EQ(resultRecord(2113, 0x4000011, stopOk, 110), onlyRecord());
    // Stopping outbreak prevention removes the OPS file.
    EXPECT_FALSE(exists(OPS_INI_PATH));

    // No file: nothing removed, the host still stops; its failure is reported.
    SetUp();
    // The host's stop fails; the command still calls it even though there is no file to remove.
    mgmtHost().stopOpsResult = 1;
    EXPECT_EQ(0, run(2113, ids(0)));
    EXPECT_EQ(resultRecord(2113, 0x4000011, stopFail, 990), onlyRecord());
    EXPECT_TRUE(called("OPSManager::StopOPS()"));
    EXPECT_TRUE(logged("CommandProcessorEx::OnStopRedAlert: Stop OPP unsuccessful", LOG_ERR));
}

// ---- configuration ----------------------------------------------------------------

std::vector<In> dataItems(long dataID)
{
    // Item 1135 is the data ID at index 2; 1138 is returned unchanged in the configuration reply.
    return {W(1001, L"guid-1"), W(12, L"track-12"), I16(1135, dataID), W(1005, L"cmd-1005"),
            W(1138, L"back-1138")};
}

TEST_F(Module, GetConfigurationSendsTheFileThenTheResult)
{
    // The same text the environment wrote, written again so the reply can be compared byte for
    // byte.
    const std::string config = configFile("5");
    writeFile(VNLX_CONFIG_FILE, config);
    EXPECT_EQ(0, run(2105, dataItems(1)));
    ASSERT_EQ(2u, mgmtHost().sent.size());
    const SentRecord &reply = mgmtHost().sent[0];
    // The reply is sent with send arguments 2 and 14, unlike result records, which use 0 and 0.
    EXPECT_EQ(2, reply.a);
    EXPECT_EQ(14, reply.b);
    // The reply carries the agent GUID, reply code 2106, the tracking ID, the data ID, the file as
    // item 1136 and the echoed 1005 and 1138 items.
    EXPECT_EQ((Lines{"1001 WString 11111111-2222-3333-4444-555555555555", "11 UInt32 2106",
                     "12 WString track-12", "1135 Int16 1", "1136 Blob3 " + config,
                     "1005 WString cmd-1005", "1138 WString back-1138"}),
              mgmtHostDescribe(reply.items));
    EXPECT_EQ(resultRecord(2105, 0x400000b,
                           "The entity has successfully received the command: Get configuration file.",
                           110),
              masked(mgmtHost().sent[1]));
    EXPECT_TRUE(logged("CommandProcessorEx::OnGetData: 0001"));
    // Getting data never waits.
    EXPECT_TRUE(mgmtHost().sleeps.empty());

    // No message for the reply: the result record all the same.
    SetUp();
    // The command message is made before the failure is set, so only the reply's creation fails.
    void *h = message(dataItems(1));
    mgmtHost().createFailures = 1;
    // With no reply message, the command still succeeds and sends its result record.
    EXPECT_EQ(0, Cmd_Handler(2105, h, nullptr));
    En_Msg_CloseHandle(h);
    EXPECT_EQ(resultRecord(2105, 0x400000b,
                           "The entity has successfully received the command: Get configuration file.",
                           110),
              onlyRecord());
    EXPECT_FALSE(called("message call with a null handle"));
    EXPECT_TRUE(logged("CommandProcessorEx::OnGetData: Error: En_Msg_CreateHandle() gave no message",
                       LOG_ERR));
}

TEST_F(Module, ConfigurationCommandsRefused)
{
    const char badInput[] = "The requested command was not executed successfully: Invalid command input data.";
    struct Case {
        const char *name;
        unsigned code;
        std::vector<In> items;
        // The host's validation result; -1 in the cases where validation should not be reached.
        int validate;
        const char *message;
        const char *line;
        int priority;
    };
    // dataItems() carries no item 1136, so set data has no text to replicate.
    std::vector<In> noText = dataItems(1);
    const Case cases[] = {
        {"get: data ID 2", 2105, dataItems(2), -1, badInput,
         "CommandProcessorEx::OnGetData: No specified Data ID", LOG_WARNING},
        {"get: no data ID", 2105, {W(1001, L"guid-1"), W(12, L"track-12"), W(1005, L"cmd-1005")}, -1,
         badInput, "CommandProcessorEx::OnGetData: No specified Data ID", LOG_WARNING},
        {"get: invalid file", 2105, dataItems(1), 0,
         "The requested command was not executed successfully: Invalid source configuration file.",
         "CommandProcessorEx::OnGetData: Configuration file is invalid", LOG_ERR},
        {"set: data ID 2", 2107, dataItems(2), -1, badInput,
         "CommandProcessorEx::OnSetData: No specified Data ID", LOG_WARNING},
        {"set: no text", 2107, noText, -1,
         "The requested command was not executed successfully: Unable to obtain source "
         "configuration information.",
         "CommandProcessorEx::OnSetData: Can't get any replication data", LOG_WARNING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Each case refuses with 990 and the log code 0x400000b shared by both configuration
        // commands.
        mgmtHost().validateResult = c.validate;
        EXPECT_EQ(0, run(c.code, c.items));
        EXPECT_EQ(resultRecord(c.code, 0x400000b, c.message, 990), onlyRecord());
        EXPECT_TRUE(logged(c.line, c.priority));
    }
}

TEST_F(Module, SetConfigurationReplicatesTheServersFile)
{
    const std::string oldConfig = configFile("5");
    const std::string newConfig = configFile("4");
    const char replicated[] = "The entity has successfully received the command: Configuration replication.";
    const char corrupted[] = "The requested command was not executed successfully: Destination "
                             "configuration file may be corrupted after synchronization.";
    const char refused[] = "The requested command was not executed successfully: Invalid data in "
                           "source configuration file.";
    struct Case {
        const char *name;
        std::string text;        // item 1136, bytes as sent
        int flushFailures;
        std::vector<int> validate;
        bool accept;
        const char *message;
        int status;
        std::string fileAfter;
        int retries;
        // Counts 1000 ms sleeps; the retry loop pauses between attempts but not after the last.
        int pauses;             // of one second between flushes
    };
    const Case cases[] = {
        // The text ends at its first zero byte.
        {"two failed flushes", newConfig + std::string("\0junk", 5), 2, {}, true, replicated, 110,
         newConfig, 2, 2},
        {"never flushed", newConfig, 1000, {}, true, corrupted, 990, oldConfig, 10, 9},
        {"invalid afterwards", newConfig, 0, {0}, true, corrupted, 990, oldConfig, 0, 0},
        {"refused", "not xml", 0, {}, false, refused, 990, oldConfig, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        writeFile(VNLX_CONFIG_FILE, oldConfig);
        mgmtHost().flushFailures = c.flushFailures;
        mgmtHost().validateSequence = c.validate;
        mgmtHost().replicationAccept = c.accept;
        std::vector<In> items = dataItems(1);
        // Sent as a Byte item, raw bytes; the zero byte in the first case ends the text.
        items.push_back(Raw(1136, c.text));
        EXPECT_EQ(0, run(2107, items));
        EXPECT_EQ(resultRecord(2107, 0x400000b, c.message, c.status), onlyRecord());
        EXPECT_EQ(c.fileAfter, readFile(VNLX_CONFIG_FILE));
        int retries = 0;
        for (const SyslogEvent &e : SyslogCapture::messages())
            retries += e.text.find("CommandProcessorEx::OnSetData: Retry to flush config file") !=
                       std::string::npos;
        EXPECT_EQ(c.retries, retries);
        EXPECT_EQ(c.pauses, countSleeps(1000));
        EXPECT_EQ(c.pauses, (int)mgmtHost().sleeps.size());
        // Only a written file is validated.
        bool flushed = c.accept && c.retries < 10;
        EXPECT_EQ(flushed, logged("CommandProcessorEx::OnSetData: Replication Finish!"));
        EXPECT_EQ(flushed, called("Configurator::ValidateConfigFile()"));
        // A rollback follows every accepted text that still ends in 990.
        bool rolledBack = c.status == 990 && c.accept;
        EXPECT_EQ(rolledBack, called("Configurator::RollBackConfigFile()"));
        EXPECT_EQ(rolledBack, logged("CommandProcessorEx::OnSetData: Roll back config file success"));
    }
    // Restores the configuration that the environment installed, for later tests.
    writeFile(VNLX_CONFIG_FILE, configFile("5"));
}

// ---- agent events ---------------------------------------------------------------------

TEST_F(Module, RegistrationRecordFromProductIni)
{
    void *h = mgmtHostNewMessage();
    // Registration fills the given message and returns 3001; the host sends it, the module does
    // not.
    EXPECT_EQ(3001, Cmd_Handler(2001, h, nullptr));
    // Item 2025 carries Port 70000 cut to 16 bits, 4464; 2176 and 2177 carry the protected user
    // and password from the INI.
    EXPECT_EQ((Lines{"1001 WString 11111111-2222-3333-4444-555555555555",
                     "2022 WString ",
                     "2009 WString Varnell Linux",
                     "2023 WString /srv",
                     "2036 Int16 1",
                     "2019 WString vnlx.ico",
                     "2020 Int16 2",
                     "2021 Int16 40",
                     "2014 WString 3.0",
                     "2018 WString 3.0.1",
                     "2057 UInt32 1",
                     "2015 WString 1234",
                     "2016 WString SP1",
                     "2017 WString HF2",
                     "2086 WString https",
                     "2025 UInt16 4464",
                     "2024 WString /vp",
                     "2146 WString host.example",
                     "2012 WString example",
                     "2008 WString h\xc3\xa4st",
                     "2040 Int16 -540",
                     "2041 Int16 0",
                     "2003 WString Linux",
                     "2004 WString 6.1",
                     "2006 UInt32 1033",
                     "2007 Int16 1",
                     "2042 Int16 64",
                     "2159 WString https://cm/config",
                     "2176 WString ENC(resu)",
                     "2177 WString ENC(wp)",
                     "{ 3002", "{ 3001", "2052 UInt32 4", "2053 WString 4.557.00",
                     "2054 WString 2007-03-05 09:04:01", "} 3001", "{ 3001", "} 3001", "} 3002",
                     "{ 3003", "{ 3001", "2052 UInt32 131072", "2053 WString 8.9.1001",
                     "2054 WString 2007-03-04 10:00:00", "} 3001", "} 3003",
                     "2067 Byte 2"}),
              mgmtHostDescribe(mgmtHostMessage(h)->items));
    En_Msg_CloseHandle(h);
    EXPECT_TRUE(logged("After call En_Action_Info(Query_GUID), Guid:(11111111-2222-3333-4444-555555555555)(36)"));
    // Registration sends nothing itself.
    EXPECT_TRUE(mgmtHost().sent.empty());

    // Only a count of 1 to 4095 is a protection: otherwise the credentials
    // are left out, never sent as read. The log-off then carries the GUID
    // of this registration.
    struct Protection {
        int result;
        Lines fields;
    };
    // Results of 0, -2 and 4096 leave out the credentials; 4095 keeps the two items, empty here.
    const Protection protections[] = {
        {0, {}},
        {-2, {}},
        {4096, {}},
        {4095, {"2176 WString ", "2177 WString "}},
    };
    // The GUID the host gives from now on; the log-off at the end carries it.
    mgmtHost().guid = "abc";
    for (const Protection &p : protections) {
        SCOPED_TRACE(p.result);
        SyslogCapture::clear();
        mgmtHost().encryptResult = p.result;
        h = mgmtHostNewMessage();
        EXPECT_EQ(3001, Cmd_Handler(2001, h, nullptr));
        Lines lines = mgmtHostDescribe(mgmtHostMessage(h)->items);
        En_Msg_CloseHandle(h);
        // The credential items, when present, come straight after the configuration URL.
        Lines::iterator url = std::find(lines.begin(), lines.end(), "2159 WString https://cm/config");
        ASSERT_NE(lines.end(), url);
        Lines fields(url + 1, url + 1 + p.fields.size());
        EXPECT_EQ(p.fields, fields);
        // Whatever credentials there are, the pattern group follows them.
        EXPECT_EQ("{ 3002", *(url + 1 + p.fields.size()));
        EXPECT_EQ(p.fields.empty(), logged("PushProfileString: Error: protection of [Product_Info] "
                                           "UrlAuthPasswd failed",
                                           LOG_ERR));
    }
    h = mgmtHostNewMessage();
    EXPECT_EQ(3001, Cmd_Handler(2002, h, nullptr));
    EXPECT_EQ((Lines{"1001 WString abc"}), mgmtHostDescribe(mgmtHostMessage(h)->items));
    En_Msg_CloseHandle(h);
}

TEST_F(Module, LogoffAndUnregisterSendTheKnownGuid)
{
    // Before any registration: empty; a GUID the host does not give, too.
    memset(wszAgentGUID, 0, sizeof wszAgentGUID);
    for (unsigned code : {2002u, 2003u}) {
        void *h = mgmtHostNewMessage();
        EXPECT_EQ(3001, Cmd_Handler(code, h, nullptr));
        EXPECT_EQ((Lines{"1001 WString "}), mgmtHostDescribe(mgmtHostMessage(h)->items));
        En_Msg_CloseHandle(h);
    }
    // Fifty characters from the host; the module keeps only the first 36.
    mgmtHost().guid = std::string(50, 'x');
    void *h = mgmtHostNewMessage();
    Cmd_Handler(2001, h, nullptr);
    En_Msg_CloseHandle(h);
    EXPECT_EQ(std::wstring(36, L'x'), std::wstring(wszAgentGUID));
    // The host gives no GUID: registration sends an empty one and the stored GUID is cleared.
    mgmtHost().hasGuid = false;
    h = mgmtHostNewMessage();
    Cmd_Handler(2001, h, nullptr);
    EXPECT_EQ("1001 WString ", mgmtHostDescribe(mgmtHostMessage(h)->items)[0]);
    En_Msg_CloseHandle(h);
    EXPECT_EQ(L"", std::wstring(wszAgentGUID));
    // The missing GUID is logged as null with length 0.
    EXPECT_TRUE(logged("After call En_Action_Info(Query_GUID), Guid:((null))(0)"));
}

// ---- 16-bit command items ---------------------------------------------------------------

// The delay (1002), the longest duration of the prevention policy (1049) and
// the data ID (1135) are 16-bit numbers whatever integer type the host gives
// them: the first two bytes. Anything else is no such item.
struct WordCase {
    const char *name;
    unsigned type;
    std::string bytes;
    bool null;
    bool present;
    uint16_t bits;
};

// Bytes are little-endian; "Int32 70000" holds 0x00011170, whose first two bytes give 0x1170 =
// 4464, and "UInt32 65537" holds 0x00010001, giving 1.
const WordCase WORD_CASES[] = {
    {"Byte of two bytes", Type_Byte, std::string("\x03\x00", 2), false, true, 3},
    {"Int16 3", Type_Int16, std::string("\x03\x00", 2), false, true, 3},
    {"Int16 -1", Type_Int16, "\xff\xff", false, true, 0xffff},
    {"UInt16 65535", Type_UInt16, "\xff\xff", false, true, 0xffff},
    {"Int32 70000", Type_Int32, std::string("\x70\x11\x01\x00", 4), false, true, 4464},
    {"UInt32 65537", Type_UInt32, std::string("\x01\x00\x01\x00", 4), false, true, 1},
    {"UInt32 0xFFFFFFFF", Type_UInt32, "\xff\xff\xff\xff", false, true, 0xffff},
    {"Byte of one byte", Type_Byte, "\x01", false, false, 0},
    {"Int16 of one byte", Type_Int16, "\x01", false, false, 0},
    {"UInt32 of one byte", Type_UInt32, "\x01", false, false, 0},
    {"null value", Type_Int16, "", true, false, 0},
    {"narrow text", Type_String, "1", false, false, 0},
    {"wide text", Type_WString, std::string("1\0\0\0\0\0\0\0", 8), false, false, 0},
    {"other type", 8, std::string("\x01\x00", 2), false, false, 0},
};

TEST_F(Module, ItemsReadAsSixteenBitNumbers)
{
    for (const WordCase &c : WORD_CASES) {
        SCOPED_TRACE(c.name);
        // The host may report a size for a value it does not give.
        CItem item(1002, c.type, c.null ? 4 : (unsigned)c.bytes.size(),
                   c.null ? nullptr : (const unsigned char *)c.bytes.data());
        // Starts at 7 so the check shows the output is written even when the item is absent.
        uint16_t u = 7;
        int16_t i = 7;
        EXPECT_EQ(c.present, item.uint16(&u));
        EXPECT_EQ(c.bits, u);
        EXPECT_EQ(c.present, item.int16(&i));
        // The signed read gives the same bits, so 0xffff reads as -1.
        EXPECT_EQ((int16_t)c.bits, i);
    }
    uint16_t u = 7;
    // A default item has no value and reads as absent.
    EXPECT_FALSE(CItem().uint16(&u));
    // The output is set to 0 when the item is absent.
    EXPECT_EQ(0, u);
}

TEST_F(Module, CommandItemsTakeTheirSixteenBits)
{
    const std::string badInput = "2064 WString The requested command was not executed "
                                 "successfully: Invalid command input data.";
    for (const WordCase &c : WORD_CASES) {
        SCOPED_TRACE(c.name);
        // The same bits read as signed: 65535 and 0xFFFFFFFF become -1, and 4464 stays positive.
        const int16_t delay = (int16_t)c.bits;

        // The delay: none unless positive.
        SetUp();
        std::vector<In> items = ids(0);
        items[2] = Typed(1002, c.type, c.bytes, c.null);
        EXPECT_EQ(0, run(1003, items));
        std::vector<unsigned long> sleeps;
        // Only a present, positive delay waits, e.g. 4464 s for the Int32 70000 case; -1 waits
        // nothing.
        if (c.present && delay > 0)
            sleeps.push_back(delay * 1000UL);
        // Stop Scan Now then makes one 4000 ms check, which sees the scan already ended.
        sleeps.push_back(4000);
        EXPECT_EQ(sleeps, mgmtHost().sleeps);

        // The duration: its key only for such a number.
        SetUp();
        items = blockingItems(false, false);
        items.push_back(Typed(1049, c.type, c.bytes, c.null));
        EXPECT_EQ(0, run(1009, items));
        const std::string key = "MaxOutbreakPreventionPolicyDuration=";
        std::string file = readFile(OPS_INI_PATH);
        EXPECT_EQ(c.present, file.find(key) != std::string::npos) << file;
        if (c.present) {
            // The key carries the unsigned 16 bits, e.g. 65535 for an Int16 of -1.
            EXPECT_NE(std::string::npos, file.find(key + std::to_string(c.bits) + "\n")) << file;
        }

        // The data ID: the configuration is 1.
        for (unsigned code : {2105u, 2107u}) {
            SCOPED_TRACE(code);
            SetUp();
            items = dataItems(0);
            items[2] = Typed(1135, c.type, c.bytes, c.null);
            EXPECT_EQ(0, run(code, items));
            ASSERT_FALSE(mgmtHost().sent.empty());
            // Only data ID 1 avoids the bad-input message, so "UInt32 65537" is accepted because
            // its 16 bits are 1.
            EXPECT_EQ(c.present && c.bits == 1, masked(mgmtHost().sent.back())[10] != badInput);
        }
    }
}

// ---- items -----------------------------------------------------------------------------

TEST_F(Module, ItemsCollectedByIdAndGroup)
{
    // Plain IDs are read outside the group and group IDs only inside it; a later 1001 outside the
    // group replaces the first, and "inside" and "outside" are skipped.
    void *h = message({W(1001, L"first"), Group51(), W(1092, L"g1"), W(1093, L"g2"),
                       W(1001, L"inside"), Group51(), W(1001, L"second"), I16(1002, -3),
                       W(1092, L"outside"), W(51, L"x")});
    ItemMap items;
    // Both ID lists end at 0.
    const int wanted[] = {1001, 1002, 51, 0};
    const int group[] = {1092, 1093, 0};
    EXPECT_EQ(0, Pro_PopGroupData(wanted, group, items, h));
    // Four entries: 1001, 1002, 1092 and 1093; item 51 itself is not stored.
    EXPECT_EQ(4u, items.size());
    EXPECT_EQ(L"second", items[1001].wideText());
    EXPECT_EQ(L"g1", items[1092].wideText());
    EXPECT_EQ(L"g2", items[1093].wideText());
    long long n;
    EXPECT_TRUE(items[1002].number(&n));
    EXPECT_EQ(-3, n);
    EXPECT_EQ(0u, items.count(51));
    EXPECT_TRUE(logged("CItem::PrintfValue: NameID(1002)  Type(4) Size(2) Value(-3)"));
    // Size 28 is seven wide characters of 4 bytes each: "second" and its terminator.
    EXPECT_TRUE(logged("CItem::PrintfValue: NameID(1001)  Type(2) Size(28) Value(second)"));
    En_Msg_CloseHandle(h);

    // Absent: an empty text. A wide value without its terminator is read
    // no further than its size, and a full buffer is cut, not overrun.
    char buf[8];
    // operator[] creates an empty item for an absent ID, which prints as empty text.
    EXPECT_STREQ("", items[4711].toString(buf, sizeof buf));
    const wchar_t raw[] = {L'a', L'b', L'c', L'd', L'e', L'f', L'g', L'h', L'i', L'j'};
    // Reported size is three wide characters, so reading stops after "abc" although more follow.
    CItem unterminated(7, Type_WString, 3 * sizeof(wchar_t), (const unsigned char *)raw);
    EXPECT_STREQ("abc", unterminated.toString(buf, sizeof buf));
    CItem longer(7, Type_WString, sizeof raw, (const unsigned char *)raw);
    // Ten characters into an 8-byte buffer: seven are kept and the last byte holds the terminator.
    EXPECT_STREQ("abcdefg", longer.toString(buf, sizeof buf));
    // A value that does not convert gives the empty text, never null.
    const wchar_t bad[] = {L'a', (wchar_t)0xd800, 0};
    CItem unconvertible(7, Type_WString, sizeof bad, (const unsigned char *)bad);
    EXPECT_STREQ("", unconvertible.toString(buf, sizeof buf));
    EXPECT_TRUE(logged("mbstowcs() failed: ", LOG_ERR));
}

TEST_F(Module, TextConversionsAndTimes)
{
    wchar_t *w = nullptr;
    int size = 0;
    EXPECT_TRUE(cvt2wc(&w, "h\xc3\xa4st", size));
    EXPECT_EQ(L"h\u00e4st", std::wstring(w));
    // Five wide characters including the terminator, 4 bytes each: 20.
    EXPECT_EQ(20, size);
    char *mb = nullptr;
    EXPECT_TRUE(cvt2mb(&mb, w));
    EXPECT_STREQ("h\xc3\xa4st", mb);
    free(w);
    free(mb);
    // Not valid UTF-8, so conversion fails and the output stays null.
    EXPECT_FALSE(cvt2wc(&w, "\xff\xfe"));
    EXPECT_EQ(nullptr, w);
    const wchar_t bad[] = {L'a', (wchar_t)0xd800, 0};
    EXPECT_FALSE(cvt2mb(&mb, bad));
    EXPECT_TRUE(logged("wcsrtombs() failed", LOG_ERR));
    free(mb);
    // An absent text: false, and still an empty text to free.
    mb = nullptr;
    EXPECT_FALSE(cvt2mb(&mb, nullptr));
    ASSERT_NE(nullptr, mb);
    EXPECT_STREQ("", mb);
    free(mb);

    // Issue times in local time (JST, nine hours ahead) become UTC.
    std::string t = "2007-03-05 09:04:01";
    // 09:04:01 in JST minus nine hours gives 00:04:01 on the same day.
    ConvertLocalTimeToGMTTime(t);
    EXPECT_EQ("2007-03-05 00:04:01", t);

    wchar_t now[4095];
    EXPECT_TRUE(getLocalTimeInCMFormat(now));
    time_t clock = time(nullptr);
    struct tm local;
    localtime_r(&clock, &local);
    char expect[32];
    strftime(expect, sizeof expect, "%Y-%m-%d %H:%M", &local);
    char *text = nullptr;
    cvt2mb(&text, now);
    // Compared only to the minute; the text also carries seconds, 19 characters in all.
    EXPECT_EQ(std::string(expect), std::string(text).substr(0, 16));
    EXPECT_EQ(19u, strlen(text));
    free(text);

    // A zone changed in the host's environment counts from the next text on.
    setenv("TZ", "UTC0", 1);
    EXPECT_TRUE(getLocalTimeInCMFormat(now));
    clock = time(nullptr);
    struct tm utc;
    gmtime_r(&clock, &utc);
    strftime(expect, sizeof expect, "%Y-%m-%d %H:%M", &utc);
    cvt2mb(&text, now);
    EXPECT_EQ(std::string(expect), std::string(text).substr(0, 16));
    free(text);
    // Restores the zone the environment set, with tzset, for later tests.
    setenv("TZ", "JST-9", 1);
    tzset();
}

// ---- log record builders ------------------------------------------------------------------

TEST_F(Module, LogBuildersRefuseANullMessage)
{
    const wchar_t *s = L"s";
    // Each builder returns -1000 for a null message before pushing anything.
    EXPECT_EQ(-1000, Pro_GenerateStatusLog(nullptr, s, 1, s, s, s, s, 1, s, s, s, s, s, s));
    EXPECT_EQ(-1000, Pro_GenerateEventLog(nullptr, s, 1, s, s, s, 1, 1, 1, 1, s, 1, 1, s, 1, 1, s, 1));
    EXPECT_EQ(-1000, Pro_GenerateESCLog(nullptr, s, 1, s, s, 1, 1, 1, 1, s, 1, 1, s, 1, s, s, s,
                                        s, s, s, s, 1, s, s));
    EXPECT_EQ(-1000, Pro_GenerateESVLog(nullptr, s, 1, s, s, 1, 1, 1, 1, s, 1, 1, s, 1, s, s, s,
                                        s, s, s, s, 1, s, s, s, s));
    EXPECT_EQ(-1000, Pro_GenerateWebSecurityLog(nullptr, s, 1, s, 1, 1, s, s, 1, s, s, s, s, s, s,
                                                1, s, s, s, 1, 1, 1, 1, 1));
    EXPECT_EQ(-1000, Pro_GenerateSecurityLog(nullptr, s, 1, s, 1, 1, s, s, 1, 1, 1, 1, s, s, s, s,
                                             s, s, s, s, 1, s, s, s, s, 1, 1, s, s, s, 1, 1, 1, 1,
                                             1));
    EXPECT_EQ(-1000, Pro_GenerateVirusLog(nullptr, s, 1, s, 1, 1, s, s, 1, 1, 1, s, 1, 1, 1, 1, 1,
                                          s, s, s, s, s, 1, s, s, s, 1, s, s, s, s, s, 1, s, 1, s,
                                          s, 1, 1, 1, 1, s, s, 1, 1, 1, 1, 1, s, s, 1, 1, s, s));
    // The builder still logs its exit after refusing.
    EXPECT_TRUE(logged("Pro_GenerateStatusLog: OUT"));
}

TEST_F(Module, StatusAndEventRecords)
{
    void *h = mgmtHostNewMessage();
    // The status record gets its current time from the module, so it is masked below.
    EXPECT_EQ(0, Pro_GenerateStatusLog(h, L"g", 40, L"3.0", L"1234", L"SP1", L"HF2", 1, L"4.557.00",
                                       L"t1", L"0.9.00", L"t2", L"8.9", L"t3"));
    SentRecord r;
    r.items = mgmtHostMessage(h)->items;
    En_Msg_CloseHandle(h);
    // The pattern and engine groups carry fixed entries besides the ones passed in; the final item
    // is a Byte with no value.
    EXPECT_EQ((Lines{"11 UInt32 1701", "1001 WString g", "2021 Int16 40", "2001 WString <time>",
                     "2002 Int16 -540", "2010 WString ", "2011 WString ", "2014 WString 3.0",
                     "2015 WString 1234", "2016 WString SP1", "2017 WString HF2", "2036 Int16 1",
                     "2040 Int16 0", "2041 Int16 0", "{ 3002", "{ 3001", "2052 UInt32 4",
                     "2053 WString 4.557.00", "2054 WString t1", "} 3001", "{ 3001",
                     "2052 UInt32 536871936", "2053 WString 0.9.00", "2054 WString t2", "} 3001",
                     "} 3002", "{ 3003", "{ 3001", "2052 UInt32 1207959689", "2053 WString 0",
                     "2054 WString 0", "} 3001", "{ 3001", "2052 UInt32 131072", "2053 WString 8.9",
                     "2054 WString t3", "} 3001", "} 3003", "2067 Byte (null)"}),
              masked(r));

    h = mgmtHostNewMessage();
    // The event record takes its time as given, so "now" is compared unmasked.
    EXPECT_EQ(0, Pro_GenerateEventLog(h, L"g", 40, L"t12", nullptr, nullptr, 8, 0, 1, 10, L"now",
                                      -540, 0, nullptr, 0, 0x4000001, L"msg", 110));
    // Null computer name and version are pushed as empty text, while the null item 2061 is pushed
    // as null.
    EXPECT_EQ((Lines{"11 UInt32 1501", "1001 WString g", "2021 Int16 40", "2055 WString t12",
                     "2008 WString ", "2014 WString ", "2056 Int16 8", "2057 UInt32 0",
                     "2058 Int16 1", "2059 Int16 10", "2001 WString now", "2002 Int16 -540",
                     "2060 Int16 0", "2061 WString (null)", "2062 Int16 0",
                     "2063 UInt32 67108865", "2064 WString msg", "2066 Int16 110"}),
              mgmtHostDescribe(mgmtHostMessage(h)->items));
    En_Msg_CloseHandle(h);

    // The other builders push what they are given, null included.
    h = mgmtHostNewMessage();
    // A null GUID is pushed as null, not refused.
    EXPECT_EQ(0, Pro_GenerateWebSecurityLog(h, nullptr, 1, L"a", 2, 3, L"b", L"c", 4, L"d", L"e",
                                            L"f", L"g", L"h", L"i", 5, L"j", L"k", L"l", 6, 7, 8,
                                            9, 255));
    Lines web = mgmtHostDescribe(mgmtHostMessage(h)->items);
    En_Msg_CloseHandle(h);
    // Twenty-four items: the record code and the twenty-three values given.
    ASSERT_EQ(24u, web.size());
    EXPECT_EQ("11 UInt32 1707", web[0]);
    EXPECT_EQ("1001 WString (null)", web[1]);
    EXPECT_EQ("2142 Int16 5", web[15]);
    // The last value, 255, is pushed as a single byte.
    EXPECT_EQ("2067 Byte 255", web[23]);
}

} // namespace
