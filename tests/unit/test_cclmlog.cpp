// The product log classes and the system event, in-process against the
// installed log-writer stand-in: the configuration a log object starts
// from, what each kind writes (names, order, types, entry IDs), the library
// calls and their clean-up, failures and their console texts, the
// free-space guard, the purge by age, and WriteSystemLog's record. Under the
// virtual clock with a fixed start and TZ=UTC, so log file names and times
// are known.
#include "logs/cclmlog.h"
#include "logs/log_helpers.h"
#include "logs/system_event.h"

#include "common/paths.h"
#include "support/standins_jotwtr.h"
#include "support/syslog_capture.h"
#include "support/test_logger.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Scratch tree that SetUp wipes and recreates; the default log directory kLogDir lies beneath it.
const std::string kWork = "/run/vnlx-logtest";
const std::string kLogDir = kWork + "/logs";
const char kNow[] = "1710072000";  // 2024-03-10 12:00:00 UTC
// Day of kNow in UTC, the date part of every file name that logFile builds.
const std::string kDay = "20240310";

// Console texts of a constructor whose Logs group lacks LogDirectory or MaxLogDay; each ends with
// a line holding a single space.
const std::string kDirMissing = "get value LogDirectory error\nerror in CCLMLOG()\n \n";
const std::string kAgeMissing = "get value MaxLogDay error\nerror in CCLMLOG()\n \n";
// Error text an object keeps after a failed initialisation: the definition file, locale 18 and
// code page LATIN_1, the values the constructor sets.
const std::string kErrorText =
    "DefinitionPath:" VNLX_LOG_DEFINITION_FILE ",locale:18,CodePage:LATIN_1";

// One key of a configuration group, written as a P element with Name and Value.
std::string p(const std::string &name, const std::string &value)
{
    return "    <P Name=\"" + name + "\" Value=\"" + value + "\"/>\n";
}
std::string group(const std::string &type, const std::string &keys)
{
    return "  <Group Type=\"" + type + "\">\n" + keys + "  </Group>\n";
}
std::string config(const std::string &groups)
{
    // Every document built here holds a CONFIGURATION group with UserDebugLevel 5 ahead of the
    // given groups, so the "no group Logs" row still reads a well-formed file.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document>\n" +
           group("CONFIGURATION", p("UserDebugLevel", "5")) + groups + "</Document>\n";
}
std::string logsConfig(const std::string &dir, const std::string &maxDay = "10")
{
    // Configuration with a single Logs group; MaxLogDay is text so rows can give non-numbers, and
    // it defaults to "10".
    return config(group("Logs", p("LogDirectory", dir) + p("MaxLogDay", maxDay)));
}
void writeConfig(const std::string &text)
{
    std::ofstream(VNLX_CONFIG_FILE, std::ios::trunc) << text;
}

// What f printed on standard output.
std::string captureStdout(const std::function<void()> &f)
{
    const std::string path = kWork + "/stdout";
    // Flushed before the switch so earlier buffered output stays out of the file, and again after
    // f so that everything f printed reaches the file before descriptor 1 is restored.
    fflush(stdout);
    int saved = dup(1);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptor 1 now refers to the file; closing fd leaves that copy open.
    dup2(fd, 1);
    close(fd);
    f();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string logFile(const std::string &dir, const std::string &name)
{
    // File name the tests expect: the directory, the log name, a dash, kDay and .log, e.g. kLogDir
    // + "/System-20240310.log".
    return dir + "/" + name + "-" + kDay + ".log";
}

bool logged(const std::string &text)
{
    // Matches a substring of any captured syslog text, so callers may pass just part of a line.
    for (const SyslogEvent &e : SyslogCapture::messages())
        if (e.text.find(text) != std::string::npos)
            return true;
    return false;
}

class LogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // tzset makes the new TZ take effect in this process; the virtual clock start is set
        // before any log object asks for the time.
        setenv("TZ", "UTC", 1);
        tzset();
        setenv("VNLX_VCLOCK_START", kNow, 1);
    }

    void SetUp() override
    {
        JotwtrStandIn::reset();
        fs::remove_all(kWork);
        fs::create_directories(kLogDir);
        writeConfig(logsConfig(kLogDir));
        SyslogCapture::clear();
    }
};

