// Locale detection and conversions, run under locales generated into the
// build tree (LOCPATH) with a stand-in `locale` first in PATH.
#include "common/convert.h"
#include "common/dbglog.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <locale.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

const char kNihonUtf8[] = "\xE6\x97\xA5\xE6\x9C\xAC"; // 日本
// These hold the same text as kNihonUtf8, in EUC-JP and in CP932, as the conversions below are
// expected to produce.
const char kNihonEuc[] = "\xC6\xFC\xCB\xDC";
const char kNihonCp932[] = "\x93\xFA\x96\x7B";

class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test runs inside its own temporary directory, so files created by relative paths
        // land there and are removed in TearDown.
        char tmpl[] = "/tmp/vnlx-convert-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        oldCwd = cwd;
        ASSERT_EQ(chdir(dir.c_str()), 0);

        const char *path = getenv("PATH");
        oldPath = path ? path : "/usr/bin:/bin";
        // Putting fakebin first makes Init run the test's `locale`, which logs its arguments to
        // VNLX_FAKE_LOCALE_LOG.
        setenv("PATH", (std::string(VNLX_TEST_SUPPORT "/fakebin:") + oldPath).c_str(), 1);
        setenv("LOCPATH", VNLX_TEST_LOCALES, 1);
        setenv("VNLX_FAKE_LOCALE_LOG", (dir + "/locale.log").c_str(), 1);
        unsetenv("VNLX_FAKE_LOCALE_LISTING");

        // The logger at level 5 sends every Init and conversion line to SyslogCapture, where
        // logLines() reads it.
        g_dbglog = new CDbgLog("t", 0, LOG_LOCAL3);
        g_dbglog->setDebugLevel(5);
        SyslogCapture::clear();
    }

    void TearDown() override
    {
        delete g_dbglog;
        g_dbglog = nullptr;
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("LC_ALL");
        unsetenv("LOCPATH");
        unsetenv("VNLX_FAKE_LOCALE_LOG");
        unsetenv("VNLX_FAKE_LOCALE_LISTING");
        // Init changes the process locale, so it is reset to "C" for later tests.
        setlocale(LC_ALL, "C");
        EXPECT_EQ(chdir(oldCwd.c_str()), 0);
        EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }

    void initWith(const char *locale)
    {
        setenv("LC_ALL", locale, 1);
        // Init reads the locale from the environment, so LC_ALL must be set before it runs.
        Convert::Init();
    }

    std::vector<std::string> encodingList()
    {
        std::vector<std::string> list;
        for (int i = 0; i < Convert::encodingCount; i++)
            list.push_back(Convert::encodingList[i]);
        return list;
    }

    // The arguments of every run of the stand-in `locale`, one per line.
    std::string localeRuns()
    {
        std::ifstream in(dir + "/locale.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // Logged lines without their "[pid:tid] " prefix.
    static std::vector<std::string> logLines()
    {
        std::vector<std::string> out;
        for (const SyslogEvent &e : SyslogCapture::messages()) {
            // Cut at the first "] ", which ends the prefix.
            size_t end = e.text.find("] ");
            out.push_back(end == std::string::npos ? e.text : e.text.substr(end + 2));
        }
        return out;
    }

    static int countLines(const std::string &line)
    {
        int n = 0;
        for (const std::string &l : logLines())
            n += l == line;
        return n;
    }

    std::string dir;
    std::string oldCwd;
    std::string oldPath;
};

// currentLocale is the upper-cased name before the dot; defaultEncoding is the part after it, or
// the territory letters when there is none; list holds the matching encodings from `locale -a`,
// then the locale's own encoding as spelled.
struct LocaleCase {
    const char *locale;
    const char *currentLocale;
    const char *defaultEncoding;
    bool utf8;
    bool unknown;
    std::vector<std::string> list;
    std::vector<std::string> found; // "Found encoding" lines expected
};

TEST_F(ConvertTest, InitDetectsLocaleAndInstalledEncodings)
{
    const LocaleCase cases[] = {
        {"ja_JP.eucJP", "JA_JP", "EUCJP", false, false,
         {"eucjp", "utf8", "eucJP"}, {"eucjp", "utf8"}},
        {"en_US.UTF-8", "EN_US", "UTF-8", true, false, {"utf8", "UTF-8"}, {"utf8"}},
        // No encoding in the name: the territory letters stand in for it.
        {"ja_JP", "JA_JP", "JP", false, true, {"eucjp", "utf8", "JP"}, {"eucjp", "utf8"}},
    };
    for (const LocaleCase &c : cases) {
        SCOPED_TRACE(c.locale);
        SyslogCapture::clear();
        unlink((dir + "/locale.log").c_str());
        initWith(c.locale);

        ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), c.locale) << "locale not generated";
        EXPECT_STREQ(Convert::currentLocale, c.currentLocale);
        EXPECT_STREQ(Convert::defaultEncoding, c.defaultEncoding);
        EXPECT_EQ(Convert::isUTF8System, c.utf8);
        EXPECT_EQ(Convert::isUnknownEncoding, c.unknown);
        EXPECT_EQ(encodingList(), c.list);
        // Init runs `locale -a` exactly once and passes it nothing from the locale name.
        EXPECT_EQ(localeRuns(), "-a\n");

        std::vector<std::string> expected = {"Convert::Init(): Enter"};
        for (const std::string &f : c.found)
            expected.push_back("Convert::Init(): Found encoding: " + f);
        expected.push_back(std::string("Convert::Init(): Default Encoding: ") + c.defaultEncoding);
        expected.push_back(std::string("Convert::Init(): Is UTF8System: ") + (c.utf8 ? "1" : "0"));
        expected.push_back(std::string("Convert::Init(): Is Unknown Encoding: ") +
                           (c.unknown ? "1" : "0"));
        // The log lines come in exactly this order, with nothing else between them.
        EXPECT_EQ(logLines(), expected);
    }
}

