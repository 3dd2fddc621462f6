// The logger as syslog sees it: every case reads the captured events.
#include "common/dbglog.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

namespace {

// Fixture that gives each test a fresh logger for ident "vnlx_vnlxmain" at facility LOG_LOCAL3, so
// every case reads only its own captured syslog events.
class DbgLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The capture is emptied before construction, so the logger's own openlog is the first
        // event recorded.
        SyslogCapture::clear();
        log = new CDbgLog("vnlx_vnlxmain", 0, LOG_LOCAL3);
    }
    void TearDown() override
    {
        // Deleting the logger closes syslog; the sink and id hooks are reset so one test's
        // replacements never carry into the next.
        delete log;
        dbglogSetSink(nullptr);
        dbglogSetIds(nullptr);
    }

    // Sets the level, clears the capture, runs the emitter, returns messages.
    std::vector<SyslogEvent> emitAt(int level, const std::function<void()> &emit)
    {
        // Clearing after setDebugLevel drops anything the level change logged, so the returned
        // list holds only what the emitter wrote.
        EXPECT_TRUE(log->setDebugLevel(level));
        SyslogCapture::clear();
        emit();
        return SyslogCapture::messages();
    }

    // Owned by the fixture; tests that delete it early set it to nullptr so TearDown's delete does
    // nothing.
    CDbgLog *log = nullptr;
};

std::string ownPrefix()
{
    // The prefix is "[pid:tid] " with each id zero-padded to five digits, e.g. pid 42 and tid 317
    // give "[00042:00317] ", 14 characters.
    char buf[64];
    snprintf(buf, sizeof buf, "[%05ld:%05ld] ", static_cast<long>(getpid()),
             static_cast<long>(syscall(SYS_gettid)));
    return buf;
}

TEST_F(DbgLogTest, OpensSyslogWithIdentOptionAndFacility)
{
    // The logger is rebuilt after clearing so its openlog is the single event captured.
    delete log;
    SyslogCapture::clear();
    log = new CDbgLog("vnlx_vnlxmain", 0, LOG_LOCAL3);
    std::vector<SyslogEvent> ev = SyslogCapture::events();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].kind, "openlog");
    EXPECT_EQ(ev[0].ident, "vnlx_vnlxmain");
    EXPECT_EQ(ev[0].option, 0);
    // 152 is LOG_LOCAL3 as encoded by syslog.h (19 shifted left by 3).
    EXPECT_EQ(ev[0].facility, 152);
    EXPECT_EQ(log->getIdent(), "vnlx_vnlxmain");

    delete log;
    log = nullptr;
    ev = SyslogCapture::events();
    // Destruction must end with a closelog event.
    EXPECT_EQ(ev.back().kind, "closelog");
}

// One emitter form: the lowest configured level that lets it through, the call that makes it, and
// the expected text after the prefix.
struct EmitterCase {
    const char *name;
    int level;  // the emitter's own level
    std::function<void(CDbgLog *)> emit;
    const char *message;  // what follows the prefix
};