TEST_F(LogTest, ConstructorTakesTheLogsGroup)
{
    // Row: the configuration text, the console output construction should print, and the
    // directory, age and status it should end with; every row also expects locale 18, code page
    // LATIN_1 and the definition file.
    const struct {
        const char *what;
        std::string config;  // empty: no configuration file
        std::string out;
        std::string dir;
        int maxDay;
        int status;
    } cases[] = {
        {"no configuration", "", "\nopenXMLFile error \n", VNLX_LOG_DIR, 30, 1000},
        {"no group Logs", config(""), kDirMissing + kAgeMissing, VNLX_LOG_DIR, 30, 0},
        {"doubled backslashes", logsConfig("/srv/a\\\\b\\\\c", "15days"), "", "/srv/a\\b\\c", 15, 0},
        {"single backslash", logsConfig("/srv/a\\xb"), "", "/srv/a\\xb", 10, 0},
        {"plain directory, no digits", logsConfig("/srv/logs", "days"), "", "/srv/logs", 0, 0},
        {"minus one", logsConfig("/srv/logs", "-1"), "", "/srv/logs", -1, 0},
        {"beyond int", logsConfig("/srv/logs", "4294967296"), "", "/srv/logs", INT_MAX, 0},
        {"no directory", config(group("Logs", p("MaxLogDay", "7"))), kDirMissing, VNLX_LOG_DIR, 7, 0},
        {"no age", config(group("Logs", p("LogDirectory", "/srv/logs"))), kAgeMissing, "/srv/logs", 30, 0},
    };
    // The rows show the fallbacks: no directory gives VNLX_LOG_DIR, no age gives 30, and only a
    // missing file sets status 1000. MaxLogDay takes its leading digits ("15days" gives 15, "days"
    // gives 0), keeps -1, and stops at INT_MAX for 4294967296.
    for (const auto &c : cases) {
        // Removed first so that the "no configuration" row really has no file.
        fs::remove(VNLX_CONFIG_FILE);
        if (!c.config.empty())
            writeConfig(c.config);
        std::unique_ptr<CCLMLOG> log;
        // Only the console output of construction is captured; the fields are then checked through
        // the base class.
        EXPECT_EQ(captureStdout([&] { log.reset(new CSystemLog); }), c.out) << c.what;
        EXPECT_EQ(log->m_strLogDirectory, c.dir) << c.what;
        EXPECT_EQ(log->m_iMaxLogDay, c.maxDay) << c.what;
        EXPECT_EQ(log->m_iConfigStatus, c.status) << c.what;
        EXPECT_EQ(log->m_iLocale, 18);
        EXPECT_EQ(log->m_strCodePage, "LATIN_1");
        EXPECT_EQ(log->m_strDefinitionPath, VNLX_LOG_DEFINITION_FILE);
    }

    // The last row's file still exists here, yet the CScanLog built with nullptr prints nothing
    // and reports the defaults with status 1000.
    std::unique_ptr<CCLMLOG> log;
    EXPECT_EQ(captureStdout([&] { log.reset(new CScanLog(nullptr)); }), "");
    EXPECT_EQ(log->m_strLogDirectory, VNLX_LOG_DIR);
    EXPECT_EQ(log->m_iMaxLogDay, 30);
    EXPECT_EQ(log->m_iConfigStatus, 1000);
}

TEST(LogBackslash, UnescapeAndEscape)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"/var/log/x", "/var/log/x"},
        {"a\\\\b", "a\\b"},
        {"a\\b", "a\\b"},  // a lone backslash is part of the path
        {"/var/log/Corvane/a\\xb", "/var/log/Corvane/a\\xb"},
        {"\\\\\\\\", "\\\\"},
        {"a\\\\\\b", "a\\\\b"},
        {"end\\", "end\\"},
        {"", ""},
    };
    // Each pair of backslashes becomes one and a lone one stays: "a\\\\\\b" in source is a, three
    // backslashes, b, and it comes out with two, the pair giving one and the last kept as it is.
    for (const auto &c : cases) {
        // Preset so the check also shows that the output is replaced, not appended to.
        std::string out = "old";
        UnescapeBackslash(c.in, out);
        EXPECT_EQ(out, c.out) << c.in;
    }
    // Escaping and then unescaping gives back each sample, lone backslashes included.
    for (std::string text : {"C:\\logs\\x", "none", "\\\\"}) {
        std::string escaped = text, back;
        EscapeBackslash(escaped);
        UnescapeBackslash(escaped.c_str(), back);
        EXPECT_EQ(back, text);
    }
    // EscapeBackslash doubles each backslash, so a\b becomes a\\b.
    std::string twice = "a\\b";
    EscapeBackslash(twice);
    EXPECT_EQ(twice, "a\\\\b");
}