TEST_F(ConvertTest, LocaleNameWithShellMetacharactersRunsNoCommand)
{
    // The locale name contains a shell separator and a command; the test checks that the name is
    // never handed to a shell.
    initWith("ja_JP;touch vnlx_pwned");
    ASSERT_STREQ(setlocale(LC_CTYPE, nullptr), "ja_JP;touch vnlx_pwned") << "locale not generated";

    EXPECT_EQ(localeRuns(), "-a\n");
    struct stat st;
    // The command would create this file in the temporary working directory.
    EXPECT_NE(stat((dir + "/vnlx_pwned").c_str(), &st), 0) << "a shell ran the locale name";
    // No listed name contains it, so only the name's own encoding remains.
    EXPECT_STREQ(Convert::currentLocale, "JA_JP;TOUCH VN");
    EXPECT_STREQ(Convert::defaultEncoding, "JP");
    EXPECT_TRUE(Convert::isUnknownEncoding);
    EXPECT_EQ(encodingList(), std::vector<std::string>{"JP"});
}

TEST_F(ConvertTest, ListingMissingOrLongIsHandled)
{
    // No `locale` program at all: only the locale's own encoding.
    setenv("PATH", dir.c_str(), 1);
    initWith("ja_JP.eucJP");
    // With no `locale` on PATH, the list holds only the locale's own encoding.
    EXPECT_EQ(encodingList(), std::vector<std::string>{"eucJP"});

    // More matches than the list holds, and names longer than its entries.
    setenv("PATH", (std::string(VNLX_TEST_SUPPORT "/fakebin:") + oldPath).c_str(), 1);
    std::string listing = dir + "/listing";
    std::ofstream(listing) << "ja_JP.a-very-long-encoding-name\n"
                           << "ja_JP.e1 ja_JP.e2 ja_JP.e3 ja_JP.e4 ja_JP.e5\n"
                           << "ja_JP.e6 ja_JP.e7 ja_JP.e8 ja_JP.e9 ja_JP.e10 ja_JP.e11\n";
    setenv("VNLX_FAKE_LOCALE_LISTING", listing.c_str(), 1);
    initWith("ja_JP.eucJP");
    // Twelve names match, but the list keeps 10 entries and cuts each name to 14 characters, so
    // e10 and e11 are dropped.
    EXPECT_EQ(Convert::encodingCount, 10);
    EXPECT_EQ(encodingList(), (std::vector<std::string>{"a-very-long-en", "e1", "e2", "e3", "e4",
                                                        "e5", "e6", "e7", "e8", "e9"}));
}

TEST_F(ConvertTest, PasswordsInEucLocaleUseCodePage932)
{
    initWith("ja_JP.eucJP");
    SyslogCapture::clear();
    EXPECT_EQ(Convert::ConvertPassword(kNihonUtf8), kNihonCp932);
    EXPECT_EQ(Convert::UnConvertPassword(kNihonCp932), kNihonUtf8);
    // A JA_JP locale sends passwords to CP932, and eucjp from the list is never tried.
    EXPECT_EQ(countLines("Convert::ConvertPassword: Current Locale: JA_JP"), 1);
    EXPECT_EQ(countLines("Convert::ConvertPassword: Using eucjp"), 0);

    // 'é' has no code in CP932: that step fails whole, instead of keeping
    // the "a" before it, and the locale's own encoding is used instead.
    EXPECT_EQ(Convert::ConvertPassword("a\xC3\xA9"), "a\x8F\xAB\xB1");
}

