// The update result event: the agent host is told first (installed stand-in
// agent host), then one System entry is written through the log classes
// (the log-writer stand-in's call records); a log library that cannot be
// initialised ends the process. Under the virtual clock.
#include "update/update_event.h"

#include "support/standins.h"
#include "support/standins_jotwtr.h"
#include "support/test_logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads the host name as the expected COMPUTER_NAME value. The buffer is zeroed and one byte short
// of its size is passed, so the result stays terminated even if gethostname truncates without
// adding a terminator.
std::string hostName()
{
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

// The attributes the entry received, "call\tname\tvalue" each.
std::vector<std::string> attributes()
{
    std::vector<std::string> out;
    // Keeps only the attribute calls, in the order they were recorded, and drops every other call
    // such as SetLocale, SetEntryID and WriteEntry. That way the list can be compared whole
    // against systemEntry.
    for (const std::string &c : JotwtrStandIn::calls())
        if (c.compare(0, 9, "AddAttrib") == 0)
            out.push_back(c);
    return out;
}

// Builds the exact, ordered list of attribute calls that one System entry must produce. Only the
// kind, the host name, the reason text, the offset and the daylight flag vary between cases. The
// reason text is expected here exactly as passed in, unescaped, unlike in the agent host's
// message.
std::vector<std::string> systemEntry(const std::string &kind, const std::string &message,
                                     int minutesWest, bool dst)
{
    return {
        "AddAttribMBStr\tdescription1\t" + kind,
        "AddAttribMBStr\tCOMPUTER_NAME\t" + hostName(),
        "AddAttrib2u\tPRODUCT_CODE\t51",
        "AddAttrib2u\tPRODUCT_PLATFORM_CODE\t8",
        "AddAttrib4u\tPRODUCT_LANGUAGE_CODE\t1701707776",
        "AddAttribMBStr\tPRODUCT_VERSION\t3.0",
        "AddAttrib4u\tCOMPONENT_CODE\t8",
        "AddAttrib1u\tSEVERITY_CODE\t3",
        "AddAttrib4\tREASON_CODE\t0",
        "AddAttribMBStr\tREASON_CODE_SYMBOL\tUpdraft download",
        "AddAttrib4u\tREASON_CODE_SOURCE\t0",
        "AddAttribMBStr\tREASON_CODE_DESCRIPTION\t" + message,
        "AddAttrib2\tTIMEZONE_DIFFERENCE\t" + std::to_string(minutesWest),
        std::string("AddAttribBool\tDAYLIGHT_SAVING_ACTIVE\t") + (dst ? "1" : "0"),
    };
}

// A null value removes the variable instead of setting it to an empty string, so a case can ask
// for an unset LANG and TearDown can restore one.
void setOrUnset(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Saves LANG and TZ, and whether each was set at all, so that TearDown can put the environment
// back exactly. The recorders are cleared before the entity is started.
class UpdateEventTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EntityStandIn::clear();
        JotwtrStandIn::reset();
        // The pointers from getenv may not survive later setenv calls, so the values are copied
        // into strings at once.
        const char *lang = getenv("LANG");
        const char *tz = getenv("TZ");
        m_hadLang = lang != nullptr;
        m_hadTz = tz != nullptr;
        m_lang = lang ? lang : "";
        m_tz = tz ? tz : "";
        // ASSERT stops the test here if the agent host cannot be started, since the tests read
        // back the messages it receives.
        ASSERT_TRUE(m_entity.start());
    }
    void TearDown() override
    {
        m_entity.stop();
        setOrUnset("LANG", m_hadLang ? m_lang.c_str() : nullptr);
        setOrUnset("TZ", m_hadTz ? m_tz.c_str() : nullptr);
        // tzset makes the C library re-read TZ. Without it, later tests could keep the zone of the
        // last case.
        tzset();
    }

    EntityStandIn m_entity;
    bool m_hadLang = false, m_hadTz = false;
    std::string m_lang, m_tz;
};