// Every name of every list in the maps, plus names no list has.
void fillEverything(CCLMLOG &log)
{
    // Each text is "v-" plus its name, so every expected line shows which attribute it came from.
    for (const char *name : {"virus_name", "infect_target", "filename", "filepath",
                             "container_filename", "login_username", "pattern_version",
                             "engine_version", "description1", "description2"})
        log.m_mapStrAttrib[name] = std::string("v-") + name;
    log.m_mapStrAttrib["COMPUTER_NAME"] = "host";
    log.m_mapStrAttrib["PRODUCT_VERSION"] = "3.0";
    // An empty text is still written, as "REASON_CODE_SYMBOL:mbstr=".
    log.m_mapStrAttrib["REASON_CODE_SYMBOL"] = "";
    // Newline, tab and backslash come out in the entry as \n, \t and \\, as kCommon shows.
    log.m_mapStrAttrib["REASON_CODE_DESCRIPTION"] = "two\nlines\tand \\ one";
    // Names that no list has, here and in the other maps, are set to show they never reach an
    // entry.
    log.m_mapStrAttrib["bogus"] = "x";
    // Several values exceed their field's width to show the narrowing: function_code 70000 is
    // written as u16 4464 (70000 - 65536), first_action 257 and SEVERITY_CODE 259 as u8 1 and 3,
    // and engine_type -1 as u32 4294967295. Lower-case severity_code and Bogus belong to no list.
    const std::pair<const char *, int> numbers[] = {
        {"function_code", 70000}, {"first_action", 257},       {"first_action_result", 2},
        {"second_action", 3},     {"second_action_result", 4}, {"engine_type", -1},
        {"action", 5},            {"action_result", 6},        {"message_count", 7},
        {"attachment_count", 8},  {"virus_count", 9},          {"PRODUCT_CODE", 51},
        {"PRODUCT_PLATFORM_CODE", 8}, {"PRODUCT_LANGUAGE_CODE", 0x656E0000},
        {"COMPONENT_CODE", 8},    {"SEVERITY_CODE", 259},      {"REASON_CODE", -5},
        {"REASON_CODE_SOURCE", 10}, {"TIMEZONE_DIFFERENCE", -60}, {"severity_code", 4},
        {"Bogus", 1},
    };
    for (const auto &n : numbers)
        log.m_mapIntAttrib[n.first] = n.second;
    log.m_mapBoolAttrib["multiple_viruses"] = true;
    log.m_mapBoolAttrib["DAYLIGHT_SAVING_ACTIVE"] = false;
    log.m_mapBoolAttrib["bogus"] = true;
    // Only the Scan kind lists start_time, and it writes it as UTC text.
    log.m_mapTimeAttrib["start_time"] = 1704164645;  // 2024-01-02 03:04:05 UTC
    // No calendar time: left out instead of crashing.
    log.m_mapTimeAttrib["end_time"] = LLONG_MAX;
}

// Attributes every kind writes after its own, in this order; 1701707776 is 0x656E0000 written in
// decimal.
const std::vector<std::string> kCommon = {
    "COMPUTER_NAME:mbstr=host",
    "PRODUCT_CODE:u16=51",
    "PRODUCT_PLATFORM_CODE:u16=8",
    "PRODUCT_LANGUAGE_CODE:u32=1701707776",
    "PRODUCT_VERSION:mbstr=3.0",
    "COMPONENT_CODE:u32=8",
    "SEVERITY_CODE:u8=3",
    "REASON_CODE:i32=-5",
    "REASON_CODE_SYMBOL:mbstr=",
    "REASON_CODE_SOURCE:u32=10",
    "REASON_CODE_DESCRIPTION:mbstr=two\\nlines\\tand \\\\ one",
    "TIMEZONE_DIFFERENCE:i16=-60",
    "DAYLIGHT_SAVING_ACTIVE:bool=0",
};

// Own list shared by the Virus and Spyware kinds, with function_code first; unlike Scan's list it
// has no time.
const std::vector<std::string> kVirusList = {
    "function_code:u16=4464",
    "virus_name:mbstr=v-virus_name",
    "infect_target:mbstr=v-infect_target",
    "multiple_viruses:bool=1",
    "first_action:u8=1",
    "first_action_result:u8=2",
    "second_action:u8=3",
    "second_action_result:u8=4",
    "filename:mbstr=v-filename",
    "filepath:mbstr=v-filepath",
    "container_filename:mbstr=v-container_filename",
    "login_username:mbstr=v-login_username",
    "engine_type:u32=4294967295",
    "pattern_version:mbstr=v-pattern_version",
    "engine_version:mbstr=v-engine_version",
};

// One log kind: its name (what GetLogName returns and the base of its file name), a factory, its
// entry ID, its own attributes in written order, and the console line printed when its setAtt
// fails.
struct Kind {
    const char *name;
    std::function<CCLMLOG *()> make;
    unsigned int id;
    std::vector<std::string> own;
    const char *failure;
};

