// One product cron line at a time: the fields each schedule code gives,
// the times and days that must never reach the file, the randomized update
// time (its draw seeded through the virtual clock's fixed start), and the
// two line helpers. Whole-file rewrites are tested against the installed
// program in test_cron.
#include "frontend/schedule.h"

#include "common/dbglog.h"
#include "common/paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace {

const std::string kRandomFile = VNLX_TMP_DIR "/random_value.tmp";
const std::string kDir = VNLX_PROG_DIR "/";

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Records {
    UQInfo uq = {};
    ScanInfo scan = {};
    LogInfo log = {};
    VmtInfo vmt;
    std::string uqTime = "00:00:00", scanTime = "00:00:00", logTime = "00:00:00";
};

// -1 when no line was built, else the line.
struct Built {
    int rc = -1;
    std::string line;
};

class ScheduleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_dbglog = new CDbgLog("t", 0, LOG_LOCAL3);
        g_dbglog->setDebugLevel(5);
        ASSERT_EQ(chdir(VNLX_PROG_DIR), 0);
        unlink(kRandomFile.c_str());
        unsetenv("VNLX_VCLOCK_START");
    }
    void TearDown() override
    {
        delete g_dbglog;
        g_dbglog = nullptr;
    }

    static Built build(Records &r, CronKind kind, int randomHours = 0)
    {
        r.uq.ScheduledTime = &r.uqTime[0];
        r.scan.ScheduledTime = &r.scanTime[0];
        r.log.ScheduledTime = &r.logTime[0];
        CSetSchedule s;
        s.initialize(&r.uq, &r.scan, &r.log, r.vmt);
        s.setRandomizedUpdate(randomHours);
        Built b;
        char *line = nullptr;
        b.rc = s.CreateCommandLine(&line, kind);
        if (line)
            b.line = line;
        free(line);
        return b;
    }

    // Fixes time(), and so srandom's seed, to a value whose first draw
    // modulo 60 * period is r. The clock has moved on by the waits this
    // process made so far (the logger's level lookup waits between tries).
    static void drawNext(long r, int period)
    {
        setenv("VNLX_VCLOCK_START", "0", 1);
        const long waited = static_cast<long>(time(nullptr));
        for (long s = 1000000;; s++) {
            srandom(static_cast<unsigned>(s));
            if (random() % (60 * period) == r) {
                setenv("VNLX_VCLOCK_START", std::to_string(s - waited).c_str(), 1);
                ASSERT_EQ(time(nullptr), s) << "the virtual clock is not preloaded";
                return;
            }
        }
    }

    static std::string update(const std::string &time)
    {
        return time + " root " + kDir + "vnlxmain -p >/dev/null 2>&1\n";
    }
};

TEST_F(ScheduleTest, FieldsOfEachScheduleCode)
{
    const struct {
        CronKind kind;
        int code;
        const char *time;
        int wday, mday, enable;
        const char *expected;  // nullptr: no line can be built
    } cases[] = {
        {CRON_UPDATE, 0, "7:05:00", 5, 0, 1, "DENIED"},
        {CRON_UPDATE, 1, "7:05:00", 5, 0, 1, "05 * * * * root %vnlxmain -p >/dev/null 2>&1\n"},
        {CRON_UPDATE, 2, "7:05:00", 5, 0, 1, "05 7 * * * root %vnlxmain -p >/dev/null 2>&1\n"},
        {CRON_UPDATE, 3, "7:05:00", 5, 0, 1, "05 7 * * 5 root %vnlxmain -p >/dev/null 2>&1\n"},
        {CRON_UPDATE, 4, "7:05:00", 5, 0, 1, "05 7 1 * * root %vnlxmain -p >/dev/null 2>&1\n"},
        {CRON_UPDATE, 5, "0:0:0", 5, 0, 1, "0 0 * * * root %vnlxmain -p >/dev/null 2>&1\n"},
        {CRON_SCAN, 3, "02:30:00", 5, 0, 1, "30 02 * * 5 root %vnlxmain -s >/dev/null 2>&1\n"},
        {CRON_SCAN, 3, "23:59:59", 0, 0, 1, "59 23 * * 0 root %vnlxmain -s >/dev/null 2>&1\n"},
        {CRON_SCAN, 4, "02:30:00", 5, 31, 1, "30 02 31 * * root %vnlxmain -s >/dev/null 2>&1\n"},
        {CRON_SCAN, 4, "02:30:00", 5, 0, 1, nullptr},
        {CRON_SCAN, 4, "02:30:00", 5, 32, 1, nullptr},
        {CRON_SCAN, 3, "02:30:00", 7, 1, 1, nullptr},
        {CRON_SCAN, 3, "02:30:00", -1, 1, 1, nullptr},
        {CRON_SCAN, 2, "02:30:00", 99, 99, 1, "30 02 * * * root %vnlxmain -s >/dev/null 2>&1\n"},
        {CRON_LOGPURGE, 1, "03:45:00", 1, 1, 1, "45 03 * * * root %vnlxmain -g >/dev/null 2>&1\n"},
        {CRON_LOGPURGE, 4, "03:45:00", 1, 1, 1, "45 03 1 * * root %vnlxmain -g >/dev/null 2>&1\n"},
        {CRON_LOGPURGE, 0, "03:45:00", 1, 1, 1, "DENIED"},
        {CRON_VMTSEND, 0, "04:05:06", 0, 0, 1, "05 04 * * * root %vnlxmain -S\n"},
        {CRON_VMTSEND, 0, "04:05:06", 0, 0, 0, "DENIED"},
        {CRON_VMTSEND, 0, "04:05:06", 0, 0, 2, "DENIED"},
    };
    for (const auto &c : cases) {
        Records r;
        r.uq.Schedule = r.scan.Schedule = r.log.Schedule = c.code;
        r.uqTime = r.scanTime = r.logTime = r.vmt.ScheduledTime = c.time;
        r.uq.ScheduledWday = r.scan.ScheduledWday = r.log.ScheduledWday = c.wday;
        r.uq.ScheduledMday = r.scan.ScheduledMday = r.log.ScheduledMday = c.mday;
        r.vmt.EnableVMTP = c.enable;
        Built b = build(r, c.kind);
        SCOPED_TRACE(std::to_string(c.kind) + " code " + std::to_string(c.code) + " " + c.time);
        if (!c.expected) {
            EXPECT_EQ(b.rc, -1);
            EXPECT_EQ(b.line, "");
            continue;
        }
        std::string expected = c.expected;
        size_t at = expected.find('%');
        if (at != std::string::npos)
            expected.replace(at, 1, kDir);
        EXPECT_EQ(b.rc, 0);
        EXPECT_EQ(b.line, expected);
    }
}

