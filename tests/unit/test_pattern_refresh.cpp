// The scan-engine binding and the engine and pattern version refresh:
// binding the installed stand-in engine, a copy lacking its last entry
// point, and no library; the version texts; the report to the stand-in
// agent host (byte-exact, each last-update time once, ten tries a second
// apart on the virtual clock); and the installed vnlxmain -U writing the
// versions into the configuration and, when registered, Product.ini.
#include "update/mirex_binding.h"
#include "update/pattern_refresh.h"
#include "update/update_flags.h"

#include "common/config.h"
#include "common/dbglog.h"
#include "common/paths.h"
#include "platform/libmirex/mirex.h"
#include "platform/libxmlface/xmlface.h"
#include "support/standins.h"
#include "support/store_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kRoot = VNLX_ROOT_DIR;
const std::string kCfg = VNLX_CONFIG_FILE;
// Printed on standard output whenever the library cannot be loaded or an entry point is missing.
const std::string kNoLibrary = "get mirex api address error !\n";
// Printed when the agent host cannot be reached after all the tries.
const std::string kHostDown =
    "The Varnell services are not started. The result(s) of the command will not be logged. "
    "Restart the Varnell services, then try again.\n";

std::string readFile(const std::string &path)
{
    return EntityStandIn::readAll(path);
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// The library name is appended with a slash added only when the directory lacks a trailing one.
// Doubled slashes are kept as given.
TEST(MirexBinding, LibraryPath)
{
    const struct {
        const char *dir;
        const char *path;
    } cases[] = {
        {"/opt/x/", "/opt/x/libmirex.so"},
        {"/opt/x", "/opt/x/libmirex.so"},
        {"/opt/x//", "/opt/x//libmirex.so"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(MirexLibraryPath(c.dir), c.path) << c.dir;
}

// Every entry point of the table is set.
bool allBound()
{
    // MIREX_ENTRY_POINTS expands CHECK_BOUND once for each entry the table declares, so no entry
    // can be left out of the check.
    bool all = true;
#define CHECK_BOUND(name, type) all = all && MirexEntryTable.name != nullptr;
    MIREX_ENTRY_POINTS(CHECK_BOUND)
#undef CHECK_BOUND
    return all;
}

// The table is a global that keeps its state across calls and tests, so it is reset before the
// first case.
TEST(MirexBinding, BindsAllEntryPointsOrReportsFailure)
{
    // No library: nothing looked up.
    MirexEntryTable = MirexEntries{};
    testing::internal::CaptureStdout();
    // 0 means failure. The handle stays null when the library does not open, and no entry point is
    // looked up.
    EXPECT_EQ(LoadMIrexLibrary("/run/no-such-dir"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kNoLibrary);
    EXPECT_EQ(MirexEntryTable.handle, nullptr);
    EXPECT_EQ(MirexEntryTable.MXInit, nullptr);

    // A library without its last entry point: the others are bound.
    testing::internal::CaptureStdout();
    // The handle is kept and the earlier entries are bound. Only the missing last one stays null,
    // with the same message as no library.
    EXPECT_EQ(LoadMIrexLibrary(VNLX_PARTIAL_MIREX_DIR "/"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kNoLibrary);
    EXPECT_NE(MirexEntryTable.handle, nullptr);
    EXPECT_NE(MirexEntryTable.MXSetConfig, nullptr);
    EXPECT_EQ(MirexEntryTable.MXGetLastPattern, nullptr);

    // The installed engine: all 50, nothing printed.
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadMIrexLibrary(VNLX_ROOT_DIR), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(allBound());
}

// FormatPatternVersion writes number/100000, then (number/100)%1000 as three digits, then
// number%100 as two. 4294967295 gives 42949, 672 and 95. A smaller size truncates as the table
// shows, and size 1 gives the empty string.
TEST(VersionTexts, PatternAndEngine)
{
    const struct {
        unsigned number;
        int size;
        const char *text;
    } patterns[] = {
        {455700, 128, "4.557.00"}, {400105, 128, "4.001.05"},     {54500, 15, "0.545.00"},
        {0, 15, "0.000.00"},       {4294967295u, 15, "42949.672.95"}, {455700, 6, "4.55"},
        {455700, 1, ""},
    };
    for (const auto &c : patterns) {
        char buf[128];
        // The buffer is filled with 'x' first, so a missing terminator would show in the compared
        // text.
        memset(buf, 'x', sizeof buf);
        FormatPatternVersion(buf, c.size, c.number);
        EXPECT_EQ(std::string(buf), c.text) << c.number << " in " << c.size;
    }

    // EngineVersionText uses parts 0, 1 and 3. Part 1 is filled out to three digits (5 and 50 both
    // give 500), part 2 is ignored, and the whole text is cut at 11 characters.
    const struct {
        unsigned parts[4];
        const char *text;
    } engines[] = {
        {{8, 910, 7, 1002}, "8.910.1002"},
        {{9, 5, 0, 1001}, "9.500.1001"},
        {{9, 50, 0, 1001}, "9.500.1001"},
        {{1, 0, 0, 0}, "1.000.0"},
        // At most 11 characters.
        {{10, 123, 0, 12345}, "10.123.1234"},
    };
    for (const auto &c : engines)
        EXPECT_EQ(EngineVersionText(c.parts), c.text) << c.text;
}

// Builds the expected report byte for byte, with the tabs, newlines and parameter order the sender
// must produce.
std::string message(const std::vector<std::pair<std::string, std::string>> &params)
{
    std::string m = "<Message SrcID=\"R84ARED1-E5Z9-4u34-D77O-3V988374UR57\" "
                    "SrcType=\"PDT_Varnell_for_Linux\" DstID=\"\" DstType=\"VNLX_Entity\" "
                    "Session=\"1\" Locale=\"\">\n\t<Set ID=\"ReleaseSettings\">";
    for (const auto &p : params)
        m += "\n\t\t<Parameter ID=\"" + p.first + "\" Value=\"" + p.second + "\"/>";
    return m + "\n\t</Set>\n</Message>";
}

TEST(ReleaseSettings, EscapesValuesAndReportsEachTimeOnce)
{
    PatternVersions v;
    // The engine version carries all four XML special characters, which must come out as entities.
    v.engineVersion = "9&<1>\"";
    v.engineTime = "E";
    v.virusVersion = "4.557.00";
    v.virusDate = "2024-03-07";
    v.virusTime = "V";
    v.spywareVersion = "0.783.00";
    v.spywareDate = "2023-12-31";
    v.spywareTime = "S";

    // Outside the mask the flags are neither used nor cleared.
    g_engineUpdated = g_virusPatternUpdated = g_spywarePatternUpdated = true;
    const std::vector<std::pair<std::string, std::string>> plain = {
        {"EngineNumber", "9&amp;&lt;1&gt;&quot;"},
        {"PatternNumber", "4.557.00"},
        {"PatternCreatedDate", "2024-03-07"},
        {"SpywarePatternVersion", "0.783.00"},
        {"SpywarePatternDate", "2023-12-31"},
    };
    // Mask 0x04 adds no time parameter and leaves the three flags set.
    EXPECT_EQ(ReleaseSettingsMessage(v, 0x04), message(plain));
    EXPECT_TRUE(g_engineUpdated && g_virusPatternUpdated && g_spywarePatternUpdated);

    g_virusPatternUpdated = false;
    auto timed = plain;
    // With mask 0x23 and the virus flag false, only the engine and spyware times are added, each
    // after its own version.
    timed.insert(timed.begin() + 1, {"EngineLastUpdateTime", "E"});
    timed.push_back({"SpywarePatternLastUpdateTime", "S"});
    EXPECT_EQ(ReleaseSettingsMessage(v, 0x23), message(timed));
    // That call leaves all three flags false, so the same call again reports the versions without
    // times.
    EXPECT_FALSE(g_engineUpdated || g_virusPatternUpdated || g_spywarePatternUpdated);
    EXPECT_EQ(ReleaseSettingsMessage(v, 0x23), message(plain));
}

// An installation with the stand-in engine 9.5.x.1001, two virus patterns
// (the newer delivered in upper case) and a spyware pattern whose name is
// longer than 16 characters.
class RefreshTest : public ::testing::Test {
protected:
    // Every test gets a fresh global logger, no engine records, and only the pattern files written
    // here. Leftovers of either case are removed, so the newest file is the one chosen below.
    void SetUp() override
    {
        g_dbglog = new CDbgLog("t", 0, LOG_LOCAL3);
        g_dbglog->setDebugLevel(5);
        EntityStandIn::clear();
        fs::remove_all(MIREX_RECORDS_DIR);
        for (const auto &e : fs::directory_iterator(kRoot)) {
            std::string name = e.path().filename();
            if (strncasecmp(name.c_str(), "virptn.", 7) == 0 ||
                strncasecmp(name.c_str(), "ssaptn.", 7) == 0)
                fs::remove(e.path());
        }
        writeFile(kRoot + "/" MIREX_VERSION_FILE, "9.5.0.1001\n");
        writeFile(kRoot + "/VIRPTN.455700", "455700 2024-03-07\n");
        writeFile(kRoot + "/virptn.455600", "455600 2024-02-01\n");
        writeFile(kRoot + "/SSAPTN.00000078300", "78300 2023-12-31\n");
        // The spyware pattern entry holds "old" until a refresh records the current name.
        writeFile(VNLX_UQCFG_INI, "[local_pattern_filename]\nP.20000400=old\n");
        m_clockLog = "/run/vnlx-refresh-clock.log";
        fs::remove(m_clockLog);
        setenv("VNLX_VCLOCK_LOG", m_clockLog.c_str(), 1);
        setenv("VNLX_VCLOCK_START", "1700000000", 1);
    }
    void TearDown() override
    {
        m_entity.stop();
        unsetenv("VNLX_VCLOCK_LOG");
        unsetenv("VNLX_VCLOCK_START");
        delete g_dbglog;
        g_dbglog = nullptr;
    }

    // The clock log expected after n one-second sleeps.
    std::string sleeps(int n)
    {
        std::string out;
        for (int i = 0; i < n; i++)
            out += "sleep 1\n";
        return out;
    }

    static void fail(const char *entryPoint)
    {
        fs::create_directories(MIREX_FAIL_DIR);
        writeFile(std::string(MIREX_FAIL_DIR "/") + entryPoint, "-3\n");
    }

    // The version texts this installation yields; they form the untimed part of every report.
    const std::vector<std::pair<std::string, std::string>> m_versions = {
        {"EngineNumber", "9.500.1001"},
        {"PatternNumber", "4.557.00"},
        {"PatternCreatedDate", "2024-03-07"},
        {"SpywarePatternVersion", "0.783.00"},
        {"SpywarePatternDate", "2023-12-31"},
    };
    EntityStandIn m_entity;
    std::string m_clockLog;
};

TEST_F(RefreshTest, ReportsToTheAgentHostOnce)
{
    writeFile(kCfg, "<Document/>\n");
    ASSERT_TRUE(m_entity.start());
    g_virusPatternUpdated = true;
    g_engineUpdated = true;
    g_spywarePatternUpdated = false;
    // The virtual clock, fixed in SetUp, moves only while the refresh sleeps.
    time_t now = time(nullptr);
    char stamp[32];
    // Formatted the way the report gives PatternLastUpdateTime.
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", localtime(&now));
    testing::internal::CaptureStdout();
    // With mask 0x01 only the virus time is sent, and only by the first call, which consumes the
    // flag.
    EXPECT_EQ(UpdateConfigurationFileAboutPattern(0x01, false), 0);
    EXPECT_EQ(UpdateConfigurationFileAboutPattern(0x01, false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    auto first = m_versions;
    first.push_back({"PatternLastUpdateTime", stamp});
    std::vector<std::string> sent = EntityStandIn::messages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], message(first));
    EXPECT_EQ(sent[1], message(m_versions)) << "the time is reported once";
    EXPECT_TRUE(g_engineUpdated) << "not in the mask, not consumed";
    // The two calls leave two one-second sleeps in the clock log.
    EXPECT_EQ(readFile(m_clockLog), sleeps(2));

    // Newest names in lower case, whole; the spyware name recorded.
    EXPECT_TRUE(exists(kRoot + "/virptn.455700"));
    EXPECT_FALSE(exists(kRoot + "/VIRPTN.455700"));
    EXPECT_TRUE(exists(kRoot + "/virptn.455600"));
    EXPECT_TRUE(exists(kRoot + "/ssaptn.00000078300"));
    // The spyware pattern file name, in lower case, replaces the "old" entry.
    EXPECT_EQ(readFile(VNLX_UQCFG_INI), "[local_pattern_filename]\nP.20000400=ssaptn.00000078300\n");
    // Nothing is written into the configuration; the session is ended.
    EXPECT_EQ(readFile(kCfg), "<Document/>\n");
    EXPECT_FALSE(exists(kCfg + ".bak"));
    std::string calls = readFile(MIREX_CALLS_FILE);
    // The calls log ends with MXQuit returning 0, which shows the session was closed.
    EXPECT_EQ(calls.substr(calls.size() - 11), "MXQuit = 0\n");
}

// No host is started: ten tries leave ten sleeps, the message is printed, and the result is still
// 0.
TEST_F(RefreshTest, TriesTenTimesWhileTheHostIsDown)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(UpdateConfigurationFileAboutPattern(0, false), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kHostDown);
    EXPECT_EQ(readFile(m_clockLog), sleeps(10));
}

TEST_F(RefreshTest, EngineFailures)
{
    ASSERT_TRUE(m_entity.start());

    // Unreadable engine version and patterns: empty and zero texts.
    fail("MXGetVersion");
    fail("MXReadVirusPattern");
    EXPECT_EQ(UpdateConfigurationFileAboutPattern(0, false), 0);
    // No session: nothing read or sent, the failed session still ended.
    fail("MXInit");
    EXPECT_EQ(UpdateConfigurationFileAboutPattern(0, false), 1);

    std::vector<std::string> sent = EntityStandIn::messages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], message({{"EngineNumber", ""},
                                {"PatternNumber", "000000"},
                                {"PatternCreatedDate", "0000-00-00"},
                                {"SpywarePatternVersion", "00000"},
                                {"SpywarePatternDate", "0000-00-00"}}));
    std::string calls = readFile(MIREX_CALLS_FILE);
    std::string last = "MXInit " + std::to_string(getpid()) + " vnlxmain 0 = -3\nMXQuit = -4\n";
    // Guards the substr below against a log shorter than the expected tail.
    ASSERT_GE(calls.size(), last.size());
    EXPECT_EQ(calls.substr(calls.size() - last.size()), last);
}

struct RunResult {
    int status;
    std::string out;
};

// Standard output and error go to one file, so the console text is compared as one. The wait has
// no time limit.
RunResult runMain(const char *option)
{
    const std::string outPath = "/run/vnlx-refresh-out";
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        char *argv[] = {const_cast<char *>("vnlxmain"), const_cast<char *>(option), nullptr};
        execv(VNLX_MAIN_PROGRAM, argv);
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return {status, readFile(outPath)};
}

// Every -U key is in the UPDRAFT group.
std::string stored(const char *key, const std::string &file = kCfg)
{
    CXMLObject doc(file.c_str(), CXMLObject::INPUT_FILE, false, false, "UTF-8",
                   xercesc::XMLFormatter::UnRep_CharRef, true, false);
    return storeValue(&doc, "UPDRAFT", key);
}

TEST_F(RefreshTest, VnlxmainWritesTheVersions)
{
    const std::string config = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<Document>\n"
                               "  <Group Type=\"CONFIGURATION\">\n"
                               "    <P Name=\"UserDebugLevel\" Value=\"5\"/>\n"
                               "  </Group>\n"
                               "  <Group Type=\"UPDRAFT\">\n"
                               "    <P Name=\"patternVersion\" Value=\"4.521.00\"/>\n"
                               "    <P Name=\"SpywarePatternVersion\" Value=\"0.700.00\"/>\n"
                               "    <P Name=\"SpywarePatternDate\" Value=\"2020-01-01\"/>\n"
                               "  </Group>\n"
                               "</Document>\n";
    const std::string product = "[engine_info]\nVersion=8.000.1000\nLastUpdateTime=old\n"
                                "[pattern_info]\nVersion=4.521.00\nLastUpdateTime=old\n"
                                "[spyware_pattern_info]\nVersion=0.700.00\nLastUpdateTime=old\n";
    const std::string uqcfg = "[local_pattern_filename]\nP.20000400=old\n";
    const std::string newUqcfg = "[local_pattern_filename]\nP.20000400=ssaptn.00000078300\n";
    // Renamed away for the no-engine case, so that binding the library fails.
    const std::string lib = kRoot + "/" MIREX_LIBRARY_NAME;
    const struct {
        bool registered;
        bool engine;
        const char *console;
        const char *versions[5];  // engine, pattern, date, spyware, date
        std::string product;
        // Registration is an agent file with a non-empty Agent_Guid. Product.ini changes only when
        // registered. Without the engine, zero versions are written, the spyware version in
        // Product.ini is kept and uqcfg is left alone.
        std::string uqcfg;
    } cases[] = {
        {true, true, "", {"9.500.1001", "4.557.00", "2024-03-07", "0.783.00", "2023-12-31"},
         "[engine_info]\nVersion=9.500.1001\nLastUpdateTime=old\n"
         "[pattern_info]\nVersion=4.557.00\nLastUpdateTime=old\n"
         "[spyware_pattern_info]\nVersion=0.783.00\nLastUpdateTime=old\n",
         newUqcfg},
        {false, true, "", {"9.500.1001", "4.557.00", "2024-03-07", "0.783.00", "2023-12-31"},
         product, newUqcfg},
        // No engine: zero versions, the spyware version of Product.ini kept.
        {true, false, kNoLibrary.c_str(),
         {"0.000.0000", "000000", "0000-00-00", "00000", "0000-00-00"},
         "[engine_info]\nVersion=0.000.0000\nLastUpdateTime=old\n"
         "[pattern_info]\nVersion=0.000.00\nLastUpdateTime=old\n"
         "[spyware_pattern_info]\nVersion=0.700.00\nLastUpdateTime=old\n",
         uqcfg},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.registered ? "registered" : "not registered") +
                     (c.engine ? "" : ", no engine"));
        writeFile(kCfg, config);
        fs::remove(kCfg + ".bak");
        writeFile(VNLX_PRODUCT_INI, product);
        writeFile(VNLX_UQCFG_INI, uqcfg);
        writeFile(VNLX_AGENT_INI,
                  std::string("[Common]\nAgent_Guid=") + (c.registered ? "5F3A77C1" : "") + "\n");
        if (!c.engine)
            fs::rename(lib, lib + ".away");

        RunResult r = runMain("-U");
        // Restored right after the run, before any expectation, so later cases and tests find the
        // library.
        if (!c.engine)
            fs::rename(lib + ".away", lib);

        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.console);
        const char *keys[] = {"EngineVersion", "PatternVersion", "PatternDate",
                              "SpywarePatternVersion", "SpywarePatternDate"};
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(stored(keys[i]), c.versions[i]) << keys[i];
        // -U writes no last-update times.
        for (const char *key : {"EngineLastUpdateTime", "PatternLastUpdateTime",
                                "SpywarePatternLastUpdateTime"})
            EXPECT_EQ(stored(key), "(none)") << key;
        // The copy holds the file as it was before the last key was written.
        EXPECT_EQ(stored("SpywarePatternVersion", kCfg + ".bak"), c.versions[3]);
        EXPECT_EQ(stored("SpywarePatternDate", kCfg + ".bak"), "2020-01-01");
        EXPECT_EQ(readFile(VNLX_PRODUCT_INI), c.product);
        EXPECT_EQ(readFile(VNLX_UQCFG_INI), c.uqcfg);
        // -U sends nothing to the agent host.
        EXPECT_TRUE(EntityStandIn::messages().empty());
    }

    // The configuration reader takes the written version texts back as the
    // installed pattern numbers.
    CConfig cfg;
    writeFile(kCfg, config);
    ASSERT_EQ(runMain("-U").status, 0);
    ASSERT_EQ(cfg.initialize(VNLX_CONFIG_FILE), 0);
    UQInfo *uq = nullptr;
    UQSrcInfo *src = nullptr;
    UQDstInfo *dst = nullptr;
    int option = 0;
    // The pointers are returned through the out-parameters, so uq must be checked before use.
    cfg.getUQInfo(&uq, &src, &dst, &option);
    ASSERT_NE(uq, nullptr);
    EXPECT_EQ(uq->PatternVersion, 455700);
    EXPECT_EQ(uq->SsaptnVersion, 78300);
}

} // namespace