TEST_F(DbgLogTest, EmitterByConfiguredLevel)
{
    std::string s = "as string";
    const std::vector<EmitterCase> cases = {
        {"errorLog text", 1, [](CDbgLog *l) { l->errorLog("plain"); }, "plain"},
        {"errorLog format", 1, [](CDbgLog *l) { l->errorLog("n=%d", 7); }, "n=7"},
        {"warningLog string", 2, [&](CDbgLog *l) { l->warningLog(s); }, "as string"},
        {"warningLog format", 2, [](CDbgLog *l) { l->warningLog("w%d", 2); }, "w2"},
        {"noticeLog string", 3, [&](CDbgLog *l) { l->noticeLog(s); }, "as string"},
        {"noticeLog format", 3, [](CDbgLog *l) { l->noticeLog("n%d", 3); }, "n3"},
        {"infoLog string", 4, [&](CDbgLog *l) { l->infoLog(s); }, "as string"},
        {"infoLog format", 4, [](CDbgLog *l) { l->infoLog("i%d", 4); }, "i4"},
        {"debugLog str,str", 5, [](CDbgLog *l) { l->debugLog(std::string("F::g"), std::string("Enter")); }, "F::g: Enter"},
        {"debugLog char,char", 5, [](CDbgLog *l) { l->debugLog("F::g", "Enter"); }, "F::g: Enter"},
        {"debugLog char,str", 5, [](CDbgLog *l) { l->debugLog("F::g", std::string("Enter")); }, "F::g: Enter"},
        {"debugLog char,format", 5, [](CDbgLog *l) { l->debugLog("F::g", "v=%s", "x"); }, "F::g: v=x"},
        {"debugLog str,format", 5, [](CDbgLog *l) { l->debugLog(std::string("F::g"), "v=%s", "y"); }, "F::g: v=y"},
        {"writeLog 5", 5, [](CDbgLog *l) { l->writeLog(5, "%s: Enter", "main"); }, "main: Enter"},
        {"writeLog 3", 3, [](CDbgLog *l) { l->writeLog(3, "three"); }, "three"},
    };
    // Indexed by emitter level, so levels 1 to 5 map to LOG_ERR through LOG_DEBUG; index 0 is
    // never read.
    const int priority[] = {0, LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_DEBUG};

    for (const EmitterCase &c : cases) {
        // Every emitter is tried at every configured level from 1 to 5.
        for (int configured = 1; configured <= 5; configured++) {
            SCOPED_TRACE(std::string(c.name) + " at level " + std::to_string(configured));
            std::vector<SyslogEvent> m = emitAt(configured, [&] { c.emit(log); });
            // An emitter is silent while the configured level is below its own, e.g. warningLog
            // (2) at level 1 gives no event, while at 2 to 5 it gives one LOG_WARNING line.
            if (configured < c.level) {
                EXPECT_TRUE(m.empty());
                continue;
            }
            ASSERT_EQ(m.size(), 1u);
            EXPECT_EQ(m[0].priority, priority[c.level]);
            EXPECT_EQ(m[0].facility, LOG_LOCAL3);
            EXPECT_EQ(m[0].text, ownPrefix() + c.message);
        }
    }
}

TEST_F(DbgLogTest, MethodTraceLine)
{
    std::vector<SyslogEvent> m = emitAt(5, [&] { log->debugLog("CConfig::initialize", "Enter"); });
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].priority, LOG_DEBUG);
    EXPECT_EQ(m[0].text, ownPrefix() + "CConfig::initialize: Enter");
    // The 14 characters are "[", two five-digit ids, ":" and "] ".
    EXPECT_EQ(ownPrefix().size(), 14u);  // ids of up to five digits are padded
}

// Id hook that reports ids longer than five digits, to show the prefix widens instead of cutting
// them.
void bigIds(long *pid, long *tid)
{
    *pid = 123456;
    *tid = 1234567;
}

TEST_F(DbgLogTest, LongIdsKeepTheWholePrefix)
{
    dbglogSetIds(bigIds);
    std::vector<SyslogEvent> m = emitAt(5, [&] {
        log->errorLog("e");
        log->warningLog("w%s", "");
        log->noticeLog(std::string("n"));
        log->debugLog("f", "d");
    });
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].text, "[123456:1234567] e");
    EXPECT_EQ(m[1].text, "[123456:1234567] w");
    EXPECT_EQ(m[2].text, "[123456:1234567] n");
    EXPECT_EQ(m[3].text, "[123456:1234567] f: d");
}

TEST_F(DbgLogTest, TextsAreLoggedLiterally)
{
    // The single-text forms must log their argument as written, never reading it as a printf
    // format.
    const char *hostile = "100%s done %n %x";
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s", "buf%s%n");
    std::vector<SyslogEvent> m = emitAt(5, [&] {
        log->errorLog(hostile);
        log->warningLog(std::string(hostile));
        log->infoLog(std::string(hostile));
        // With two texts, the function name is literal too; the second text is not formatted.
        log->debugLog("f%s", hostile);
        log->debugLog(std::string("g%n"), std::string(hostile));
        log->errorLog("%s", buffer);  // outside text goes through "%s"
    });
    ASSERT_EQ(m.size(), 6u);
    const std::string p = ownPrefix();
    EXPECT_EQ(m[0].text, p + hostile);
    EXPECT_EQ(m[1].text, p + hostile);
    EXPECT_EQ(m[2].text, p + hostile);
    EXPECT_EQ(m[3].text, p + "f%s: " + hostile);
    EXPECT_EQ(m[4].text, p + "g%n: " + hostile);
    // Outside text passed through "%s" arrives unchanged, conversion characters included.
    EXPECT_EQ(m[5].text, p + "buf%s%n");
}