// A time that is not H:M:S with an hour 0-23 and a minute 0-59, each of one
// or two digits, builds no line: nothing else can end up in the file.
TEST_F(ScheduleTest, RefusesTimesCronCannotTake)
{
    const char *times[] = {
        "",          "02:30",     "0230",      ":30:00",    "02::00",   "7x:30:00", "07:3x:00",
        "24:00:00",  "23:60:00",  "123:00:00", "1:005:00",  "+1:05:00", " 1:05:00", "1 :05:00",
        "5\n* * * * * root /tmp/evil #:00:00", "1:05\n* * * * * root /tmp/evil:00",
    };
    for (CronKind kind : {CRON_UPDATE, CRON_SCAN, CRON_LOGPURGE}) {
        for (const char *t : times) {
            SCOPED_TRACE(std::to_string(kind) + " [" + t + "]");
            Records r;
            r.uq.Schedule = r.scan.Schedule = r.log.Schedule = 2;
            r.uqTime = r.scanTime = r.logTime = t;
            EXPECT_EQ(build(r, kind, kind == CRON_UPDATE ? 2 : 0).rc, -1);
        }
    }
    EXPECT_NE(access(kRandomFile.c_str(), F_OK), 0);
}

TEST_F(ScheduleTest, RandomizedTimeFromTheDraw)
{
    const struct {
        const char *time;
        int period;
        long r;
        const char *linePrefix;
        const char *stored;
    } cases[] = {
        // 30 + 40 = 70: minute 10, one more hour; 22 + 2 wraps to 00.
        {"22:30:00", 2, 100, "10 00 * * *", "00 10"},
        // No carry: the configured hour text stays as it is.
        {"7:05:00", 1, 10, "15 7 * * *", "7 15"},
        {"07:05:00", 3, 130, "15 09 * * *", "09 15"},
        // The largest draw of a day's period.
        {"23:59:00", 24, 1439, "58 23 * * *", "23 58"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.time);
        unlink(kRandomFile.c_str());
        drawNext(c.r, c.period);
        Records r;
        r.uq.Schedule = 2;
        r.uqTime = c.time;
        Built b = build(r, CRON_UPDATE, c.period);
        EXPECT_EQ(b.rc, 0);
        EXPECT_EQ(b.line, update(c.linePrefix));
        EXPECT_EQ(readFile(kRandomFile), c.stored);
        struct stat st;
        ASSERT_EQ(stat(kRandomFile.c_str(), &st), 0);
        mode_t mask = umask(0);
        umask(mask);
        EXPECT_EQ(st.st_mode & 0777, 0664u & ~mask);
    }
}

