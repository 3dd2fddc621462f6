// The virus-tracking settings: reading values out of a reply, normalizing
// the scheduled time, the settings requests against the installed stand-in
// agent host (byte-exact requests, answers, no answer), the country code
// from the locale, and the check for another upload. Under the virtual
// clock: the logger's level lookup waits between its tries.
#include "logs/vmt.h"

#include "common/dbglog.h"
#include "support/named_sleeper.h"
#include "support/standins.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <sys/mount.h>
#include <syslog.h>

namespace {

// GetReplyValue returns the Value of the first Parameter whose ID equals the key exactly, and an
// empty string otherwise. The lower-case key and the prefix "Enable" find nothing, and the second
// "Twice" is never reached. "Open", whose value has no closing quote, also gives an empty string,
// the same as a missing key.
TEST(VmtReplyValue, ReadsTheFirstExactKey)
{
    // The reply is cut off inside the last value on purpose, so the "Open" case has no closing
    // quote to stop at.
    const std::string reply =
        "<Message><Get ID=\"VmtSettings\"><Result>Success</Result>"
        "<Parameter ID=\"EnableVMTP\" Value=\"0\"/>"
        "<Parameter ID=\"Empty\" Value=\"\"/>"
        "<Parameter ID=\"Twice\" Value=\"first\"/><Parameter ID=\"Twice\" Value=\"second\"/>"
        "<Parameter ID=\"Open\" Value=\"no end";
    const struct {
        const char *key;
        const char *value;
    } cases[] = {
        {"EnableVMTP", "0"}, {"Empty", ""},        {"Twice", "first"}, {"Missing", ""},
        {"enablevmtp", ""},  {"Enable", ""},       {"Open", ""},
    };
    CVmt vmt;
    for (const auto &c : cases)
        EXPECT_EQ(vmt.GetReplyValue(reply, c.key), c.value) << c.key;
}

// Each field is read as a leading number and kept when in range (hours 0 to 23, minutes and
// seconds 0 to 59); otherwise only that field becomes 00. So "-1:5:5" keeps 05:05, "23:59:60"
// loses only its seconds, and a number too large for any integer resets to 00. Text after the
// digits is ignored ("7x" is 7), a leading blank is allowed and a fourth field is dropped. Fewer
// than three fields, or an empty one as in "1:2:", gives 00:00:00 as a whole.
TEST(VmtScheduledTime, Normalizes)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"1:2:3", "01:02:03"},     {"7:30:00", "07:30:00"},   {"24:00:00", "00:00:00"},
        {"23:59:60", "23:59:00"},  {"-1:5:5", "00:05:05"},    {"12:30", "00:00:00"},
        {"1:2:", "00:00:00"},      {" 7:08:09", "07:08:09"},  {"7x:30:00", "07:30:00"},
        {":::::", "00:00:00"},     {"", "00:00:00"},          {"99999999999999999999:1:1", "00:01:01"},
        {"23:59:59:9", "23:59:59"},
    };
    CVmt vmt;
    for (const auto &c : cases)
        EXPECT_EQ(vmt.NormalizeScheduledTime(c.in), c.out) << c.in;
}

// Each test gets its own global logger at debug level 5 and an agent host with no answers and no
// recorded messages. TearDown stops the host, then deletes the logger and sets the global back to
// null, so nothing later sees the freed object.
class VmtConfigTest : public ::testing::Test {
protected:
    // Clears answers left by an earlier suite before the first test's SetUp runs.
    static void SetUpTestSuite() { EntityStandIn::clear(); }

    void SetUp() override
    {
        g_dbglog = new CDbgLog("t", 0, LOG_LOCAL3);
        g_dbglog->setDebugLevel(5);
        EntityStandIn::clear();
    }
    void TearDown() override
    {
        m_entity.stop();
        delete g_dbglog;
        g_dbglog = nullptr;
    }

    // Values that no default or reply in these tests produces, so expectMarked shows whether a
    // failed call left the record as it was.
    static VmtInfo marked()
    {
        VmtInfo info;
        info.EnableVMTP = 7;
        info.CountryCode = 9;
        info.ServiceURL = "kept";
        info.ScheduledTime = "kept";
        return info;
    }
    static void expectMarked(const VmtInfo &info)
    {
        EXPECT_EQ(info.EnableVMTP, 7);
        EXPECT_EQ(info.CountryCode, 9);
        EXPECT_EQ(info.ServiceURL, "kept");
        EXPECT_EQ(info.ScheduledTime, "kept");
    }

