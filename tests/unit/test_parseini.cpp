// The configuration library binding against the stand-in library this
// program is linked with. The binding's entry points are looked up once per
// process, so the cases about that first binding run the test again in a
// fresh process of their own.
#include "common/parseini.h"
#include "parseini_support.h"
#include "support/test_logger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every case reads these values. Leading zeros, a trailing space, a sign, an empty value, hex
// letters of both cases and a 0x prefix mark out what each getter accepts.
const char kConfig[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Document>\n"
    "  <Group Type=\"SCAN\">\n"
    "    <P Name=\"Leading\" Value=\"0042\"/>\n"
    "    <P Name=\"Trailing\" Value=\"42 \"/>\n"
    "    <P Name=\"Negative\" Value=\"-1\"/>\n"
    "    <P Name=\"Empty\" Value=\"\"/>\n"
    "    <P Name=\"Hex\" Value=\"09afAF3c\"/>\n"
    "    <P Name=\"Prefixed\" Value=\"0x1F\"/>\n"
    "  </Group>\n"
    "</Document>\n";

// Marks the re-executed child. Only its presence is checked, not its value.
const char kFreshEnv[] = "VNLX_PARSEINI_FRESH";

// In the parent: runs the current test again in a new process and checks
// that it passed; false. In that new process: true.
bool inFreshProcess()
{
    // In the child the variable is set, so the caller's body runs. In the parent, the current test
    // is run again alone through a gtest filter made of its suite and test names.
    if (getenv(kFreshEnv))
        return true;
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter =
        std::string("--gtest_filter=") + t->test_suite_name() + "." + t->name();
    // Output is flushed before fork so text still buffered in the parent is not written a second
    // time by the child.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv(kFreshEnv, "1", 1);
        char *argv[] = {const_cast<char *>("test_parseini"), &filter[0], nullptr};
        // /proc/self/exe starts this same test binary again as a new process image, with nothing
        // bound yet. _exit(127) runs only if execv fails, and the parent then sees a failing
        // status.
        execv("/proc/self/exe", argv);
        _exit(127);
    }
    int status = -1;
    // The child's gtest failures reach the parent only as a nonzero exit status. The parent then
    // returns false so the caller skips its body.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the case failed in its fresh process (its report is above)";
    return false;
}

// Opens with mode 0, reads and closes even after a failed read. The result is -1 if the open
// fails, otherwise the read's result. The close result is ignored.
int load(CParseIni &ini, const std::string &path)
{
    if (ini.IU_OpenFile(path.c_str(), 0) != 0)
        return -1;
    int rc = ini.IU_ReadFile();
    ini.IU_CloseFile();
    return rc;
}

// A scratch directory holding the configuration file; nothing bound yet.
class ParseIniFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X characters and creates the directory, fresh for each test, so no
        // case sees files another case wrote.
        char tmpl[] = "/tmp/parseini.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/qkvnlx.xml";
        std::ofstream(path, std::ios::binary) << kConfig;
        SyslogCapture::clear();
    }
    void TearDown() override
    {
        // Unset here as well, so a case that stops before its own unsetenv does not leave tracing
        // on for later cases.
        unsetenv("VNLX_CXML_TRACE");
        std::filesystem::remove_all(dir);
    }

    std::string dir;
    std::string path;
};

using FreshBinding = ParseIniFiles;

class ParseIniTest : public ParseIniFiles {
protected:
    void SetUp() override
    {
        ParseIniFiles::SetUp();
        // Cases start from a bound object. The log is cleared afterwards so IU_Init's own messages
        // are not among those checked.
        ASSERT_EQ(ini.IU_Init(), 0);
        SyslogCapture::clear();
    }

    CParseIni ini;
};

TEST_F(FreshBinding, SecondObjectBindsNothing)
{
    // In the parent this returns once the child has run, so the checks below run only in the fresh
    // process.
    if (!inFreshProcess())
        return;
    auto first = std::make_unique<CParseIni>();
    ASSERT_EQ(first->IU_Init(), 0);
    auto second = std::make_unique<CParseIni>();
    ASSERT_EQ(second->IU_Init(), 0);

    // Only the object that loaded the library holds a handle to close.
    SyslogCapture::clear();
    // The second object logs only its entry line. The first, which did the loading, also logs its
    // dlclose.
    second.reset();
    EXPECT_EQ(loggedLines(), std::vector<std::string>{"CParseIni::~CParseIni: Enter"});
    SyslogCapture::clear();
    first.reset();
    EXPECT_EQ(loggedLines(), (std::vector<std::string>{"CParseIni::~CParseIni: Enter",
                                                       "CParseIni::~CParseIni: dlclose(m_handle)"}));

    // The entry points stay bound: the program keeps the library loaded.
    CParseIni third;
    // Even after the loading object is gone, a third object binds and reads values, so the lookups
    // made by the first object remain usable.
    ASSERT_EQ(third.IU_Init(), 0);
    ASSERT_EQ(load(third, path), 0);
    EXPECT_EQ(take(third.IU_GetStr("SCAN", "Leading")), "0042");
}