TEST_F(DbgLogTest, FormatExpandsErrnoText)
{
    // Level 2 lets both errorLog and warningLog through.
    std::vector<SyslogEvent> m = emitAt(2, [&] {
        errno = ENOENT;
        // "%m" in a format is replaced by the message for the errno set just before the call.
        log->errorLog("open %s failed: %m", "x");
        errno = EACCES;
        log->warningLog("%s: %m", "y");
    });
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].text, ownPrefix() + "open x failed: No such file or directory");
    EXPECT_EQ(m[1].text, ownPrefix() + "y: Permission denied");
}

TEST_F(DbgLogTest, LineLimits)
{
    const std::string big(5000, 'x');
    std::vector<SyslogEvent> m = emitAt(5, [&] {
        log->errorLog(big.c_str());
        log->errorLog("%s", big.c_str());
        log->debugLog("f", big.c_str());
        log->writeLog(5, "%s", big.c_str());
        log->warningLog(big);
        log->warningLog("%s", big.c_str());  // the format forms of warning,
        log->infoLog("%s", big.c_str());     // notice and info are unlimited
    });
    ASSERT_EQ(m.size(), 7u);
    // The first five forms are cut to 4095 characters, prefix included.
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(m[i].text.size(), 4095u) << i;
    EXPECT_EQ(m[5].text, ownPrefix() + big);
    EXPECT_EQ(m[6].text, ownPrefix() + big);
}

sigset_t s_maskInSink;
int s_sinkCalls;

// Replacement sink that records the signal mask in effect while a line is written, and counts
// calls.
void maskRecordingSink(int, const char *)
{
    sigprocmask(SIG_SETMASK, nullptr, &s_maskInSink);
    s_sinkCalls++;
}

TEST_F(DbgLogTest, SigintAndSighupBlockedWhileWriting)
{
    sigset_t before, after, usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    // SIGUSR1 is blocked beforehand so the test can check the logger restores the earlier mask,
    // not an empty one.
    sigprocmask(SIG_BLOCK, &usr1, &before);  // an existing block must survive
    sigprocmask(SIG_SETMASK, nullptr, &before);

    dbglogSetSink(maskRecordingSink);
    log->setDebugLevel(5);
    const std::vector<std::function<void()>> emitters = {
        [&] { log->errorLog("t"); },
        [&] { log->warningLog("f%d", 1); },
        [&] { log->debugLog("f", "t"); },
        [&] { log->writeLog(5, "x"); },
    };
    for (const auto &emit : emitters) {
        s_sinkCalls = 0;
        sigemptyset(&s_maskInSink);
        emit();
        ASSERT_EQ(s_sinkCalls, 1);
        // While writing, SIGINT and SIGHUP are blocked on top of the existing mask.
        EXPECT_TRUE(sigismember(&s_maskInSink, SIGINT));
        EXPECT_TRUE(sigismember(&s_maskInSink, SIGHUP));
        EXPECT_TRUE(sigismember(&s_maskInSink, SIGUSR1));
        sigprocmask(SIG_SETMASK, nullptr, &after);
        // After the write, SIGINT and SIGHUP are unblocked again and SIGUSR1 stays blocked.
        EXPECT_FALSE(sigismember(&after, SIGINT));
        EXPECT_FALSE(sigismember(&after, SIGHUP));
        EXPECT_TRUE(sigismember(&after, SIGUSR1));
    }
    // Undoes the test's own SIGUSR1 block.
    sigprocmask(SIG_UNBLOCK, &usr1, nullptr);
}

TEST_F(DbgLogTest, SetDebugLevelRange)
{
    ASSERT_TRUE(log->setDebugLevel(3));
    // Valid levels are 1 to 5; 0, 6 and -1 are each rejected.
    const int bad[] = {0, 6, -1};
    for (int level : bad) {
        SyslogCapture::clear();
        EXPECT_FALSE(log->setDebugLevel(level)) << level;
        // A rejected level leaves the previous level in place.
        EXPECT_EQ(log->getDebugLevel(), 3);
        std::vector<SyslogEvent> m = SyslogCapture::messages();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].priority, LOG_INFO);
        // The rejection is logged once at LOG_INFO, with no pid/tid prefix.
        EXPECT_EQ(m[0].text, "CDbgLog::setDebugLevel: debug level out of range");
    }
}

TEST(DbgLogPriority, Table)
{
    // Levels 1 to 5 map to priorities 3 to 7 (LOG_ERR to LOG_DEBUG); any other level falls back to
    // 6, LOG_INFO.
    const int expected[][2] = {{1, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {0, 6}, {6, 6}, {-2, 6}};
    for (const auto &e : expected)
        EXPECT_EQ(CDbgLog::toSyslogPriority(e[0]), e[1]) << e[0];
}

} // namespace