// Virus and Spyware share the ID, the list and the failure text; they differ only in name, and so
// in file.
const Kind kKinds[] = {
    {"Scan", [] { return new CScanLog; }, 134217730,
     {"action:u8=5", "action_result:u8=6", "message_count:u32=7", "attachment_count:u32=8",
      "virus_count:u32=9", "function_code:u16=4464", "start_time:time=2024-01-02 03:04:05"},
     "error in setScanAtt()"},
    {"Virus", [] { return new CVirusLog; }, 1, kVirusList, "error in virus setAtt()"},
    {"Spyware", [] { return new CSpywareLog; }, 1, kVirusList, "error in virus setAtt()"},
    {"System", [] { return new CSystemLog; }, 67108893,
     {"description1:mbstr=v-description1", "description2:mbstr=v-description2"},
     "error in setSystemAtt()"},
};

TEST_F(LogTest, EachKindWritesItsListsInOrder)
{
    for (const Kind &k : kKinds) {
        JotwtrStandIn::reset();
        std::unique_ptr<CCLMLOG> log(k.make());
        EXPECT_STREQ(log->GetLogName(), k.name);
        // Sets the level that the entry carries as level=2.
        log->m_iLogLevel = 2;
        // A failed ASSERT inside the lambda leaves only the lambda; the checks after it still run.
        std::string out = captureStdout([&] {
            ASSERT_EQ(log->WriteLogInitial(), 0) << k.name;
            fillEverything(*log);
            EXPECT_EQ(log->WriteLog(), 0) << k.name;
        });
        EXPECT_EQ(out, "") << k.name;

        // An entry is the header (ID, level, version), then the kind's own list, then kCommon.
        std::vector<std::string> expected = {"id=" + std::to_string(k.id), "level=2",
                                             "version=1.0"};
        expected.insert(expected.end(), k.own.begin(), k.own.end());
        expected.insert(expected.end(), kCommon.begin(), kCommon.end());
        auto entries = JotwtrStandIn::entries(logFile(kLogDir, k.name));
        ASSERT_EQ(entries.size(), 1u) << k.name;
        EXPECT_EQ(entries[0], expected) << k.name;

        // Whatever the kind, its text log is the "Scan device".
        const std::string device = std::string("GetTextLog\t") + kLogDir + "\t" + k.name +
                                   "\t1\t(null)\tScan device\t0";
        // GetTextLog is called twice with the same arguments: once by WriteLogInitial and once by
        // WriteLog.
        EXPECT_EQ(JotwtrStandIn::calls("GetTextLog"),
                  std::vector<std::string>({device, device})) << k.name;
    }
}

TEST_F(LogTest, OnlyTheValuesPresentAreWrittenAgainEachTime)
{
    std::unique_ptr<CCLMLOG> log(new CSystemLog);
    ASSERT_EQ(log->WriteLogInitial(), 0);
    // The library's count configuration is switched on once per process.
    JotwtrStandIn::reset();
    ASSERT_EQ(log->WriteLogInitial(), 0);
    // A second initialisation still makes all of its calls and releases its text log at once; the
    // code page passed to the library is UTF8.
    EXPECT_EQ(JotwtrStandIn::calls(),
              std::vector<std::string>({
                  "SetDefinitionPath\t" VNLX_LOG_DEFINITION_FILE, "SetLocale\t18",
                  "SetCodePage\tUTF8", "SetProductVersion\t1.0", "IsEnableCountConfig",
                  "GetTextLog\t" + kLogDir + "\tSystem\t1\t(null)\tScan device\t0",
                  "ReleaseLog\tSystem"}));

    JotwtrStandIn::reset();
    // No other attribute is set, so the entry carries only description1 and level 0, the level a
    // new object starts with.
    log->m_mapStrAttrib["description1"] = "only";
    ASSERT_EQ(log->WriteLog(), 0);
    ASSERT_EQ(log->WriteLog(), 0);  // the maps are kept, the entry is not
    auto entries = JotwtrStandIn::entries(logFile(kLogDir, "System"));
    const std::vector<std::string> one = {"id=67108893", "level=0", "version=1.0",
                                          "description1:mbstr=only"};
    EXPECT_EQ(entries, std::vector<std::vector<std::string>>({one, one}));
    // The calls of one write: attach, level, ID, the attributes and the write, then detach,
    // release and clear the library's attributes.
    const std::vector<std::string> write = {
        "GetTextLog\t" + kLogDir + "\tSystem\t1\t(null)\tScan device\t0",
        "AddLogDevice", "SetLogLevel\t0", "SetEntryID\t67108893",
        "AddAttribMBStr\tdescription1\tonly", "WriteEntry", "RemoveLogDevice",
        "ReleaseLog\tSystem", "ClearAttribs"};
    std::vector<std::string> twice = write;
    twice.insert(twice.end(), write.begin(), write.end());
    EXPECT_EQ(JotwtrStandIn::calls(), twice);
}