TEST_F(FreshBinding, StaleLoaderErrorDoesNotFailTheBinding)
{
    if (!inFreshProcess())
        return;
    // Left pending for the binding's lookups. (glibc 2.34 and later drop a
    // pending error at every loader call; older C libraries keep it.)
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "no_such_symbol"), nullptr);
    CParseIni ini;
    // Binding must succeed with no error-priority log even though the failed lookup above left an
    // error pending.
    EXPECT_EQ(ini.IU_Init(), 0);
    EXPECT_EQ(loggedLines(LOG_ERR), std::vector<std::string>{});
    ASSERT_EQ(load(ini, path), 0);
    EXPECT_EQ(take(ini.IU_GetStr("SCAN", "Hex")), "09afAF3c");
}

TEST_F(ParseIniTest, LibraryIsLoadedOnce)
{
    // Each file-backed line of /proc/self/maps holds the file's path from its first slash on. The
    // set collapses the several mappings of one file, so a size of 1 means the library is mapped
    // from a single path.
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> copies;
    std::string line;
    while (std::getline(maps, line)) {
        size_t slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        std::string file = line.substr(slash);
        // 15 is the length of "/libvnlxcxml.so". The size check keeps the offset of the compare
        // from going negative.
        if (file.size() >= 15 && file.compare(file.size() - 15, 15, "/libvnlxcxml.so") == 0)
            copies.insert(file);
    }
    EXPECT_EQ(copies.size(), 1u);
}

// Expected results of the three getters for one key. An empty optional is expected where the
// getter finds no value or rejects the one found.
struct DigitCase {
    const char *key;
    std::optional<std::string> str, num, hex;  // IU_GetStr, IU_GetNumStr, IU_GetHexNumStr
};

TEST_F(ParseIniTest, TextsByDigitTest)
{
    ASSERT_EQ(load(ini, path), 0);
    const std::optional<std::string> none;
    // Only all-digit values pass IU_GetNumStr. Digits and a to f in either case pass
    // IU_GetHexNumStr. The empty value passes both. A sign, a space or a 0x prefix fails both. For
    // example, "09afAF3c" passes the hex getter but not the decimal one.
    const DigitCase cases[] = {
        {"Leading", "0042", "0042", "0042"},
        {"Trailing", "42 ", none, none},
        {"Negative", "-1", none, none},
        {"Empty", "", "", ""},
        {"Hex", "09afAF3c", none, "09afAF3c"},
        {"Prefixed", "0x1F", none, none},
        {"Absent", none, none, none},
    };
    for (const DigitCase &c : cases) {
        SCOPED_TRACE(c.key);
        SyslogCapture::clear();
        EXPECT_EQ(take(ini.IU_GetStr("SCAN", c.key)), c.str);
        // The category is asked in lowercase here and still finds the SCAN group.
        EXPECT_EQ(take(ini.IU_GetNumStr("scan", c.key)), c.num);
        EXPECT_EQ(take(ini.IU_GetHexNumStr("SCAN", c.key)), c.hex);

        // An absent key says so, under the name of the operation asked.
        std::vector<std::string> expected;
        for (const char *op : {"IU_GetStr SCAN", "IU_GetNumStr scan", "IU_GetHexNumStr SCAN"}) {
            // Each entry holds an operation name and the category it is called with. The text
            // before the space is the method name in the log line, and the text after it is the
            // category.
            std::string name(op, strchr(op, ' '));
            expected.push_back("CParseIni::" + name + ": Enter");
            // Only an absent key adds the fnGetValue line, at debug priority. A present value that
            // fails a digit test logs just the entry line.
            if (!c.str)
                expected.push_back("CParseIni::" + name + ": fnGetValue error: category=" +
                                   (strchr(op, ' ') + 1) + ", name=" + c.key);
        }
        EXPECT_EQ(loggedLines(LOG_DEBUG), expected);
        EXPECT_EQ(loggedLines(LOG_ERR), std::vector<std::string>{});
    }
}

