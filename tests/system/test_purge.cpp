// The log purge as an administrator or the cron line runs it: the installed
// vnlxmain with -g, by the configured age and before a given date, against
// log files of every kind whose ages are set relative to a fixed "now" (the
// virtual clock's start, with TZ=UTC).
#include "common/paths.h"
#include "support/standins_jotwtr.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kProg = VNLX_PROG_DIR "/vnlxmain";
// Holds the child's captured stdout and stderr; SetUp deletes and recreates it before each test.
const std::string kWork = "/run/vnlx-purge";
const std::string kLogDir = VNLX_LOG_DIR;
const time_t kNow = 1710072000;  // 2024-03-10 12:00:00 UTC
const long kDay = 86400;
// The exact text, line end included, that the program prints on stdout for a date it rejects; some
// malformed dates print nothing and only log a message.
const std::string kInvalid = "Invalid date parameter of date format.\n";

// Builds the configuration that SetUp writes, pointing LogDirectory at the directory under test.
// MaxLogDay is passed as text and inserted verbatim; SetUp passes "3", which is the day count
// every DeleteLogsByAge call carries in ByTheConfiguredAge.
std::string config(const std::string &maxDay)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Document>\n"
           "  <Group Type=\"CONFIGURATION\">\n    <P Name=\"UserDebugLevel\" Value=\"5\"/>\n"
           "  </Group>\n  <Group Type=\"Logs\">\n"
           "    <P Name=\"LogDirectory\" Value=\"" + kLogDir + "\"/>\n"
           "    <P Name=\"MaxLogDay\" Value=\"" + maxDay + "\"/>\n  </Group>\n</Document>\n";
}

// Returns the whole file; a file that cannot be opened reads as an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Outcome {
    // Stays -1 when the child was killed for running too long or ended by a signal.
    int exitCode = -1;
    std::string out, err;
};

// The installed program with these arguments, at the fixed time.
Outcome vnlxmain(const std::vector<std::string> &args)
{
    // The child writes its console to files, not pipes, and the parent reads them only after the
    // child has ended.
    const std::string out = kWork + "/out", err = kWork + "/err";
    pid_t pid = fork();
    // In the child, the two files replace descriptors 1 and 2 before exec. TZ and
    // VNLX_VCLOCK_START make the program's clock start at kNow in UTC, so the ages set by makeLogs
    // are measured from that instant.
    if (pid == 0) {
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(o, 1);
        dup2(e, 2);
        setenv("TZ", "UTC", 1);
        setenv("VNLX_VCLOCK_START", std::to_string(kNow).c_str(), 1);
        // argv[0] is the bare name; the other entries point into args, which stays alive until
        // execv.
        std::vector<char *> argv = {const_cast<char *>("vnlxmain")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kProg.c_str(), argv.data());
        // Reached only when execv fails; 127 is then the exit code the test sees.
        _exit(127);
    }
    Outcome r;
    int status = 0;
    // Polls without blocking, up to 2000 times 10 ms, or about 20 seconds.
    for (int i = 0; i < 2000 && waitpid(pid, &status, WNOHANG) == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Still running after that: the child is killed and reaped, and the Outcome keeps exitCode -1
    // and empty output.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return r;
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
}

// One file per kind and age (in hours before now), named by that age.
const char *const kKinds[] = {"System", "Scan", "Virus", "Spyware"};
const int kAges[] = {12, 48, 120, 192, 264};  // 0.5, 2, 5, 8 and 11 days

// Puts the age in the name so that left() can map a surviving file back to its age: 12 hours gives
// "Scan-20240112.log" and 264 gives "Scan-20240364.log".
std::string fileName(const std::string &kind, int hours)
{
    return kind + "-20240" + std::to_string(100 + hours) + ".log";
}

// Creates one file per kind and age. Each file's mtime is set to kNow minus the age (120 hours
// gives kNow - 432000), and UTIME_OMIT leaves the access time as it is.
void makeLogs(const std::vector<std::string> &kinds)
{
    for (const std::string &kind : kinds) {
        for (int hours : kAges) {
            const std::string path = kLogDir + "/" + fileName(kind, hours);
            std::ofstream(path) << "entry\n";
            struct timespec times[2] = {{0, UTIME_OMIT}, {kNow - hours * 3600L, 0}};
            utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
    }
}

// The ages (in hours) of the files left of a kind.
std::set<int> left(const std::string &kind)
{
    // Looks only at the five expected names, so other files in the directory never show up here.
    std::set<int> out;
    for (int hours : kAges)
        if (fs::exists(kLogDir + "/" + fileName(kind, hours)))
            out.insert(hours);
    return out;
}

// Substring match over every syslog message captured since the last clear.
bool logged(const std::string &text)
{
    for (const SyslogEvent &e : SyslogCapture::messages())
        if (e.text.find(text) != std::string::npos)
            return true;
    return false;
}

class PurgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(kWork);
        fs::create_directories(kWork);
        fs::remove_all(kLogDir);
        fs::create_directories(kLogDir);
        std::ofstream(VNLX_CONFIG_FILE, std::ios::trunc) << config("3");
        JotwtrStandIn::reset();
        SyslogCapture::clear();
    }
};

