// The configuration model on small configuration files written for each
// case into a scratch directory, plus the fixtures of tests/fixtures/config.
// Cases that depend on HOME or the working directory run in a child
// process of their own.
#include "common/config.h"
#include "common/dbglog.h"
#include "support/syslog_capture.h"
#include "support/test_logger.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// One element for writeConfig: group becomes the Group Type attribute and key the P Name
// attribute, both written as they stand, while value is passed through xmlEscape first.
struct Entry {
    const char *group;
    const char *key;
    std::string value;
};

// Escapes only the three characters that would break a double-quoted XML attribute or start
// markup, so a value such as a<"b is written as a&lt;&quot;b and every other character, including
// '>' and single quotes, is copied unchanged.
std::string xmlEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

class ConfigTest : public ::testing::Test {
protected:
    // Creates one scratch directory for the whole suite, under TMPDIR, or under /tmp when TMPDIR
    // is unset or empty. mkdtemp rewrites its argument in place, so the pattern is copied into a
    // writable, NUL-terminated buffer. realpath resolves the directory so that paths built from
    // s_dir match the working directory the system reports after a chdir into it.
    static void SetUpTestSuite()
    {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/test_config.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        char *real = realpath(name.data(), nullptr);
        ASSERT_NE(real, nullptr);
        s_dir = real;
        free(real);
    }