TEST_F(LogTest, LibraryFailuresPrintTheirTextsAndClearUp)
{
    const std::string initFailure = "SetLocale: failure requested by the test fixture\n"
                                    "error in WriteLogInitial()\n" + kErrorText + "\n";
    // Initialisation, printed and silent.
    for (bool print : {true, false}) {
        std::unique_ptr<CCLMLOG> log(new CVirusLog);
        // m_bPrintError only decides whether the failure is printed; the result and the stored
        // error text are the same either way.
        log->m_bPrintError = print;
        JotwtrStandIn::fail("SetLocale\n");
        int result = 0;
        EXPECT_EQ(captureStdout([&] { result = log->WriteLogInitial(); }),
                  print ? initFailure : "");
        EXPECT_EQ(result, -1);
        EXPECT_EQ(std::string(log->m_szErrorText), kErrorText);
    }

    // setAtt fails half-way: the kind's text, no entry, everything given
    // back; the next write starts from an empty entry.
    for (const Kind &k : kKinds) {
        JotwtrStandIn::reset();
        std::unique_ptr<CCLMLOG> log(k.make());
        ASSERT_EQ(log->WriteLogInitial(), 0);
        fillEverything(*log);
        // COMPUTER_NAME is the first common attribute, so the failure comes after the kind's own
        // list has been added.
        JotwtrStandIn::fail("AddAttribMBStr COMPUTER_NAME\n");
        int result = 0;
        EXPECT_EQ(captureStdout([&] { result = log->WriteLog(); }),
                  std::string("AddAttribMBStr: failure requested by the test fixture\n") +
                      k.failure + "\n\n") << k.name;
        EXPECT_EQ(result, -1);
        // The entry is never written, so the day's file does not exist.
        EXPECT_FALSE(fs::exists(logFile(kLogDir, k.name))) << k.name;
        auto calls = JotwtrStandIn::calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
                  std::vector<std::string>({"RemoveLogDevice",
                                            std::string("ReleaseLog\t") + k.name,
                                            "ClearAttribs"})) << k.name;
        // With the failure cleared, the next write holds exactly the header, the own list and
        // kCommon, so nothing added before the failure lingers in the library.
        JotwtrStandIn::fail("");
        EXPECT_EQ(log->WriteLog(), 0);
        auto entries = JotwtrStandIn::entries(logFile(kLogDir, k.name));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].size(), 3 + k.own.size() + kCommon.size()) << k.name;
    }

    // Failures of WriteLog's own calls, after a failed initialisation of the
    // same object: its error text is the third line.
    const struct {
        const char *fail;
        const char *message;
        std::vector<std::string> cleanUp;  // the last calls
    } writeCases[] = {
        {"GetTextLog\n", "GetTextLog", {"GetTextLog\t" + kLogDir + "\tScan\t1\t(null)\tScan device\t0"}},
        {"AddLogDevice\n", "AddLogDevice", {"AddLogDevice", "ReleaseLog\tScan", "ClearAttribs"}},
        {"WriteEntry\n", "WriteEntry", {"WriteEntry", "RemoveLogDevice", "ReleaseLog\tScan", "ClearAttribs"}},
        {"RemoveLogDevice\n", "RemoveLogDevice", {"WriteEntry", "RemoveLogDevice", "ReleaseLog\tScan", "ClearAttribs"}},
    };
    // Clean-up reaches only as far as the setup got: a failed GetTextLog is the last call, a
    // failed AddLogDevice skips RemoveLogDevice, and failures at or after WriteEntry run the whole
    // clean-up.
    for (const auto &c : writeCases) {
        std::unique_ptr<CCLMLOG> log(new CScanLog);
        // Failing SetCodePage first fills m_szErrorText; WriteLog still runs afterwards and prints
        // that text as its third line.
        JotwtrStandIn::fail("SetCodePage\n");
        captureStdout([&] { log->WriteLogInitial(); });
        JotwtrStandIn::reset();
        JotwtrStandIn::fail(c.fail);
        // One attribute, so the write has something to add.
        log->m_mapIntAttrib["action"] = 1;
        int result = 0;
        EXPECT_EQ(captureStdout([&] { result = log->WriteLog(); }),
                  std::string(c.message) + ": failure requested by the test fixture\n"
                  "error in WriteLog()\n" + kErrorText + "\n") << c.fail;
        EXPECT_EQ(result, -1) << c.fail;
        auto calls = JotwtrStandIn::calls();
        ASSERT_GE(calls.size(), c.cleanUp.size());
        EXPECT_EQ(std::vector<std::string>(calls.end() - c.cleanUp.size(), calls.end()), c.cleanUp)
            << c.fail;
    }
}