TEST_F(PurgeTest, ByTheConfiguredAge)
{
    makeLogs({"System", "Scan", "Virus", "Spyware"});
    // Not a log file of the kind, however old.
    const std::string notes = kLogDir + "/System-notes.txt";
    std::ofstream(notes) << "keep\n";
    // The file is 400 days old, far beyond the 3-day limit, yet it must survive.
    struct timespec times[2] = {{0, UTIME_OMIT}, {kNow - 400 * kDay, 0}};
    utimensat(AT_FDCWD, notes.c_str(), times, 0);

    // Without a date, -g purges by MaxLogDay. With 3 days, the files 12 and 48 hours old stay, and
    // those 120, 192 and 264 hours old go.
    Outcome r = vnlxmain({"-g"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    for (const char *kind : kKinds)
        EXPECT_EQ(left(kind), std::set<int>({12, 48})) << kind;
    EXPECT_TRUE(fs::exists(notes));
    // One call per kind in kKinds order, each with directory, kind and configured days, separated
    // by tabs.
    EXPECT_EQ(JotwtrStandIn::calls(),
              std::vector<std::string>({"DeleteLogsByAge\t" + kLogDir + "\tSystem\t3",
                                        "DeleteLogsByAge\t" + kLogDir + "\tScan\t3",
                                        "DeleteLogsByAge\t" + kLogDir + "\tVirus\t3",
                                        "DeleteLogsByAge\t" + kLogDir + "\tSpyware\t3"}));
    EXPECT_TRUE(logged("RUN:OPT_PURGELOGS"));

    // A failing kind does not stop the others, nor change the status.
    makeLogs({"System", "Scan"});
    // Only System's deletion fails. All five of its files stay, Scan is still cut to the two
    // youngest, and the status is still 0.
    JotwtrStandIn::fail("DeleteLogsByAge System\n");
    r = vnlxmain({"-g"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(left("System"), std::set<int>({12, 48, 120, 192, 264}));
    EXPECT_EQ(left("Scan"), std::set<int>({12, 48}));
}

TEST_F(PurgeTest, BeforeADate)
{
    // Slash, dash and space all work as separators. A date five days back keeps the files up to
    // 120 hours old, and a date seven days back keeps those up to 192 hours. A date still to come
    // removes every file; a date long past removes none.
    const struct {
        const char *date;
        std::set<int> kept;  // of every kind present
    } cases[] = {
        // Today: counted from the start of yesterday, one day.
        {"2024/03/10", {12}},
        {"2024-03-05", {12, 48, 120}},
        {"2024 03 03", {12, 48, 120, 192}},
        // Still to come: everything goes.
        {"2024/04/01", {}},
        {"2000-02-29", {12, 48, 120, 192, 264}},
        {"1900/02/29", {12, 48, 120, 192, 264}},
    };
    for (const auto &c : cases) {
        fs::remove_all(kLogDir);
        fs::create_directories(kLogDir);
        // No Spyware log at all: that kind is left alone.
        makeLogs({"System", "Scan", "Virus"});
        JotwtrStandIn::reset();
        Outcome r = vnlxmain({"-g", c.date});
        EXPECT_EQ(r.exitCode, 0) << c.date;
        EXPECT_EQ(r.out, "") << c.date;
        for (const char *kind : {"System", "Scan", "Virus"})
            EXPECT_EQ(left(kind), c.kept) << c.date << " " << kind;
        // The date purge asks in the order System, Virus, Scan, unlike the age purge. Spyware has
        // no files, so it gets no call.
        auto purges = JotwtrStandIn::calls("DeleteLogsByAge");
        // ASSERT stops the case before the indexing below could go past the end.
        ASSERT_EQ(purges.size(), 3u) << c.date;
        EXPECT_NE(purges[0].find("\tSystem\t"), std::string::npos);
        EXPECT_NE(purges[1].find("\tVirus\t"), std::string::npos);
        EXPECT_NE(purges[2].find("\tScan\t"), std::string::npos);
    }

    // The library is set up once per kind before the purge.
    const std::vector<std::string> setup = {"SetDefinitionPath\t" VNLX_LOG_DEFINITION_FILE,
                                            "SetLocale\t16", "SetCodePage\tUTF8"};
    // Four setup triples, Spyware's included, even though only three kinds get a DeleteLogsByAge.
    // A date still to come gives a day count of 0.
    std::vector<std::string> expected;
    for (int i = 0; i < 4; i++)
        expected.insert(expected.end(), setup.begin(), setup.end());
    for (const char *kind : {"System", "Virus", "Scan"})
        expected.push_back("DeleteLogsByAge\t" + kLogDir + "\t" + kind + "\t0");
    // Clears the calls the loop recorded; makeLogs then recreates the files the last case removed.
    JotwtrStandIn::reset();
    makeLogs({"System", "Scan", "Virus"});
    vnlxmain({"-g", "2024/03/11"});
    EXPECT_EQ(JotwtrStandIn::calls(), expected);
}

TEST_F(PurgeTest, InvalidDatesEndWith255AndDeleteNothing)
{
    // Impossible days and months, a year of 0 and an overflowing year print kInvalid. A date
    // missing its day or month prints nothing: "2009/03" and "2009" log different messages, and
    // "//" logs the year message.
    const struct {
        const char *date;
        const char *out;
        const char *logged;
    } cases[] = {
        {"2009/02/29", kInvalid.c_str(), "Invalid date parameter of date format."},
        {"2024/13/01", kInvalid.c_str(), "Invalid date parameter of date format."},
        {"2024/04/31", kInvalid.c_str(), "Invalid date parameter of date format."},
        {"0/01/01", kInvalid.c_str(), "Invalid date parameter of date format."},
        // A year beyond int's range is not the year its low bits spell (2000).
        {"4294969296/01/01", kInvalid.c_str(), "Invalid date parameter of date format."},
        {"2009/03", "", "Invalid date parameter of date format."},
        {"2009", "", "Invalid month parameter of date format."},
        {"//", "", "Invalid year parameter of date format."},
    };
    // Made once: because no run may delete anything, the same files serve every case, and the
    // check after the loop covers all eight runs.
    makeLogs({"System", "Scan", "Virus", "Spyware"});
    for (const auto &c : cases) {
        // Cleared per case so logged() sees only this run's message.
        SyslogCapture::clear();
        Outcome r = vnlxmain({"-g", c.date});
        EXPECT_EQ(r.exitCode, 255) << c.date;
        EXPECT_EQ(r.out, c.out) << c.date;
        EXPECT_EQ(r.err, "") << c.date;
        EXPECT_TRUE(logged(c.logged)) << c.date;
    }
    for (const char *kind : kKinds)
        EXPECT_EQ(left(kind), std::set<int>({12, 48, 120, 192, 264})) << kind;
    // Only DeleteLogsByAge calls are filtered; none may happen for a rejected date.
    EXPECT_EQ(JotwtrStandIn::calls("DeleteLogsByAge"), std::vector<std::string>());
}

} // namespace