TEST_F(ParseIniTest, OpenFilePassesNormalisedWriteFlagAndModeFlags)
{
    const std::string trace = dir + "/trace";
    const std::string missing = dir + "/missing.xml";
    setenv("VNLX_CXML_TRACE", trace.c_str(), 1);
    // Mode 5 is traced with write flag 1 and mode flags that differ from mode 0's. The missing
    // file's open still reaches the library and returns -1.
    EXPECT_EQ(ini.IU_OpenFile(path.c_str(), 5), 0);
    EXPECT_EQ(ini.IU_OpenFile(path.c_str(), 0), 0);
    EXPECT_EQ(ini.IU_OpenFile(missing.c_str(), 0), -1);
    unsetenv("VNLX_CXML_TRACE");

    std::ifstream in(trace);
    std::vector<std::string> opens;
    std::string line;
    // The trace may hold other calls, so only open lines are compared, in call order.
    while (std::getline(in, line))
        if (line.rfind("openXMLFile ", 0) == 0)
            opens.push_back(line);
    EXPECT_EQ(opens, (std::vector<std::string>{"openXMLFile " + path + " 1 1 4098",
                                               "openXMLFile " + path + " 0 1 0",
                                               "openXMLFile " + missing + " 0 1 0"}));
    // Opening neither traces nor reports; its caller does.
    EXPECT_EQ(loggedLines(), std::vector<std::string>{});
}

TEST_F(ParseIniTest, WrittenValuesComeBackFromTheFile)
{
    // Opened with mode 1 so the later IU_WriteFile is allowed.
    ASSERT_EQ(ini.IU_OpenFile(path.c_str(), 1), 0);
    ASSERT_EQ(ini.IU_ReadFile(), 0);
    ASSERT_EQ(ini.IU_WriteStr("SCAN", "Leading", "7"), 0);
    // Written under "scan" and read back under "SCAN". The ampersand, angle brackets and quotes
    // must come back unchanged from the file.
    ASSERT_EQ(ini.IU_WriteStr("scan", "Added", "a & <b> \"c\""), 0);
    EXPECT_EQ(ini.IU_WriteFile(), 0);
    EXPECT_EQ(ini.IU_CloseFile(), 0);

    // A later IU_Init drops the document it read.
    SyslogCapture::clear();
    // Calling IU_Init again on the same object drops its document, so the lookup below finds
    // nothing although the file holds the value.
    ASSERT_EQ(ini.IU_Init(), 0);
    EXPECT_EQ(loggedLines(), (std::vector<std::string>{
                                 "CParseIni::IU_Init: Enter",
                                 "CParseIni::IU_Init: Deleted m_pobjCXMLObject"}));
    EXPECT_EQ(take(ini.IU_GetStr("SCAN", "Leading")), std::nullopt);

    CParseIni reader;
    ASSERT_EQ(reader.IU_Init(), 0);
    ASSERT_EQ(load(reader, path), 0);
    EXPECT_EQ(take(reader.IU_GetStr("SCAN", "Leading")), "7");
    EXPECT_EQ(take(reader.IU_GetStr("SCAN", "Added")), "a & <b> \"c\"");
    // A value the test did not write keeps its trailing space, so writing leaves the other keys
    // intact.
    EXPECT_EQ(take(reader.IU_GetStr("SCAN", "Trailing")), "42 ");
}

// run returns the result of the call expected to fail. errorLine is the single error-priority line
// that call must log.
struct FailureCase {
    const char *name;
    std::function<int(CParseIni &)> run;
    const char *errorLine;
};

TEST_F(ParseIniTest, FailuresReportAndReturnMinusOne)
{
    const std::string malformed = dir + "/malformed.xml";
    // Elements left unclosed, so reading this file fails.
    std::ofstream(malformed) << "<Document><Group Type=\"SCAN\">";
    const FailureCase cases[] = {
        {"read of a malformed file",
         [&](CParseIni &p) {
             EXPECT_EQ(p.IU_OpenFile(malformed.c_str(), 0), 0);
             int rc = p.IU_ReadFile();
             p.IU_CloseFile();
             return rc;
         },
         "fnReadXMLFile error"},
        {"write through a handle opened for reading",
         [&](CParseIni &p) {
             EXPECT_EQ(load(p, path), 0);
             // The object holds a document from load, but its file is reopened with mode 0, so
             // writing through that handle fails.
             EXPECT_EQ(p.IU_OpenFile(path.c_str(), 0), 0);
             int rc = p.IU_WriteFile();
             p.IU_CloseFile();
             return rc;
         },
         "fnWriteXMLFile error"},
        {"put without a document", [](CParseIni &p) { return p.IU_WriteStr("SCAN", "K", "v"); },
         "fnPutValue error: category=SCAN, name=K"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        CParseIni p;
        ASSERT_EQ(p.IU_Init(), 0);
        SyslogCapture::clear();
        // Each case gets a new object, so one failure cannot leave state for the next.
        EXPECT_EQ(c.run(p), -1);
        EXPECT_EQ(loggedLines(LOG_ERR), std::vector<std::string>{c.errorLine});
    }
    // After all failures the configuration file matches the original byte for byte, so the failed
    // write did not touch it.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), kConfig);
}

} // namespace