TEST_F(ConvertTest, PasswordsInUtf8LocaleUseFirstListedEncoding)
{
    initWith("en_US.UTF-8");
    const std::string password = "p\xC3\xA4ssw\xC3\xB6rd~";
    SyslogCapture::clear();
    // In a UTF-8 locale, the first listed encoding, "utf8", is used rather than the locale's own
    // "UTF-8", and the text comes back unchanged.
    EXPECT_EQ(Convert::ConvertPassword(password), password);
    EXPECT_EQ(Convert::UnConvertPassword(password), password);
    EXPECT_EQ(countLines("Convert::ConvertPassword: Using utf8"), 1);
    EXPECT_EQ(countLines("Convert::ConvertPassword: Using UTF-8"), 0);
    EXPECT_EQ(countLines("Convert::UnConvertPassword: Using utf8"), 1);
}

TEST_F(ConvertTest, InputFromUnknownEncodingTriesTheList)
{
    initWith("ja_JP");
    SyslogCapture::clear();
    // With an unknown encoding, input is tried against the list in order; eucjp, the first entry,
    // converts it whole.
    EXPECT_EQ(Convert::ConvertFromInput(kNihonEuc), kNihonUtf8);
    EXPECT_EQ(countLines("Convert::ConvertFromInput: Using eucjp"), 1);
    EXPECT_EQ(countLines("Convert::ConvertFromInput: Success Using eucjp"), 1);
    // Passwords still go to CP932, because the locale is still JA_JP.
    EXPECT_EQ(Convert::ConvertPassword(kNihonUtf8), kNihonCp932);
}

TEST_F(ConvertTest, PartlyConvertibleInputIsKeptWhole)
{
    // A valid EUC-JP character followed by a byte no listed encoding reads:
    // each step stops after the first character, so none counts.
    initWith("ja_JP.eucJP");
    SyslogCapture::clear();
    const std::string input = std::string(kNihonEuc, 2) + "\xFF";
    // When no encoding converts the whole input, it is returned unchanged.
    EXPECT_EQ(Convert::ConvertFromInput(input), input);
    for (const std::string &l : logLines())
        EXPECT_EQ(l.find("Success Using"), std::string::npos) << l;
}

TEST_F(ConvertTest, ConvertStringSucceedsOnlyWhenComplete)
{
    // The in-place form takes 4096 bytes; the buffer form fails at 4096 because it keeps a byte
    // for the terminator; 4097 fails in both.
    const std::string fits(4095, 'a'), fillsBuffer(4096, 'a'), tooLong(4097, 'a');
    struct Case {
        std::string in;
        const char *from, *to;
        std::string out;
        bool inPlaceOk;
        bool bufferOk; // the buffer form keeps one byte for the terminator
    };
    const Case cases[] = {
        {kNihonEuc, "EUCJP", "UTF-8", kNihonUtf8, true, true},
        {"", "UTF-8", "CP932", "", true, true},
        {"a~b", "UTF-8", "JP", "", false, false}, // '~' has no code in JP
        {"ab\xFF", "UTF-8", "CP932", "", false, false},
        {"ab\xE6\x97", "UTF-8", "CP932", "", false, false}, // cut-off character
        {"x", "NO-SUCH-ENCODING", "UTF-8", "", false, false},
        // Stateful target: the closing shift back to ASCII belongs to it.
        {"\xE6\x97\xA5", "UTF-8", "ISO-2022-JP", "\x1B$BF|\x1B(B", true, true},
        {fits, "UTF-8", "UTF-8", fits, true, true},
        {fillsBuffer, "UTF-8", "UTF-8", fillsBuffer, true, false},
        {tooLong, "UTF-8", "UTF-8", "", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.from) + "->" + c.to + " [" + c.in.substr(0, 16) + "] " +
                     std::to_string(c.in.size()));
        std::string s = c.in;
        EXPECT_EQ(Convert::convertString(s, c.from, c.to), c.inPlaceOk ? 0 : -1);
        EXPECT_EQ(s, c.inPlaceOk ? c.out : c.in);

        // The result pointer is set only when something was produced.
        char *sentinel = reinterpret_cast<char *>(&s);
        char *result = sentinel;
        EXPECT_EQ(Convert::convertString(c.in.c_str(), &result, c.from, c.to), c.bufferOk ? 0 : -1);
        if (c.bufferOk && !c.out.empty()) {
            ASSERT_NE(result, sentinel);
            EXPECT_EQ(std::string(result), c.out);
            free(result);
        } else {
            EXPECT_EQ(result, sentinel);
        }
    }
    // Only the NO-SUCH-ENCODING case fails to open a converter, once for each of the two forms.
    EXPECT_EQ(countLines("Convert::convertString: iconv_open() error"), 2);
}