TEST_F(UpdateEventTest, NotifiesThenWritesTheSystemEntry)
{
    // The TZ strings give the expected numbers. "<+01>-1" is one hour east, so -60 minutes west.
    // "XST5XDT,0/0,J365/25" is 300 minutes west, with a daylight period that starts on day 0 and
    // ends past the year's end, so daylight saving is active. Only the full "ja_JP.eucJP" maps to
    // locale 4; "ja", en_US and an unset LANG map to 18. The last row's kind differs from "Updraft
    // Fail" only in case and expects no message, yet its entry is still written.
    const struct {
        const char *kind;
        uint16_t mask;
        const char *lang;  // null: unset
        const char *tz;
        int locale;
        int minutesWest;
        bool dst;
        const char *notified;  // the "UpdateResult" value; null: no message
        const char *component;
    } cases[] = {
        {"Updraft not completed", 0x02, "ja_JP.eucJP", "<+01>-1", 4, -60, false, "Not Completed",
         " UPDATE_ENGINE "},
        {"Updraft Success", 0x21, "ja", "UTC0", 18, 0, false, "Success", " UPDATE_PATTERN "},
        {"Updraft Fail", 0x23, nullptr, "XST5XDT,0/0,J365/25", 18, 300, true, "Fail",
         " UPDATE_PATTERN  UPDATE_ENGINE "},
        {"updraft fail", 0x01, "en_US", "UTC0", 18, 0, false, nullptr, nullptr},
    };
    // Holds an ampersand and quotes, so the message to the agent host can be checked for escaping
    // while the log entry must carry the text unchanged.
    const std::string message = "Unable to connect (http://s/?a=1&b=\"2\")";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.kind);
        // Recorders are cleared for each row so every row's counts start from zero. TZ is always
        // set, while LANG may be removed.
        EntityStandIn::clear();
        JotwtrStandIn::reset();
        setOrUnset("LANG", c.lang);
        setenv("TZ", c.tz, 1);

        // With the third argument true, the message is expected to report a ScheduledUpdate.
        WriteUpdateSystemLog(c.kind, message.c_str(), true, c.mask);

        std::vector<std::string> sent = EntityStandIn::messages();
        if (c.notified) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_NE(sent[0].find("<Set ID=\"NotifyCMUpdateResult\">"), std::string::npos);
            EXPECT_NE(sent[0].find("ID=\"UpdateType\" Value=\"ScheduledUpdate\""), std::string::npos);
            EXPECT_NE(sent[0].find(std::string("ID=\"UpdateComponent\" Value=\"") + c.component + "\""),
                      std::string::npos);
            EXPECT_NE(sent[0].find(std::string("ID=\"UpdateResult\" Value=\"") + c.notified + "\""),
                      std::string::npos);
            EXPECT_NE(sent[0].find(std::string("ID=\"Description\" Value=\"") + c.kind + "\""),
                      std::string::npos);
            EXPECT_NE(sent[0].find("ID=\"Reason\" Value=\"Unable to connect "
                                   "(http://s/?a=1&amp;b=&quot;2&quot;)\""),
                      std::string::npos);
        } else {
            EXPECT_TRUE(sent.empty());
        }
        // Exactly one SetLocale and one SetEntryID call are expected per write, and the entry id
        // is the same for every kind.
        EXPECT_EQ(JotwtrStandIn::calls("SetLocale"),
                  std::vector<std::string>{"SetLocale\t" + std::to_string(c.locale)});
        EXPECT_EQ(JotwtrStandIn::calls("SetEntryID"), std::vector<std::string>{"SetEntryID\t67108893"});
        EXPECT_EQ(attributes(), systemEntry(c.kind, message, c.minutesWest, c.dst));
        EXPECT_EQ(JotwtrStandIn::calls("WriteEntry").size(), 1u);
        // LANG is read, not set.
        if (c.lang)
            EXPECT_STREQ(getenv("LANG"), c.lang);
        else
            EXPECT_EQ(getenv("LANG"), nullptr);
    }
}

// Runs the call in a child so that its console output and exit can be checked without affecting
// the test process.
TEST_F(UpdateEventTest, LogLibraryThatCannotStartSkipsTheEntry)
{
    // The failure is armed before fork so that it is in force in the child.
    JotwtrStandIn::fail("GetTextLog\n");
    const std::string out = "/run/vnlx-update-event.out";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // 126 marks a failure to open the output file, distinct from the 99 the parent expects.
        if (fd < 0)
            _exit(126);
        // Redirects stdout to the file so the parent can read back the error lines printed by the
        // code under test.
        dup2(fd, 1);
        // This LANG is what yields the ",locale:4" line checked below.
        setenv("LANG", "ja_JP.eucJP", 1);
        WriteUpdateSystemLog("Updraft Fail", "reason", false, 0x01);
        _exit(99);  // the caller goes on
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 99 shows that WriteUpdateSystemLog returned to its caller after the log library
    // failed.
    EXPECT_EQ(WEXITSTATUS(status), 99);

    const std::string console = EntityStandIn::readAll(out);
    EXPECT_NE(console.find("error in WriteLogInitial()\n"), std::string::npos) << console;
    EXPECT_NE(console.find(",locale:4,CodePage:ja_JP.eucJP\n"), std::string::npos) << console;
    const std::string tail = "Initail to write log error, error code = -1\nend Program now.\n";
    ASSERT_GE(console.size(), tail.size());
    // The two termination lines must be the last output of the child.
    EXPECT_EQ(console.substr(console.size() - tail.size()), tail);

    // The agent host heard of it; nothing was written.
    std::vector<std::string> sent = EntityStandIn::messages();
    // The message is sent before the log library is set up, which is why it arrives even though no
    // entry is written.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("ID=\"UpdateResult\" Value=\"Fail\""), std::string::npos);
    EXPECT_TRUE(JotwtrStandIn::calls("WriteEntry").empty());
}

} // namespace