    // Removes the scratch directory and every case file and subdirectory the tests wrote into it.
    static void TearDownTestSuite()
    {
        std::string cmd = "rm -rf '" + s_dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // A configuration file holding the entries, grouped in the order given.
    static std::string writeConfig(const std::vector<Entry> &entries)
    {
        std::vector<std::string> groups;
        for (const Entry &e : entries) {
            bool known = false;
            for (const std::string &g : groups)
                known = known || g == e.group;
            if (!known)
                groups.push_back(e.group);
        }
        std::ostringstream xml;
        xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document>\n";
        for (const std::string &g : groups) {
            xml << "  <Group Type=\"" << g << "\">\n";
            for (const Entry &e : entries) {
                if (g == e.group)
                    xml << "    <P Name=\"" << e.key << "\" Value=\"" << xmlEscape(e.value)
                        << "\"/>\n";
            }
            xml << "  </Group>\n";
        }
        xml << "</Document>\n";
        // Each call gets a new number, case1.xml first, so no case overwrites a file that another
        // case still reads.
        std::string path = s_dir + "/case" + std::to_string(++s_files) + ".xml";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(path) << xml.str();
        return path;
    }

    // Joins the directory given by VNLX_TEST_FIXTURES with the file name.
    static std::string fixture(const char *name)
    {
        return std::string(VNLX_TEST_FIXTURES) + "/" + name;
    }

    // Absolute, symlink-resolved scratch directory shared by every test of the suite.
    static std::string s_dir;
    // Counter behind the caseN.xml names written by writeConfig.
    static int s_files;
};

std::string ConfigTest::s_dir;
int ConfigTest::s_files = 0;

// Joins the values with single spaces and no trailing blank: {1, 0, 1, 1} gives "1 0 1 1", and an
// empty list gives "". Every expected string in the tables uses this form.
std::string ints(std::initializer_list<long> values)
{
    std::string out;
    for (long v : values)
        out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

// Turns a null pointer into "(null)", so a null field and an empty string compare as different
// texts.
std::string str(const char *text)
{
    return text ? text : "(null)";
}

// Asks getUQInfo for the option word alone, passing null for the three record pointers. It starts
// at -1, so a value that was never written would show as -1.
int optionOf(CConfig &c)
{
    int option = -1;
    c.getUQInfo(nullptr, nullptr, nullptr, &option);
    return option;
}

// One table row: what labels the trace, entries make up the file, and field reads one field of the
// loaded config and renders it as text for comparison with expected.
struct RuleCase {
    const char *what;
    std::vector<Entry> entries;
    std::function<std::string(CConfig &)> field;
    std::string expected;
};

TEST_F(ConfigTest, EveryParseRuleGivesTheSpecifiedField)
{
    // Four flags for RealtimeScan in the order of the table. 6 gives "1 0 1 1" and 1 gives "1 1 0
    // 0". An absent or non-digit value leaves all four at 1, while an empty value clears all four.
    auto realtime = [](CConfig &c) {
        ScanInfo *s = c.getScanInfo();
        return ints({s->RealtimeScan, s->RealtimeScanIncoming, s->RealtimeScanOutgoing,
                     s->RealtimeScanRunning});
    };
    // First and second action plus the raw text. "2-5" splits into 2 and 5 and keeps "2-5" as the
    // text, while a lone "3" fills both. An empty value gives zeros and an empty text, not a null
    // one.
    auto realtimePair = [](CConfig &c) {
        ScanInfo *s = c.getScanInfo();
        return ints({s->RealtimeFirstAction, s->RealtimeSecondAction}) + " " +
               str(s->AllTypeAction);
    };
    auto scheduledPair = [](CConfig &c) {
        ScanInfo *s = c.getScanInfo();
        return ints({s->ScheduledFirstAction, s->ScheduledSecondAction});
    };
    // ManualAllTypesAction "-4" has nothing before the dash, so the first action is 0 and the
    // second is 4.
    auto manualPair = [](CConfig &c) {
        ScanInfo *s = c.getScanInfo();
        return ints({s->ManualFirstAction, s->ManualSecondAction});
    };
    // Colons in the command list become semicolons, so "a:b:c" reads "a;b;c". An absent value
    // gives a built-in default list.
    auto excludeComm = [](CConfig &c) { return str(c.getScanInfo()->RealtimeScanExcludeComm); };
    // Weekday names match case-insensitively, so "friday" gives 5 and "Sunday" gives 0. A name
    // with no table row gives 0, while an absent value gives 5. UPDRAFT's own ScheduledWDay
    // "tuesday" gives 2.
    auto scanWday = [](CConfig &c) { return ints({c.getScanInfo()->ScheduledWday}); };
    // Returns the config's UQInfo record through getUQInfo's out parameter, leaving the other
    // outputs unrequested.
    auto uq = [](CConfig &c) {
        UQInfo *u = nullptr;
        c.getUQInfo(&u, nullptr, nullptr, nullptr);
        return u;
    };
    auto src = [](CConfig &c) {
        UQSrcInfo *s = nullptr;
        c.getUQInfo(nullptr, &s, nullptr, nullptr);
        return s;
    };
    // One option name matches case-insensitively, so NO_CACHE and no_cache both give 32.
    // "NO_CACHE|NO_UI" is not split on '|', so, like an unknown name, it gives 0.
    auto option = [](CConfig &c) { return ints({optionOf(c)}); };
    // The dots are dropped and the digits are read as one decimal number: "1.2.3" gives 123, and
    // "0.783.00" for the spyware version gives 78300. A value without digits gives 0.
    auto patternVersion = [uq](CConfig &c) { return ints({uq(c)->PatternVersion}); };
    // Only the leading decimal digits count: "12" gives 12 and "1F" gives 1, while "F1", "A0" and
    // "G1" give 0.
    auto nOption = [uq](CConfig &c) { return ints({uq(c)->ScheduledNOption}); };
    // The whole value must be a non-negative decimal, and leading zeros are allowed, so "0042"
    // gives 42. "-1" and "42 " fall back to 25. ProxyPort "80x", in contrast, keeps its digit
    // prefix 80.
    auto smtpPort = [](CConfig &c) { return ints({c.getNotifInfo()->SmtpPort}); };
    // Group names as they appear in the Group Type attribute.
    const char *S = "SCAN";
    const char *U = "UPDRAFT";
    const char *I = "SOURCEINFO";

    // Other rules traced by the rows: WaitingTime 0 or empty gives 60, and KeepUQLog 7 gives 1.
    // Schedule is 0 when empty but 5 when absent. ProductVersion is read as hex, so "1a2b" gives
    // 6699 and "FFFFFFFF" gives -1. An empty or absent Source falls back to DefaultSource.
    const std::vector<RuleCase> cases = {
        {"RealtimeScan 6", {{S, "RealtimeScan", "6"}}, realtime, "1 0 1 1"},
        {"RealtimeScan 1", {{S, "RealtimeScan", "1"}}, realtime, "1 1 0 0"},
        {"RealtimeScan 0", {{S, "RealtimeScan", "0"}}, realtime, "0 0 0 0"},
        {"RealtimeScan absent", {}, realtime, "1 1 1 1"},
        {"RealtimeScan not digits", {{S, "RealtimeScan", "x"}}, realtime, "1 1 1 1"},
        {"RealtimeScan empty", {{S, "RealtimeScan", ""}}, realtime, "0 0 0 0"},

        {"action 3", {{S, "RealtimeAllTypesAction", "3"}}, realtimePair, "3 3 3"},
        {"action 2-5", {{S, "RealtimeAllTypesAction", "2-5"}}, realtimePair, "2 5 2-5"},
        {"action empty", {{S, "RealtimeAllTypesAction", ""}}, realtimePair, "0 0 "},
        {"scheduled action 2-5", {{S, "ScheduledAllTypesAction", "2-5"}}, scheduledPair, "2 5"},
        {"manual action 3", {{S, "ManualAllTypesAction", "3"}}, manualPair, "3 3"},
        {"manual action -4", {{S, "ManualAllTypesAction", "-4"}}, manualPair, "0 4"},
        // Only the first 20 characters are looked at: the '-' is beyond.
        {"action dash after 20", {{S, "ManualAllTypesAction", "00000000000000000007-9"}},
         manualPair, "7 7"},

        {"exclude a:b:c", {{S, "RealtimeExcludeCommand", "a:b:c"}}, excludeComm, "a;b;c"},
        {"exclude absent", {}, excludeComm, "mirexapp"},

        {"weekday friday", {{S, "ScheduledWDay", "friday"}}, scanWday, "5"},
        {"weekday Sunday", {{S, "ScheduledWDay", "Sunday"}}, scanWday, "0"},
        {"weekday no row", {{S, "ScheduledWDay", "Funday"}}, scanWday, "0"},
        {"weekday absent", {}, scanWday, "5"},
        {"update weekday tuesday", {{U, "ScheduledWDay", "tuesday"}},
         [uq](CConfig &c) { return ints({uq(c)->ScheduledWday}); }, "2"},

        {"WaitingTime 0", {{U, "WaitingTime", "0"}},
         [uq](CConfig &c) { return ints({uq(c)->WaitingTime}); }, "60"},
        {"WaitingTime empty", {{U, "WaitingTime", ""}},
         [uq](CConfig &c) { return ints({uq(c)->WaitingTime}); }, "60"},
        {"WaitingTime 45", {{U, "WaitingTime", "45"}},
         [uq](CConfig &c) { return ints({uq(c)->WaitingTime}); }, "45"},
        {"KeepUQLog 7", {{U, "KeepUQLog", "7"}},
         [uq](CConfig &c) { return ints({uq(c)->KeepUQLog}); }, "1"},
        {"Schedule empty", {{U, "Schedule", ""}},
         [uq](CConfig &c) { return ints({uq(c)->Schedule}); }, "0"},
        {"Schedule absent", {}, [uq](CConfig &c) { return ints({uq(c)->Schedule}); }, "5"},

        {"Option NO_CACHE", {{U, "Option", "NO_CACHE"}}, option, "32"},
        {"Option no_cache", {{U, "Option", "no_cache"}}, option, "32"},
        {"Option two names", {{U, "Option", "NO_CACHE|NO_UI"}}, option, "0"},
        {"Option no row", {{U, "Option", "BOGUS"}}, option, "0"},

        {"version 1.2.3", {{U, "patternVersion", "1.2.3"}}, patternVersion, "123"},
        {"version no digits", {{U, "patternVersion", "abc"}}, patternVersion, "0"},
        // 123456789012 modulo 2^32, as a signed 32-bit value.
        {"version 12 digits", {{U, "patternVersion", "123456789012"}}, patternVersion,
         "-1097262572"},
        {"spyware version", {{U, "SpywarePatternVersion", "0.783.00"}},
         [uq](CConfig &c) { return ints({uq(c)->SsaptnVersion}); }, "78300"},

        {"NOption 12", {{U, "ScheduledNOption", "12"}}, nOption, "12"},
        {"NOption 1F", {{U, "ScheduledNOption", "1F"}}, nOption, "1"},
        {"NOption F1", {{U, "ScheduledNOption", "F1"}}, nOption, "0"},
        {"NOption A0", {{U, "ScheduledNOption", "A0"}}, nOption, "0"},
        {"NOption not hex", {{U, "ScheduledNOption", "G1"}}, nOption, "0"},
        {"manual NOption 35", {{U, "ManualNOption", "35"}},
         [uq](CConfig &c) { return ints({uq(c)->ManualNOption}); }, "35"},
        {"ProductVersion 1a2b", {{U, "ProductVersion", "1a2b"}},
         [uq](CConfig &c) { return ints({uq(c)->ProductVersion}); }, "6699"},
        {"ProductVersion FFFFFFFF", {{U, "ProductVersion", "FFFFFFFF"}},
         [uq](CConfig &c) { return ints({uq(c)->ProductVersion}); }, "-1"},

        {"pattern type default", {}, [uq](CConfig &c) { return ints({uq(c)->PatternType}); },
         "4"},
        {"spyware type default", {}, [uq](CConfig &c) { return ints({uq(c)->SsaptnType}); },
         "0"},
        {"spyware type", {{U, "SpywarePatternType", "qk_uq_pattern_qka_ssa"}},
         [uq](CConfig &c) { return ints({uq(c)->SsaptnType}); }, std::to_string(0x20000400)},
        {"engine type", {{U, "EngineType", "ENGINE_MIREX32_LINUX"}},
         [uq](CConfig &c) { return ints({uq(c)->EngineType}); }, std::to_string(0x20000)},
        {"product type", {{U, "ProductType", "PRODUCT_VNLX"}},
         [uq](CConfig &c) { return ints({uq(c)->ProductType}); }, "135"},
        {"language", {{U, "Language", "LANGUAGE_KOR"}},
         [uq](CConfig &c) { return ints({uq(c)->Language}); }, "16"},
        {"platform", {{U, "Platform", "PLATFORM_LINUX_S390"}},
         [uq](CConfig &c) { return ints({uq(c)->Platform}); }, std::to_string(0x701)},

        {"int with leading zeros", {{"NOTIFICATION", "SmtpPort", "0042"}}, smtpPort, "42"},
        {"int negative", {{"NOTIFICATION", "SmtpPort", "-1"}}, smtpPort, "25"},
        {"int trailing blank", {{"NOTIFICATION", "SmtpPort", "42 "}}, smtpPort, "25"},

        {"ProxyPort absent", {}, [src](CConfig &c) { return ints({src(c)->proxy_port}); }, "0"},
        {"ProxyPort 8080", {{I, "ProxyPort", "8080"}},
         [src](CConfig &c) { return ints({src(c)->proxy_port}); }, "8080"},
        {"ProxyPort 80x", {{I, "ProxyPort", "80x"}},
         [src](CConfig &c) { return ints({src(c)->proxy_port}); }, "80"},
        {"Source empty", {{I, "Source", ""}, {I, "DefaultSource", "http://d"}},
         [src](CConfig &c) { return str(src(c)->source); }, "http://d"},
        {"Source set", {{I, "Source", "http://s"}, {I, "DefaultSource", "http://d"}},
         [src](CConfig &c) { return str(src(c)->source); }, "http://s"},
        {"Source absent", {{I, "DefaultSource", "http://d"}},
         [src](CConfig &c) { return str(src(c)->source); }, "http://d"},
    };
    // Each row loads a fresh CConfig from its own file, so no value carries over between rows. A
    // failed load stops the test rather than comparing against defaults.
    for (const RuleCase &rc : cases) {
        SCOPED_TRACE(rc.what);
        CConfig config;
        ASSERT_EQ(config.initialize(writeConfig(rc.entries).c_str()), 0);
        EXPECT_EQ(rc.field(config), rc.expected);
    }
}

// parse_pair looks a name up in a table of the given row count. It returns 0 and stores the row's
// value on a whole-name, case-insensitive match, and returns -1 otherwise.
TEST_F(ConfigTest, TablesHaveTheirRows)
{
    EXPECT_EQ(g_weekdayTableRows, 7);
    EXPECT_EQ(g_patternTypeTableRows, 5);
    EXPECT_EQ(g_engineTypeTableRows, 16);
    EXPECT_EQ(g_languageTableRows, 5);
    EXPECT_EQ(g_platformTableRows, 9);
    EXPECT_EQ(g_updateOptionTableRows, 11);
    EXPECT_EQ(g_productTypeTableRows, 37);

    CConfig config;
    // The sentinel -9 shows whether the first lookup wrote anything.
    int32_t value = -9;
    EXPECT_EQ(config.parse_pair(g_weekdayTable, "friday", &value, g_weekdayTableRows), 0);
    EXPECT_EQ(value, 5);
    // "fri" is only a prefix of a row name, so the lookup fails and value keeps the 5 of the
    // previous match.
    EXPECT_EQ(config.parse_pair(g_weekdayTable, "fri", &value, g_weekdayTableRows), -1);
    EXPECT_EQ(value, 5);
    EXPECT_EQ(config.parse_pair(g_weekdayTable, nullptr, &value, g_weekdayTableRows), -1);
    // Two rows share a value; names stay distinct.
    EXPECT_EQ(config.parse_pair(g_platformTable, "platform_win32_i386", &value,
                                g_platformTableRows),
              0);
    EXPECT_EQ(value, 1);
}

// parseTimeStr fills from the right: "34:56" gives 0 34 56 and "56" gives 0 0 56. An empty string
// or one with only separators returns -2.
TEST_F(ConfigTest, HelpersSplitAndReplace)
{
    CConfig config;
    int h = -1, m = -1, s = -1;
    EXPECT_EQ(config.parseTimeStr("12:34:56", &h, &m, &s), 0);
    EXPECT_EQ(ints({h, m, s}), "12 34 56");
    EXPECT_EQ(config.parseTimeStr("34:56", &h, &m, &s), 0);
    EXPECT_EQ(ints({h, m, s}), "0 34 56");
    EXPECT_EQ(config.parseTimeStr("56", &h, &m, &s), 0);
    EXPECT_EQ(ints({h, m, s}), "0 0 56");
    EXPECT_EQ(config.parseTimeStr("", &h, &m, &s), -2);
    EXPECT_EQ(config.parseTimeStr("::", &h, &m, &s), -2);

    // An array, because ReplaceSeperate edits the text in place. Its empty field between two
    // colons is kept as two adjacent semicolons.
    char text[] = "x:y::z";
    config.ReplaceSeperate(text, ':', ';');
    EXPECT_STREQ(text, "x;y;;z");
    // A null text is accepted: the call only has to return.
    config.ReplaceSeperate(nullptr, ':', ';');
}

struct OptionCase {
    const char *what;
    std::vector<Entry> entries;
    int expected;
};

// Every case adds UPDRAFT Option NO_CACHE, so the stored word is 0x20 and each expected value is
// that word ORed with bits taken from SOURCEINFO. The 0x80000 bit appears only when server
// authentication is on (SrvAuth 1 or 2) and the effective source, Source or else DefaultSource,
// begins with the lowercase scheme https. Empty, absent or non-digit DigSig, SrvAuth and Merge add
// nothing.
TEST_F(ConfigTest, GetUQInfoFoldsSourceSettingsIntoACopy)
{
    const char *I = "SOURCEINFO";
    const std::vector<OptionCase> cases = {
        {"all three with https",
         {{I, "Source", "https://au.example.com"}, {I, "DigSig", "1"}, {I, "SrvAuth", "1"},
          {I, "Merge", "0"}},
         0x20 | 0x100000 | 0x80000 | 0x40},
        {"HTTPS is not https",
         {{I, "Source", "HTTPS://au.example.com"}, {I, "DigSig", "1"}, {I, "SrvAuth", "1"},
          {I, "Merge", "0"}},
         0x20 | 0x100000 | 0x40},
        {"server auth over http", {{I, "Source", "http://au"}, {I, "SrvAuth", "1"}}, 0x20},
        {"https default source", {{I, "DefaultSource", "https://d"}, {I, "SrvAuth", "2"}},
         0x20 | 0x80000},
        {"empty values give the defaults",
         {{I, "Source", "https://au"}, {I, "DigSig", ""}, {I, "SrvAuth", ""}, {I, "Merge", ""}},
         0x20},
        {"absent values give the defaults", {{I, "Source", "https://au"}}, 0x20},
        {"not digits give the defaults",
         {{I, "Source", "https://au"}, {I, "DigSig", "yes"}, {I, "Merge", "no"}}, 0x20},
    };
    for (const OptionCase &oc : cases) {
        SCOPED_TRACE(oc.what);
        std::vector<Entry> entries = oc.entries;
        entries.push_back({"UPDRAFT", "Option", "NO_CACHE"});
        CConfig config;
        ASSERT_EQ(config.initialize(writeConfig(entries).c_str()), 0);
        UQInfo *uq = nullptr;
        UQSrcInfo *src = nullptr;
        UQDstInfo *dst = nullptr;
        // Starts at 0 rather than -1, so the comparison relies on getUQInfo writing the full word.
        int option = 0;
        config.getUQInfo(&uq, &src, &dst, &option);
        EXPECT_EQ(option, oc.expected);
        EXPECT_NE(uq, nullptr);
        EXPECT_NE(src, nullptr);
        EXPECT_NE(dst, nullptr);
        // The member word is untouched: a second call gives the same.
        EXPECT_EQ(optionOf(config), oc.expected);
    }
}

// Covers the readers that take their values from the loaded document when called, rather than from
// the records filled by initialize.
TEST_F(ConfigTest, OnDemandReaders)
{
    const char *U = "UPDRAFT";
    struct Randomized {
        std::optional<std::string> value;
        int expected;
    };
    // "off" in any case gives 0, a leading number counts even with trailing letters ("30x" gives
    // 30), and an empty or absent value gives 0.
    const Randomized randomized[] = {
        {std::string("off"), 0}, {std::string("OFF"), 0}, {std::string("30"), 30},
        {std::string("30x"), 30}, {std::string(""), 0}, {std::nullopt, 0},
    };
    for (const Randomized &r : randomized) {
        // Labels each row with its quoted value, or with "absent" when no entry is written.
        SCOPED_TRACE(r.value ? "\"" + *r.value + "\"" : "absent");
        std::vector<Entry> entries;
        if (r.value)
            entries.push_back({U, "RandomizedUpdate", *r.value});
        CConfig config;
        ASSERT_EQ(config.initialize(writeConfig(entries).c_str()), 0);
        EXPECT_EQ(config.readRandomlizedUpdate(), r.expected);
    }

    struct Retry {
        const char *what;
        std::vector<Entry> entries;
        std::string expected;
    };
    // Absent and empty values both give the defaults 3 and 10.
    const Retry retries[] = {
        {"absent", {}, "3 10"},
        {"empty", {{U, "UpdateRetryNum", ""}, {U, "UpdateRetryInterval", ""}}, "3 10"},
        {"set", {{U, "UpdateRetryNum", "5"}, {U, "UpdateRetryInterval", "15"}}, "5 15"},
    };
    for (const Retry &r : retries) {
        SCOPED_TRACE(r.what);
        CConfig config;
        ASSERT_EQ(config.initialize(writeConfig(r.entries).c_str()), 0);
        // The -7 sentinels prove that readUpdateRetry writes both outputs, even when it uses the
        // defaults.
        int num = -7, interval = -7;
        EXPECT_EQ(config.readUpdateRetry(&num, &interval), 1);
        EXPECT_EQ(ints({num, interval}), r.expected);
    }

    // The document stays loaded: the readers see the file as it was loaded
    // even after it is gone.
    std::string path = writeConfig({{U, "RandomizedUpdate", "17"}});
    CConfig config;
    ASSERT_EQ(config.initialize(path.c_str()), 0);
    // The file is deleted before the read, so the 17 must come from the document kept in memory.
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_EQ(config.readRandomlizedUpdate(), 17);
}

// Compares the record's full byte image, padding included, with a zero-filled T, so it only holds
// for a record that was cleared as a whole. record must point at a complete T.
template <typename T> bool isZero(const T *record)
{
    T zero;
    memset(&zero, 0, sizeof zero);
    return memcmp(record, &zero, sizeof zero) == 0;
}

// A missing file, the malformed fixture and a directory each make initialize return 1. Every
// record then reads as all zero bytes, and the option word is rewritten to 0 from its starting
// value of -1.
TEST_F(ConfigTest, FailedLoadLeavesEveryRecordZero)
{
    const std::string paths[] = {s_dir + "/missing.xml", fixture("malformed.xml"), s_dir};
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        CConfig config;
        EXPECT_EQ(config.initialize(path.c_str()), 1);
        UQInfo *uq = nullptr;
        UQSrcInfo *src = nullptr;
        UQDstInfo *dst = nullptr;
        int option = -1;
        config.getUQInfo(&uq, &src, &dst, &option);
        EXPECT_EQ(option, 0);
        EXPECT_TRUE(isZero(config.getConfigInfo()));
        EXPECT_TRUE(isZero(config.getNotifInfo()));
        EXPECT_TRUE(isZero(config.getLogInfo()));
        EXPECT_TRUE(isZero(config.getScanInfo()));
        EXPECT_TRUE(isZero(uq));
        EXPECT_TRUE(isZero(src));
        EXPECT_TRUE(isZero(dst));
    }
    CConfig config;
    // A null path also fails with 1.
    EXPECT_EQ(config.initialize(nullptr), 1);
}

TEST_F(ConfigTest, ReloadKeepsOldIntegersAndFreesEveryText)
{
    const char *U = "UPDRAFT";
    // Schedule 4 and KeepUQLog 1 in the first file; the second file holds only an empty Schedule.
    std::string first = writeConfig({{U, "Schedule", "4"}, {U, "KeepUQLog", "1"}});
    std::string second = writeConfig({{U, "Schedule", ""}});

    CConfig config;
    ASSERT_EQ(config.initialize(fixture("full.xml").c_str()), 0);
    // A second initialize on the same object must not leak the first texts.
    ASSERT_EQ(config.initialize(first.c_str()), 0);
    ASSERT_EQ(config.reinitialize(second.c_str()), 0);
    UQInfo *uq = nullptr;
    UQSrcInfo *src = nullptr;
    UQDstInfo *dst = nullptr;
    // The pointers lead into records inside config, so they stay valid across the later
    // reinitialize and freeAll calls, and the test reads through them.
    config.getUQInfo(&uq, &src, &dst, nullptr);
    // An empty value reads no number: the integer of the last load stays.
    EXPECT_EQ(uq->Schedule, 4);
    // KeepUQLog is absent from the second file and reads 0 instead of the first file's 1, so only
    // an empty value keeps the old integer.
    EXPECT_EQ(uq->KeepUQLog, 0);

    // The update run fills these; freeAll owns them as well.
    src->source_username = strdup("user");
    src->source_password = strdup("secret");
    dst->reserved1 = strdup("");
    dst->reserved2 = strdup("");
    // Reloading frees the strings set above and nulls the pointer to any that the new file does
    // not fill, while destination is filled again from full.xml.
    ASSERT_EQ(config.reinitialize(fixture("full.xml").c_str()), 0);
    EXPECT_EQ(src->source_username, nullptr);
    EXPECT_STREQ(dst->destination, "/var/spool/vnlx/download");

    src->source_username = strdup("user");
    dst->reserved2 = strdup("");
    // freeAll frees every text field and sets it to null, including the source credentials and
    // dst->reserved2 set just before.
    config.freeAll();
    EXPECT_EQ(config.getNotifInfo()->ActionFailMsg, nullptr);
    EXPECT_EQ(config.getLogInfo()->LogDirectory, nullptr);
    EXPECT_EQ(config.getScanInfo()->AllTypeAction, nullptr);
    EXPECT_EQ(config.getScanInfo()->RealtimeScanExcludeComm, nullptr);
    EXPECT_EQ(uq->EngineVersion, nullptr);
    EXPECT_EQ(src->source, nullptr);
    EXPECT_EQ(src->source_username, nullptr);
    EXPECT_EQ(dst->destination, nullptr);
    EXPECT_EQ(dst->reserved2, nullptr);
    // Integers stay.
    EXPECT_EQ(uq->WaitingTime, 30);

    // The destructor frees what a last load left (checked by LeakSanitizer).
    CConfig another;
    ASSERT_EQ(another.initialize(fixture("odd.xml").c_str()), 0);
}

struct DestCase {
    const char *what;
    std::optional<std::string> value;  // absent when empty
    std::optional<std::string> home;   // unset when empty
    std::string expected;              // "@" stands for the working directory
};

// Each case runs in a forked child, because chdir and the HOME change affect the whole process.
// Absolute values are kept. Values starting with '.' are placed under the working directory, with
// a leading "./" or a lone "." dropped. Other relative values are placed under HOME, or under /tmp
// when HOME is unset. An absent value gives a built-in default. Results are cut to 1024
// characters.
TEST_F(ConfigTest, DestinationFollowsHomeAndWorkingDirectory)
{
    // Created once per run inside the scratch directory; the child changes into it.
    const std::string work = s_dir + "/work";
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    // Long enough that HOME plus the name, or the working directory plus the name, runs past the
    // 1024-character cut.
    const std::string longName(2000, 'd');
    const std::vector<DestCase> cases = {
        {"absolute", std::string("/opt/x"), std::string("/root"), "/opt/x"},
        {"dot slash", std::string("./tmp"), std::string("/root"), "@/tmp"},
        {"dot", std::string("."), std::string("/root"), "@"},
        {"relative", std::string("tmp"), std::string("/root"), "/root/tmp"},
        {"dot dot", std::string("../x"), std::string("/root"), "@/../x"},
        {"hidden", std::string(".hidden"), std::string("/root"), "@/.hidden"},
        {"empty", std::string(""), std::string("/root"), "/root/"},
        {"HOME unset", std::string("tmp"), std::nullopt, "/tmp"},
        {"absent", std::nullopt, std::string("/root"), "/opt/Corvane/VarnellLinux"},
        {"long relative", longName, std::string("/root"), ("/root/" + longName).substr(0, 1024)},
        {"long dot", "./" + longName, std::string("/root"), ("@/" + longName)},
    };
    for (const DestCase &dc : cases) {
        SCOPED_TRACE(dc.what);
        std::vector<Entry> entries = {{"UPDRAFT", "Schedule", "1"}};
        if (dc.value)
            entries.push_back({"DESTINFO", "Destination", *dc.value});
        std::string path = writeConfig(entries);

        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Child process. Exit codes 2, 3 and 4 tell a failed chdir, a failed load and a short
        // write apart in the parent's status check.
        if (pid == 0) {
            close(fds[0]);
            if (chdir(work.c_str()) != 0)
                _exit(2);
            if (dc.home)
                setenv("HOME", dc.home->c_str(), 1);
            else
                unsetenv("HOME");
            setenv("LC_ALL", "C", 1);
            std::string out;
            {
                CConfig config;
                if (config.initialize(path.c_str()) != 0)
                    _exit(3);
                UQDstInfo *dst = nullptr;
                config.getUQInfo(nullptr, nullptr, &dst, nullptr);
                out = str(dst->destination);
            }
            ssize_t n = write(fds[1], out.data(), out.size());
            _exit(n == static_cast<ssize_t>(out.size()) ? 0 : 4);
        }
        // The parent closes its write end so the read loop sees end of file once the child exits.
        close(fds[1]);
        std::string got;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0)
            got.append(buf, static_cast<size_t>(n));
        close(fds[0]);
        int status = 0;
        // Only a normal exit with status 0 counts. Any other exit makes the text read from the
        // pipe meaningless.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0);

        std::string expected = dc.expected;
        // "@" becomes the working directory, and the 1024-character cut also applies to the
        // expanded text, as in "long dot".
        if (!expected.empty() && expected[0] == '@')
            expected = (work + expected.substr(1)).substr(0, 1024);
        EXPECT_EQ(got, expected);
    }
}