// An exception of another type leaves WriteLog, but only after the device
// is detached and released and the entry cleared, even when those calls
// fail as well. WriteSystemLog reports it instead of ending the process.
TEST_F(LogTest, OtherExceptionsLeaveOnlyAfterTheCleanUp)
{
    const std::vector<std::string> cleanUp = {"RemoveLogDevice", "ReleaseLog\tScan",
                                              "ClearAttribs"};
    const struct {
        const char *fail;
        bool thrown;
    } cases[] = {
        {"other WriteEntry\n", true},
        {"other WriteEntry\nother RemoveLogDevice\nother ClearAttribs\n", true},
        {"other RemoveLogDevice\n", false},
    };
    for (const auto &c : cases) {
        JotwtrStandIn::reset();
        std::unique_ptr<CCLMLOG> log(new CScanLog);
        ASSERT_EQ(log->WriteLogInitial(), 0);
        JotwtrStandIn::fail(c.fail);
        log->m_mapIntAttrib["action"] = 1;
        int result = 0;
        std::string out = captureStdout([&] {
            if (c.thrown) {
                // The "other" failures come out of WriteLog as std::bad_alloc.
                EXPECT_THROW(log->WriteLog(), std::bad_alloc) << c.fail;
            } else {
                result = log->WriteLog();
            }
        });
        EXPECT_EQ(out, "") << c.fail;
        // A throw from RemoveLogDevice alone does not leave WriteLog: it returns -1 and prints
        // nothing.
        if (!c.thrown) {
            EXPECT_EQ(result, -1) << c.fail;
        }
        // In every row the clean-up calls come last, even when they throw themselves.
        auto calls = JotwtrStandIn::calls();
        ASSERT_GE(calls.size(), cleanUp.size());
        EXPECT_EQ(std::vector<std::string>(calls.end() - cleanUp.size(), calls.end()), cleanUp)
            << c.fail;
    }

    JotwtrStandIn::reset();
    JotwtrStandIn::fail("other WriteEntry\n");
    SyslogCapture::clear();
    // WriteSystemLog catches the exception and logs its type after "Error:".
    EXPECT_NO_THROW(WriteSystemLog("lost", "r"));
    EXPECT_TRUE(logged("Error: std::bad_alloc"));
    // A throw during initialisation is caught as well.
    JotwtrStandIn::fail("other SetLocale\n");
    EXPECT_NO_THROW(WriteSystemLog("lost", "r"));
}

TEST_F(LogTest, PurgeOldLogsPassesTheAgeAndFailsSilently)
{
    const std::string old = kLogDir + "/System-20200101.log";
    std::ofstream(old) << "x\n";
    // The access time is left alone and the modification time set to 2020-01-01, far more than 30
    // days before kNow.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1577836800, 0}};  // 2020-01-01
    utimensat(AT_FDCWD, old.c_str(), times, 0);

    // MaxLogDay -1 reaches the library as 4294967295 days, so the 2020 file is kept.
    writeConfig(logsConfig(kLogDir, "-1"));
    std::unique_ptr<CCLMLOG> log(new CSystemLog);
    EXPECT_EQ(log->PurgeOldLogs(), 0);
    EXPECT_EQ(JotwtrStandIn::calls(),
              std::vector<std::string>({"DeleteLogsByAge\t" + kLogDir + "\tSystem\t4294967295"}));
    EXPECT_TRUE(fs::exists(old));

    // A failed purge returns -1 and prints nothing.
    JotwtrStandIn::fail("DeleteLogsByAge System\n");
    int result = 0;
    EXPECT_EQ(captureStdout([&] { result = log->PurgeOldLogs(); }), "");
    EXPECT_EQ(result, -1);

    // Set directly with the failure cleared: a 30-day limit removes the 2020 file.
    log->m_iMaxLogDay = 30;
    JotwtrStandIn::fail("");
    EXPECT_EQ(log->PurgeOldLogs(), 0);
    EXPECT_FALSE(fs::exists(old));
}

// A small file system of its own, filled until exactly blocks 4096-byte
// blocks are left for unprivileged users.
class SmallDisk {
public:
    explicit SmallDisk(const std::string &dir) : m_dir(dir)
    {
        fs::create_directories(dir);
        // Mounting needs the right to mount; the test checks mounted() and stops without it. The
        // file system holds 1 MiB.
        m_mounted = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            umount(m_dir.c_str());
    }
    bool mounted() const { return m_mounted; }