    // Started only by tests that need an answering host; the stop in TearDown runs whether or not
    // it was started.
    EntityStandIn m_entity;
};

// A new record enables the service with country 0, no URL and midnight, and copy assignment
// carries over all four fields.
TEST_F(VmtConfigTest, Defaults)
{
    VmtInfo info;
    EXPECT_EQ(info.EnableVMTP, 1);
    EXPECT_EQ(info.CountryCode, 0);
    EXPECT_EQ(info.ServiceURL, "");
    EXPECT_EQ(info.ScheduledTime, "00:00:00");
    VmtInfo copy;
    copy = marked();
    expectMarked(copy);
}

// On an answer holding the word Success, even without a Result element, GetVmtConfig returns 1,
// and every field the reply lacks falls back to its default instead of keeping the marked value.
// EnableVMTP becomes 0 only for the exact text "0" ("00" and "" leave 1). A missing ServiceURL
// gives VMT_DEFAULT_SERVICE_URL, and a short time becomes 00:00:00. CountryCode saturates:
// 4294967572 gives 2147483647 and -4294967296 gives the smallest int.
TEST_F(VmtConfigTest, SendsOneRequestAndReadsTheAnswer)
{
    ASSERT_TRUE(m_entity.start());
    const struct {
        const char *reply;
        int enable;
        int country;
        const char *url;
        const char *time;
    } cases[] = {
        {"Success <Parameter ID=\"EnableVMTP\" Value=\"0\"/>"
         "<Parameter ID=\"CountryCode\" Value=\"276\"/>"
         "<Parameter ID=\"ServiceURL\" Value=\"https://vmt.test/receive\"/>"
         "<Parameter ID=\"ScheduledTime\" Value=\"1:2:3\"/>",
         0, 276, "https://vmt.test/receive", "01:02:03"},
        {"Success <Parameter ID=\"EnableVMTP\" Value=\"00\"/>"
         "<Parameter ID=\"ScheduledTime\" Value=\"12:30\"/>",
         1, 0, VMT_DEFAULT_SERVICE_URL, "00:00:00"},
        {"Success <Parameter ID=\"EnableVMTP\" Value=\"\"/>", 1, 0, VMT_DEFAULT_SERVICE_URL,
         "00:00:00"},
        {"Success", 1, 0, VMT_DEFAULT_SERVICE_URL, "00:00:00"},
        {"Success <Parameter ID=\"CountryCode\" Value=\"4294967572\"/>", 1, 2147483647,
         VMT_DEFAULT_SERVICE_URL, "00:00:00"},
        {"Success <Parameter ID=\"CountryCode\" Value=\"-4294967296\"/>", 1, -2147483647 - 1,
         VMT_DEFAULT_SERVICE_URL, "00:00:00"},
    };
    // The byte-exact request: the shared envelope, an empty Get of VmtSettings, and a newline
    // after every tag.
    const std::string request =
        "<Message SrcID=\"00010292ZODO-3V979956-O9VO-6474-ZOZO\" SrcType=\"CCGI\" DstID=\"\" "
        "DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">\n"
        "<Get ID=\"VmtSettings\">\n"
        "</Get>\n"
        "</Message>\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        // Cleared per case, so messages() holds only this call's request.
        EntityStandIn::clear();
        EntityStandIn::setAnswer("VmtSettings", c.reply);
        VmtInfo info = marked();
        CVmt vmt;
        EXPECT_EQ(vmt.GetVmtConfig(&info), 1);
        EXPECT_EQ(info.EnableVMTP, c.enable);
        EXPECT_EQ(info.CountryCode, c.country);
        EXPECT_EQ(info.ServiceURL, c.url);
        EXPECT_EQ(info.ScheduledTime, c.time);
        // Exactly one request per call, with no retry.
        EXPECT_EQ(EntityStandIn::messages(), std::vector<std::string>{request});
    }
}