// Collects the debug lines logged while one config fails on a missing file and then loads a small
// file. The scope ends before the captured messages are read, so lines logged by the destructor
// are included too.
TEST_F(ConfigTest, DebugLinesCarryLabelsAndValues)
{
    SyslogCapture::clear();
    {
        CConfig config;
        EXPECT_EQ(config.initialize((s_dir + "/missing.xml").c_str()), 1);
        const char *U = "UPDRAFT";
        ASSERT_EQ(config.initialize(writeConfig({{U, "ProductVersion", "1a2b"},
                                                 {U, "Schedule", "2"},
                                                 {U, "ManualNOption", "A0"},
                                                 {U, "ScheduledWDay", "friday"},
                                                 {"DESTINFO", "Destination", "/opt/x"}})
                                        .c_str()),
                  0);
    }
    std::vector<std::string> texts;
    for (const SyslogEvent &e : SyslogCapture::messages())
        texts.push_back(e.text);
    // Lines are matched whole after the prefix and in any order. Some lines carry their own
    // trailing newline as logged.
    const char *expected[] = {
        "CConfig::initialize: load file failed",
        "CConfig::confGetLongHex: ScanInfo->ProductVersion 0x1a2b",
        "CConfig::confGetInt: UQInfo->Schedule 2",
        "CConfig::confGetIntHex: UQInfo->ManualNOption 0x0",
        "CConfig::parse_pair: psvpair[4].key [FRIDAY] key [friday]\n",
        "CConfig::confGetIntParse: *option 0",
        "CConfig::readScanInfo: NULL == temp",
        "CConfig::readUQInfo: psrcInfo->proxy_port 0",
        "CConfig::readDestination: pdestInfo>destination /opt/x\n",
        "CConfig::ReplaceSeperate: String after replace is: mirexapp",
    };
    for (const char *want : expected) {
        bool found = false;
        for (const std::string &t : texts) {
            // The text after the first "] " is the message itself; a line without that marker
            // never matches.
            size_t at = t.find("] ");
            found = found || (at != std::string::npos && t.substr(at + 2) == want);
        }
        EXPECT_TRUE(found) << "no debug line \"" << want << "\"";
    }
}

} // namespace