    // Appends filler so the count of blocks free to unprivileged users drops to exactly blocks,
    // and fails if the block size is not 4096, the count is already lower, or the result misses.
    // Filler is only appended, so free space can shrink but never come back.
    bool leave(unsigned long blocks)
    {
        struct statfs st;
        if (statfs(m_dir.c_str(), &st) != 0 || st.f_bsize != 4096 || st.f_bavail < blocks)
            return false;
        std::ofstream(m_dir + "/filler", std::ios::app)
            << std::string((st.f_bavail - blocks) * 4096, 'f');
        return statfs(m_dir.c_str(), &st) == 0 && st.f_bavail == blocks;
    }

private:
    std::string m_dir;
    bool m_mounted;
};

TEST_F(LogTest, AnEntryNeedsHalfAMegabyteFree)
{
    const std::string dir = kWork + "/small";
    SmallDisk disk(dir);
    ASSERT_TRUE(disk.mounted());
    writeConfig(logsConfig(dir));
    std::unique_ptr<CCLMLOG> log(new CSystemLog);
    ASSERT_EQ(log->WriteLogInitial(), 0);
    log->m_mapStrAttrib["description1"] = "fits";

    // 128 blocks are 1024 units: enough. The entry itself takes a block.
    ASSERT_TRUE(disk.leave(128));
    // At 128 free blocks, 524288 bytes, the write succeeds; at 127 it is refused.
    EXPECT_EQ(log->WriteLog(), 0);
    ASSERT_TRUE(disk.leave(127));
    JotwtrStandIn::reset();
    int result = 0;
    EXPECT_EQ(captureStdout([&] { result = log->WriteLog(); }), "");
    EXPECT_EQ(result, -1);
    // The refusal comes before any library call, not even GetTextLog.
    EXPECT_EQ(JotwtrStandIn::calls(), std::vector<std::string>());
    EXPECT_EQ(JotwtrStandIn::entries(logFile(dir, "System")).size(), 1u);

    // A system event is refused the same way, without a word.
    SyslogCapture::clear();
    // WriteSystemLog uses the same small directory, because the configuration names it.
    EXPECT_EQ(captureStdout([] { WriteSystemLog("full", "disk"); }), "");
    EXPECT_EQ(JotwtrStandIn::entries(logFile(dir, "System")).size(), 1u);
    EXPECT_FALSE(logged("Error:"));
}

std::vector<std::string> systemEvent(const std::string &description, const std::string &reason,
                                     const std::string &host)
{
    // Record WriteSystemLog writes: the description in both description fields, the reason as
    // REASON_CODE_DESCRIPTION and the host name, with fixed codes for everything else.
    return {"id=67108893",
            "level=0",
            "version=1.0",
            "description1:mbstr=" + description,
            "description2:mbstr=" + description,
            "COMPUTER_NAME:mbstr=" + host,
            "PRODUCT_CODE:u16=51",
            "PRODUCT_PLATFORM_CODE:u16=8",
            "PRODUCT_LANGUAGE_CODE:u32=1701707776",
            "PRODUCT_VERSION:mbstr=3.0",
            "COMPONENT_CODE:u32=8",
            "SEVERITY_CODE:u8=3",
            "REASON_CODE:i32=0",
            "REASON_CODE_SYMBOL:mbstr=",
            "REASON_CODE_SOURCE:u32=0",
            "REASON_CODE_DESCRIPTION:mbstr=" + reason,
            "TIMEZONE_DIFFERENCE:i16=0",
            "DAYLIGHT_SAVING_ACTIVE:bool=1"};
}