// A null record and an unanswered call both return 0. So does an answer saying Failure, even
// though it carries a parameter, and in each case the marked record stays as it was.
TEST_F(VmtConfigTest, NoAnswerLeavesTheRecord)
{
    CVmt vmt;
    EXPECT_EQ(vmt.GetVmtConfig(nullptr), 0);

    VmtInfo info = marked();
    EXPECT_EQ(vmt.GetVmtConfig(&info), 0);  // nobody listens
    expectMarked(info);

    ASSERT_TRUE(m_entity.start());
    EntityStandIn::setAnswer("VmtSettings", "Failure <Parameter ID=\"EnableVMTP\" Value=\"0\"/>");
    EXPECT_EQ(vmt.GetVmtConfig(&info), 0);
    expectMarked(info);
    // The host records messages only after start, so this count is the Failure case's single
    // request.
    EXPECT_EQ(EntityStandIn::messages().size(), 1u);
}

} // namespace

namespace {

// The part every Set request shares; the test appends the parameters and closing tags.
const std::string kSetRequestHead =
    "<Message SrcID=\"00010292ZODO-3V979956-O9VO-6474-ZOZO\" SrcType=\"CCGI\" DstID=\"\" "
    "DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">\n"
    "<Set ID=\"VmtSettings\">\n";

// SetVmtConfig sends only EnableVMTP and CountryCode, never ServiceURL or ScheduledTime, and maps
// the answer as follows. Success gives 1, and Success with an Error element gives -3. Any other
// Result, or an empty reply, gives 0. A host with no answer configured also yields 1.
TEST_F(VmtConfigTest, SavesTheTwoSettingsOnce)
{
    ASSERT_TRUE(m_entity.start());
    const struct {
        const char *reply;  // null: no answer file, the host's default
        int result;
    } cases[] = {
        {"<Result>Success</Result>", 1},
        {nullptr, 1},
        {"<Result>Success</Result><Error>DiskFull</Error>", -3},
        {"<Result>DiskFull</Result>", 0},
        {"<Result>Failure</Result>", 0},
        {"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply ? c.reply : "(default)");
        EntityStandIn::clear();
        if (c.reply)
            EntityStandIn::setAnswer("VmtSettings", c.reply);
        VmtInfo info;
        info.EnableVMTP = 0;
        info.CountryCode = 276;
        // Set so the test shows the URL stays out of the request.
        info.ServiceURL = "not sent";
        info.ScheduledTime = "01:02:03";
        CVmt vmt;
        EXPECT_EQ(vmt.SetVmtConfig(&info), c.result);
        EXPECT_EQ(EntityStandIn::messages(),
                  std::vector<std::string>{kSetRequestHead +
                                           "<Parameter ID=\"EnableVMTP\" Value=\"0\"/>\n"
                                           "<Parameter ID=\"CountryCode\" Value=\"276\"/>\n"
                                           "</Set>\n"
                                           "</Message>\n"});
    }
    // With the host stopped, neither a default record nor a null pointer gets past 0.
    m_entity.stop();
    CVmt vmt;
    VmtInfo info;
    EXPECT_EQ(vmt.SetVmtConfig(&info), 0);  // nobody listens
    EXPECT_EQ(vmt.SetVmtConfig(nullptr), 0);
}

// The table starts with a blank row of number 0, which unknown territories end on. Counting that
// row, it holds 239 distinct codes and 239 distinct numbers. The spot checks pin rows such as FX,
// ZR, YU and AN, and the absence of CD, PS and GS.
TEST(VmtCountryCodeTable, HoldsTheCodesOnce)
{
    std::set<std::string> codes;
    std::set<int> numbers;
    for (const CountryCodeEntry &row : CountryCodeTable) {
        // ASSERT stops the test at the first code that is not two characters, before it can skew
        // the set sizes.
        ASSERT_EQ(strlen(row.code), 2u);
        codes.insert(row.code);
        numbers.insert(row.number);
    }
    EXPECT_EQ(codes.size(), 239u);
    EXPECT_EQ(numbers.size(), 239u);
    EXPECT_STREQ(CountryCodeTable[0].code, "  ");
    EXPECT_EQ(CountryCodeTable[0].number, 0);
    const std::map<std::string, int> telling = {{"US", 840}, {"DE", 276}, {"JP", 392},
                                                {"GB", 826}, {"FX", 249}, {"ZR", 180},
                                                {"TL", 626}, {"YU", 891}, {"AN", 530}};
    std::map<std::string, int> found;
    for (const CountryCodeEntry &row : CountryCodeTable) {
        if (telling.count(row.code))
            found[row.code] = row.number;
        // Checked on every row, so the absent codes may appear nowhere in the table.
        for (const char *absent : {"CD", "PS", "GS"})
            EXPECT_STRNE(row.code, absent);
    }
    EXPECT_EQ(found, telling);
}

// The locale variables of this process, which "locale" reports; restored
// afterwards.
class LocaleEnvironment {
public:
    // Saves only those of the nine names that are set when the object is built.
    LocaleEnvironment()
    {
        for (const char *name : kNames)
            if (const char *v = getenv(name))
                m_saved[name] = v;
    }
    // set with no values restores the saved variables, so the destructor puts back what the
    // process had.
    ~LocaleEnvironment() { set({}); }

    // Unsets all nine names first, so a case sees only what it gives. An empty map means restore,
    // not clear, and names outside the list are never touched.
    void set(const std::map<std::string, std::string> &values)
    {
        for (const char *name : kNames)
            unsetenv(name);
        for (const auto &v : values.empty() ? m_saved : values)
            setenv(v.first.c_str(), v.second.c_str(), 1);
    }

private:
    // LANGUAGE is cleared too, since one case sets it to show it does not choose the country.
    static constexpr const char *kNames[] = {"LANG",        "LANGUAGE",   "LC_ALL",  "LC_TIME",
                                             "LC_CTYPE",    "LC_MESSAGES", "LC_NUMERIC",
                                             "LC_COLLATE",  "LC_MONETARY"};
    std::map<std::string, std::string> m_saved;
};

// The country code from what "locale" reports; the name may pass through
// the system's alias file.
TEST(VmtCountryCode, FollowsTheLocale)
{
    // Cases run in order against one CVmt, so each sets all it relies on. LC_TIME outranks LANG
    // (ja_JP gives 392 over de_DE), and LC_ALL alone gives 826. No usable locale gives 840, while
    // an unknown territory or a short unknown name gives row 0. A value over PickLocale's limit is
    // passed over: "de_DE.UTF-8@a-modifier-that-is-too-long" has 39 characters, so 840.
    const struct {
        std::map<std::string, std::string> env;
        int code;
    } cases[] = {
        {{{"LANG", "de_DE.UTF-8"}}, 276},
        {{{"LANG", "de_DE@euro"}}, 276},
        {{{"LC_TIME", "ja_JP"}, {"LANG", "de_DE"}}, 392},
        {{{"LC_ALL", "en_GB.UTF-8"}}, 826},
        {{{"LANG", "fr_fr"}}, 250},
        {{}, 840},
        {{{"LANG", "C"}}, 840},
        {{{"LANG", "POSIX"}}, 840},
        // C and POSIX with a character set are no choice either: the
        // letters after "C." are no territory.
        {{{"LANG", "C.UTF-8"}}, 840},
        {{{"LANG", "C.utf8"}}, 840},
        {{{"LC_ALL", "POSIX.UTF-8"}}, 840},
        {{{"LC_TIME", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, 276},
        {{{"LANG", "deutsch"}}, 276},  // alias de_DE.ISO-8859-1
        {{{"LANG", "xy"}}, 0},         // short, no alias: two blanks
        {{{"LANG", "de_QQ.UTF-8"}}, 0},
        {{{"LANG", "de_DE.UTF-8@a-modifier-that-is-too-long"}}, 840},
        {{{"LANG", "C"}, {"LANGUAGE", "de_DE:en"}}, 840},  // LANGUAGE is not LANG
    };
    // Restores the caller's locale variables when the test ends, also after a failure.
    LocaleEnvironment env;
    CVmt vmt;
    for (const auto &c : cases) {
        std::string trace;
        for (const auto &v : c.env)
            trace += v.first + "=" + v.second + " ";
        SCOPED_TRACE(trace);
        env.set(c.env);
        // set({}) would restore the saved variables, so the empty case follows it with a set of
        // only an empty LANGUAGE, which leaves every other name unset.
        if (c.env.empty())
            env.set({{"LANGUAGE", ""}});
        // The same object answers differently as the variables change, so the locale is read again
        // on each call.
        EXPECT_EQ(vmt.GetCountryCode(), c.code);
    }
}

// PickLocale copies the first of LC_TIME, LC_ALL and LANG that is non-empty, is not C or POSIX
// with or without a character set ("C." included), and has at most 29 characters. With none it
// writes en_US. The 30-character value is passed over although name has 31 bytes, while the same
// letters less one are taken. A dot that does not follow exactly C or POSIX, as in "Cx.UTF-8" or
// ".UTF-8", still counts as a choice.
TEST(VmtCountryCode, PicksTheFirstLocaleSet)
{
    const std::string tooLong(30, 'a');
    const struct {
        const char *lcTime, *lcAll, *lang, *name;
    } cases[] = {
        {"ja_JP", "de_DE", "fr_FR", "ja_JP"},   {"C", "POSIX", "fr_FR", "fr_FR"},
        {"", "de_DE", "fr_FR", "de_DE"},        {"", "", "", "en_US"},
        {"C", "C", "POSIX", "en_US"},           {tooLong.c_str(), "de_DE", "", "en_US"},
        {tooLong.c_str() + 1, "", "", tooLong.c_str() + 1},
        {"C.UTF-8", "POSIX.UTF-8", "fr_FR", "fr_FR"}, {"C.utf8", "", "C.", "en_US"},
        {"Cx.UTF-8", "de_DE", "", "Cx.UTF-8"},        {".UTF-8", "de_DE", "", ".UTF-8"},
    };
    CVmt vmt;
    for (const auto &c : cases) {
        // Zeroed per case, so a shorter result cannot carry the tail of an earlier one.
        char name[31] = {0};
        vmt.PickLocale(name, c.lcTime, c.lcAll, c.lang);
        EXPECT_STREQ(name, c.name) << c.lcTime << "|" << c.lcAll << "|" << c.lang;
    }
}

// On a system with "/etc/SuSE-release" a locale of only C or POSIX sends the
// lookup to the system's language file. /etc is overlaid for the test, so
// the host's stays as it is.
TEST(VmtCountryCode, ReadsTheLanguageFileOnSuse)
{
    // The overlay sends every write under /etc to the upper directory in /run. Mounting it needs
    // the right to mount, and the Unmount guard detaches it on any exit, also after a failed
    // ASSERT.
    const std::string layer = "/run/test-vmt-etc";
    std::filesystem::create_directories(layer + "/upper");
    std::filesystem::create_directories(layer + "/work");
    std::string options = "lowerdir=/etc,upperdir=" + layer + "/upper,workdir=" + layer + "/work";
    ASSERT_EQ(mount("overlay", "/etc", "overlay", 0, options.c_str()), 0) << strerror(errno);
    struct Unmount {
        ~Unmount() { umount2("/etc", MNT_DETACH); }
    } unmount;
    // Written into the overlay, so IsSuSE sees it while the host's own /etc is untouched.
    std::ofstream(VNLX_SUSE_RELEASE) << "SUSE LINUX 10.0\n";
    std::filesystem::create_directories("/etc/sysconfig");

    // Only a locale of C or POSIX, with or without a character set, sends the lookup to the file.
    // Empty values are skipped and quotes dropped, so RC_LANG en_GB gives 826. RC_LC_TIME outranks
    // RC_LANG as LC_TIME does LANG (ja_JP gives 392 over de_DE). A line counts only when the key
    // starts it, and with no file the answer stays 840.
    const struct {
        const char *lang;
        const char *file;  // null: none
        int code;
    } cases[] = {
        {"C", "RC_LC_ALL=\"\"\nRC_LANG=\"en_GB.UTF-8\"\nRC_LC_TIME=\"\"\n", 826},
        {"POSIX", "RC_LANG=\"de_DE\"\nRC_LC_TIME=ja_JP\n", 392},
        {"C.UTF-8", "RC_LANG=de_DE\n", 276},
        {"C", "# RC_LANG=fr_FR\nRC_LANG=de_DE\n", 276},  // the line must begin with it
        {"C", nullptr, 840},
        // A line end of CR LF is no part of the value: 29 characters fit.
        {"C", "RC_LANG=de_DE.ABCDEFGHIJKLMNOPQRSTUVW\r\n", 276},
        {"ja_JP.UTF-8", "RC_LANG=\"de_DE.UTF-8\"\n", 392},  // the locale is set
    };
    LocaleEnvironment env;
    CVmt vmt;
    // The release file written above is enough for IsSuSE to answer true.
    EXPECT_TRUE(vmt.IsSuSE());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file ? c.file : "(no file)");
        // Removed first, so a file from the previous case cannot answer for a case meant to have
        // none.
        std::filesystem::remove(VNLX_SYSCONFIG_LANGUAGE);
        if (c.file)
            std::ofstream(VNLX_SYSCONFIG_LANGUAGE) << c.file;
        // LANGUAGE is set empty, so only LANG speaks for the locale.
        env.set({{"LANG", c.lang}, {"LANGUAGE", ""}});
        EXPECT_EQ(vmt.GetCountryCode(), c.code);
    }
    // Asked again after the file goes, IsSuSE answers false, so the check is made on each call.
    std::filesystem::remove(VNLX_SUSE_RELEASE);
    EXPECT_FALSE(vmt.IsSuSE());
}

// The alias file is read in-process: a line is taken when it begins with
// the name, compared literally, and words or aliases too long for their
// buffers leave the name as it is. A file of the test's own is bound over
// the system's.
TEST(VmtLocaleAlias, TakesTheFirstLineBeginningWithTheName)
{
    // The line "de_DE.UTF-8\tfirst extra" answers "de_DE", so the name is matched as a prefix of
    // the line and the second word is the alias. The lengths sit on buffer edges: a 30-character
    // alias fits and 31 does not, while a first word of 39 characters fits and 40 does not. A line
    // with one word gives no alias, and the CR before LF is no part of the alias.
    const std::string fixture = "/run/test-vmt-locale.alias";
    const std::string alias30(30, 'a'), alias31(31, 'b'), word39(39, 'w'), word40(40, 'v');
    std::ofstream(fixture) << "# de.DE d[ef] and deutsch are named here\n"
                              "de_DE.UTF-8\tfirst extra\n"
                              "d[ef] third\n"
                              "deutsch  \t de_DE.ISO-8859-1\n"
                              "fits " << alias30 << "\n"
                              "long " << alias31 << "\n"
                           << word39 << " word39\n"
                           << word40 << " word40\n"
                              "single\n"
                              "crlf crlf_alias\r\n";
    // A bind mount lays the fixture over the system's alias file, and the guard detaches it on any
    // exit.
    ASSERT_EQ(mount(fixture.c_str(), VNLX_LOCALE_ALIAS, nullptr, MS_BIND, nullptr), 0)
        << strerror(errno);
    struct Unmount {
        ~Unmount() { umount2(VNLX_LOCALE_ALIAS, MNT_DETACH); }
    } unmount;

    const struct {
        std::string name;
        const char *alias;  // null: none
    } cases[] = {
        {"de_DE", "first"},
        {"de.DE", nullptr},  // a pattern would match de_DE
        {"d[ef]", "third"},
        {"deutsch", "de_DE.ISO-8859-1"},
        {"fits", alias30.c_str()},
        {"long", nullptr},
        {word39, "word39"},
        {word40, nullptr},
        {"single", nullptr},
        {"crlf", "crlf_alias"},
        {"$(touch /run/test-vmt-alias-ran)", nullptr},
        {"zz_ZZ", nullptr},
    };
    CVmt vmt;
    for (const auto &c : cases) {
        // Preset, so a failed lookup can be seen to leave the output untouched.
        std::string alias = "unchanged";
        EXPECT_EQ(vmt.LookupLocaleAlias(c.name.c_str(), &alias), c.alias != nullptr) << c.name;
        EXPECT_EQ(alias, c.alias ? c.alias : "unchanged") << c.name;
    }
    // Had the name reached a shell, the command in it would have created this file.
    EXPECT_FALSE(std::filesystem::exists("/run/test-vmt-alias-ran"));
}

// Only another upload that root runs counts: the asking test program is
// none, and a look-alike of another user cannot hold the upload back.
TEST(VmtSendRunning, CountsOtherUploadsOfRoot)
{
    // Each case holds a NamedSleeper with the command and uid for one iteration only. The program
    // run with -S by uid 0, under a bare or a full path, counts. The program name as an argument
    // of another command, another option, or uid 65534 gives false.
    const struct {
        const char *command;
        uid_t uid;
        bool running;
    } cases[] = {
        {"vnlxmain -S", 0, true},
        {"/opt/Corvane/VarnellLinux/VNLX.mirexapp/vnlxmain -S", 0, true},
        {"vnlxmain -S", 65534, false},
        {"grep vnlxmain -S", 0, false},
        {"vnlxmain -W", 0, false},
    };
    CVmt vmt;
    // Checked before any other process exists and again after the last one ends: the running test
    // program never counts.
    EXPECT_FALSE(vmt.IsSendRunning());
    for (const auto &c : cases) {
        NamedSleeper other(c.command, c.uid);
        ASSERT_TRUE(other.ready()) << c.command;
        EXPECT_EQ(vmt.IsSendRunning(), c.running) << c.command << " as " << c.uid;
    }
    EXPECT_FALSE(vmt.IsSendRunning());
}

} // namespace