TEST_F(ScheduleTest, StoredRandomTime)
{
    const struct {
        const char *stored;
        const char *linePrefix;  // with the draw r = 100 over 2 hours from 22:30
        const char *after;
    } cases[] = {
        {"07 05", "05 07 * * *", "07 05"},
        {"0 0", "0 0 * * *", "0 0"},
        {"7\n5\n", "5 7 * * *", "7\n5\n"},
        {"24 60", "10 00 * * *", "00 10"},
        {"24 05", "10 00 * * *", "00 10"},
        {"07 60", "10 00 * * *", "00 10"},
        {"ab 05", "10 00 * * *", "00 10"},
        {"7x 05", "10 00 * * *", "00 10"},
        {"07 5x", "10 00 * * *", "00 10"},
        {"007 05", "10 00 * * *", "00 10"},
        {"-1 05", "10 00 * * *", "00 10"},
        {"07", "10 00 * * *", "00 10"},
        {"", "10 00 * * *", "00 10"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        std::ofstream(kRandomFile, std::ios::binary | std::ios::trunc) << c.stored;
        drawNext(100, 2);
        Records r;
        r.uq.Schedule = 2;
        r.uqTime = "22:30:00";
        Built b = build(r, CRON_UPDATE, 2);
        EXPECT_EQ(b.line, update(c.linePrefix));
        EXPECT_EQ(readFile(kRandomFile), c.after);
    }

    // Without randomization the configured time is written and the stored
    // one is left for the next randomized build.
    std::ofstream(kRandomFile, std::ios::binary | std::ios::trunc) << "07 05";
    Records r;
    r.uq.Schedule = 2;
    r.uqTime = "22:30:00";
    EXPECT_EQ(build(r, CRON_UPDATE, 0).line, update("30 22 * * *"));
    EXPECT_EQ(readFile(kRandomFile), "07 05");
}

// Periods outside 1-24 hours are held to that range: no hour leaves the
// day and no huge period overflows or divides by zero.
TEST_F(ScheduleTest, RandomPeriodIsClamped)
{
    const struct {
        int hours;
        int effective;
    } cases[] = {{25, 24}, {1000, 24}, {INT_MAX, 24}, {-5, 1}, {INT_MIN, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hours);
        unlink(kRandomFile.c_str());
        long r = 60L * c.effective - 1;
        drawNext(r, c.effective);
        Records r2;
        r2.uq.Schedule = 2;
        r2.uqTime = "23:59:00";
        Built b = build(r2, CRON_UPDATE, c.hours);
        int minute = static_cast<int>(59 + r % 60);
        int hour = 23 + static_cast<int>(r / 60) + minute / 60;
        char expected[32];
        snprintf(expected, sizeof expected, "%02d %02d * * *", minute % 60, hour % 24);
        EXPECT_EQ(b.line, update(expected));
    }
}

TEST(CronLineHelpers, IsKeptCronLine)
{
    const struct {
        const char *line;
        int kept;
    } cases[] = {
        {"# DO NOT EDIT THIS FILE - edit the master and reinstall.\n", 0},
        {"# (./crontmp.cfg installed on Tue Mar  5 10:00:00 2024)\n", 0},
        {"# (Cron version -- $Id: crontab.c,v 2.13 $)\n", 0},
        // Environment lines as cron reads them go: the product writes its
        // own LANG= line anew.
        {"MAILTO=root\n", 0},
        {"LANG=en_US.UTF-8\n", 0},
        {"  PATH = /usr/bin:/bin\n", 0},
        {"\t_X1=\n", 0},
        // Jobs, comments and broken lines holding '=' are someone's work.
        {"0 1 * * * root /bin/x --a=b\n", 1},
        {"0 2 * * * root /usr/bin/env LC_ALL=C /usr/local/bin/site-backup --level=1\n", 1},
        {"@reboot root /bin/x --a=b\n", 1},
        {"# LANG=C\n", 1},
        {"1X=2\n", 1},
        {"A B=1\n", 1},
        {"=x\n", 1},
        {"# DO NOT EDIT THIS FILE\n", 1},
        {" # DO NOT EDIT THIS FILE - \n", 1},
        {"# a comment\n", 1},
        {"\n", 1},
        {"", 1},
        {"0 1 * * * root /bin/x\n", 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsKeptCronLine(c.line), c.kept) << c.line;
}

TEST(CronLineHelpers, GetCommandBaseName)
{
    char *base = nullptr;
    EXPECT_EQ(GetCommandBaseName(nullptr, &base), 1);
    EXPECT_EQ(GetCommandBaseName("vnlxmain -p", &base), 1);
    EXPECT_EQ(base, nullptr);
    const struct {
        const char *path;
        const char *base;
    } cases[] = {
        {"/opt/x/vnlxmain -p", "vnlxmain -p"},
        {"/opt/x/vnlxmain ", "vnlxmain "},
        {"/opt/x/ ", " "},
        {"a/b -s/x", "x"},
        {"/", ""},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(GetCommandBaseName(c.path, &base), 0) << c.path;
        EXPECT_STREQ(base, c.base);
        free(base);
        base = nullptr;
    }
}

} // namespace