TEST_F(ConvertTest, FileNamesComeFromTheLocaleEncoding)
{
    struct Case {
        const char *locale;
        std::string in, out;
        const char *logged; // expected log line, or null
    };
    // A UTF-8 locale returns names unchanged; an EUC locale converts from its default encoding and
    // keeps unconvertible bytes as they are; an unknown encoding tries the list in order.
    const Case cases[] = {
        {"en_US.UTF-8", kNihonEuc, kNihonEuc, nullptr},
        {"ja_JP.eucJP", kNihonEuc, kNihonUtf8, "Convert::ConvertFileName: Use Default Encoding: EUCJP"},
        {"ja_JP.eucJP", "\xFF", "\xFF", nullptr},
        {"ja_JP", kNihonEuc, kNihonUtf8, "Convert::ConvertFileName: Use Encoding: eucjp"},
        // Not EUC-JP, but valid UTF-8: the second listed encoding works.
        {"ja_JP", kNihonUtf8, kNihonUtf8, "Convert::ConvertFileName: Use Encoding: utf8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.in);
        initWith(c.locale);
        SyslogCapture::clear();
        char *name = Convert::ConvertFileName(c.in.c_str());
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(std::string(name), c.out);
        free(name);
        EXPECT_EQ(Convert::ConvertFileName(c.in), c.out);
        if (c.logged) {
            // Twice, because both the char* form and the std::string form log it.
            EXPECT_EQ(countLines(c.logged), 2);
        }
    }
}

TEST_F(ConvertTest, HighBytesEscapeAndComeBack)
{
    // Worst case, each of the 3 input bytes becomes 4 characters, plus the terminator.
    char escaped[4 * 3 + 1];
    Convert::EscapeHighBytes(escaped, "A\xE9"
                                      "B");
    // A byte of 128 or more becomes '\r' followed by its three-digit decimal value, so 0xE9
    // becomes "\r233".
    EXPECT_STREQ(escaped, "A\r233B");
    char back[sizeof escaped];
    EXPECT_EQ(Convert::UnEscapeHighBytes(back, escaped), 3);
    EXPECT_STREQ(back, "A\xE9"
                       "B");

    // Every byte value from 1 to 255, with the destination exactly as large
    // as the worst case needs.
    std::string all;
    for (int b = 1; b < 256; b++)
        all += static_cast<char>(b);
    std::vector<char> big(4 * all.size() + 1);
    Convert::EscapeHighBytes(big.data(), all.c_str());
    // The 127 bytes below 128 are copied as they are, and the 128 high bytes take 4 characters
    // each: 127 + 512 = 639.
    EXPECT_EQ(strlen(big.data()), 127 + 4 * 128u);
    std::vector<char> round(all.size() + 1);
    // UnEscapeHighBytes returns the number of bytes written, without the terminator.
    EXPECT_EQ(Convert::UnEscapeHighBytes(round.data(), big.data()), 255);
    EXPECT_EQ(std::string(round.data()), all);
}

TEST_F(ConvertTest, MalformedEscapesAreCopiedLiterally)
{
    // Only '\r' followed by three digits with a value up to 255 is decoded; anything else keeps
    // its '\r' as is, and scanning goes on from the next character.
    const struct {
        const char *in;
        std::string out;
    } cases[] = {
        {"\r", "\r"},
        {"a\r1", "a\r1"},
        {"a\r12", "a\r12"},
        {"\r12x4", "\r12x4"},
        {"\r256", "\r256"},
        {"\r999\r255", "\r999\xFF"},
        {"\r2554", "\xFF"
                   "4"},
        {"\r\r233", "\r\xE9"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.out);
        // Filled with 'X', so a missing terminator would show in the comparison.
        std::vector<char> out(strlen(c.in) + 1, 'X');
        EXPECT_EQ(Convert::UnEscapeHighBytes(out.data(), c.in), static_cast<int>(c.out.size()));
        EXPECT_EQ(std::string(out.data()), c.out);
    }
}

TEST_F(ConvertTest, WorksWithoutLogger)
{
    // With g_dbglog null, Init and every conversion must still work, just without logging.
    delete g_dbglog;
    g_dbglog = nullptr;
    initWith("ja_JP.eucJP");
    EXPECT_STREQ(Convert::currentLocale, "JA_JP");
    EXPECT_EQ(Convert::ConvertPassword(kNihonUtf8), kNihonCp932);
    std::string s = "x";
    EXPECT_EQ(Convert::convertString(s, "NO-SUCH-ENCODING", "UTF-8"), -1);
    char *name = Convert::ConvertFileName(kNihonEuc);
    EXPECT_STREQ(name, kNihonUtf8);
    free(name);
}

} // namespace