TEST_F(LogTest, WriteSystemLogWritesTheWholeRecord)
{
    char host[256] = {};
    // The buffer is zeroed and one byte held back, so the name stays terminated even if it is cut.
    gethostname(host, sizeof host - 1);
    // LANG is C beforehand to show that WriteSystemLog sets it to en_US.
    setenv("LANG", "C", 1);
    EXPECT_EQ(captureStdout([] {
                  WriteSystemLog("Scan started", "by schedule");
                  // An empty description and reason still give a full entry.
                  WriteSystemLog("", "");
              }),
              "");
    EXPECT_EQ(JotwtrStandIn::entries(logFile(kLogDir, "System")),
              std::vector<std::vector<std::string>>(
                  {systemEvent("Scan started", "by schedule", host), systemEvent("", "", host)}));
    EXPECT_STREQ(getenv("LANG"), "en_US");
    EXPECT_TRUE(logged("WriteSystemLog: Enter"));

    // Without a configuration: the default directory, after the console
    // line.
    fs::remove(VNLX_CONFIG_FILE);
    // Removed so that the entry found there comes from this call alone.
    fs::remove_all(VNLX_LOG_DIR);
    EXPECT_EQ(captureStdout([] { WriteSystemLog("no config", "r"); }), "\nopenXMLFile error \n");
    EXPECT_EQ(JotwtrStandIn::entries(logFile(VNLX_LOG_DIR, "System")),
              std::vector<std::vector<std::string>>({systemEvent("no config", "r", host)}));

    // A failed initialisation is logged; nothing is written, LANG is set.
    writeConfig(logsConfig(kLogDir));
    setenv("LANG", "C", 1);
    SyslogCapture::clear();
    // Failing GetTextLog fails WriteLogInitial; the file keeps just the two entries written above.
    JotwtrStandIn::fail("GetTextLog\n");
    EXPECT_EQ(captureStdout([] { WriteSystemLog("lost", "r"); }),
              "GetTextLog: failure requested by the test fixture\n"
              "error in WriteLogInitial()\n" + kErrorText + "\n");
    EXPECT_TRUE(logged("Error: initail write log failed, iRet = -1"));
    EXPECT_STREQ(getenv("LANG"), "en_US");
    EXPECT_EQ(JotwtrStandIn::entries(logFile(kLogDir, "System")).size(), 2u);
}

TEST_F(LogTest, SmallHelpers)
{
    EXPECT_STREQ(IntToText(INT_MIN), "-2147483648");
    // IntToShortText keeps at most seven characters: -1234567 becomes -123456.
    EXPECT_STREQ(IntToShortText(-1234567), "-123456");
    EXPECT_STREQ(IntToShortText(42), "42");

    const std::string file = kWork + "/text";
    EXPECT_EQ(WriteTextToFile(file.c_str(), "first line"), 0);
    std::ofstream(file, std::ios::app) << "\nsecond\n";
    char buffer[8] = "unset";
    // Eight bytes hold seven characters and the terminator, so the line is cut to "first l".
    EXPECT_EQ(ReadLineFromFile(file.c_str(), buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "first l");
    char line[64];
    EXPECT_EQ(ReadLineFromFile(file.c_str(), line, sizeof line), 0);
    // With room to spare, the first line comes back with one trailing space and nothing of the
    // second.
    EXPECT_STREQ(line, "first line ");
    EXPECT_EQ(ReadLineFromFile((kWork + "/none").c_str(), buffer, sizeof buffer), -1);
    char tiny[1] = {'u'};  // no room for a character: refused, untouched
    EXPECT_EQ(ReadLineFromFile(file.c_str(), tiny, 1), -1);
    EXPECT_EQ(tiny[0], 'u');
    EXPECT_EQ(WriteTextToFile((kWork + "/no/such/dir").c_str(), "x"), -1);

    fs::create_symlink(kWork + "/none", kWork + "/link");
    // A link whose target is missing still counts as existing.
    EXPECT_TRUE(PathExists((kWork + "/link").c_str()));
    EXPECT_FALSE(PathExists((kWork + "/none").c_str()));

    // The trace file in the shared temporary directory is never written
    // through a link; the sandbox's own /tmp here.
    ASSERT_EQ(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777"), 0);
    // Without the switch file nothing is traced and no file appears, yet the result is still 0.
    EXPECT_EQ(TraceToLogDb("off"), 0);
    EXPECT_FALSE(fs::exists(VNLX_LOGDB_FILE));
    // An existing switch file turns tracing on, and each call then adds one line.
    std::ofstream(VNLX_LOGDB_SWITCH).close();
    EXPECT_EQ(TraceToLogDb("one"), 0);
    EXPECT_EQ(TraceToLogDb("two"), 0);
    EXPECT_EQ(JotwtrStandIn::lines(VNLX_LOGDB_FILE), std::vector<std::string>({"one", "two"}));
    struct stat st;
    ASSERT_EQ(stat(VNLX_LOGDB_FILE, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);  // root's trace is root's to read
    fs::remove(VNLX_LOGDB_FILE);
    // Only a regular file is written: a pipe planted there neither blocks
    // the caller nor gets the text.
    ASSERT_EQ(mkfifo(VNLX_LOGDB_FILE, 0666), 0);
    EXPECT_EQ(TraceToLogDb("piped"), 0);
    fs::remove(VNLX_LOGDB_FILE);
    // A link in the file's place is not followed, so its target is never created.
    fs::create_symlink(kWork + "/victim", VNLX_LOGDB_FILE);
    EXPECT_EQ(TraceToLogDb("planted"), 0);
    EXPECT_FALSE(fs::exists(kWork + "/victim"));
    // Unmounted so the rest of the run sees /tmp as it was before.
    umount("/tmp");
}

} // namespace
