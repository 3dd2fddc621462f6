// The update notifications to the installed stand-in agent host: the
// messages byte for byte (values escaped), and the delivery of up to ten
// tries one second apart under the virtual clock.
#include "update/notify.h"

#include "support/standins.h"
#include "support/test_logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The opening shared by every message: fixed source id and types, empty destination id and locale,
// and session 1.
const std::string kStart =
    "<Message SrcID=\"R84ARED1-E5Z9-4u34-D77O-3V988374UR57\" SrcType=\"PDT_Varnell_for_Linux\" "
    "DstID=\"\" DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">";

// Builds the expected message byte for byte, with a newline and tabs before each element and each
// parameter self-closed. Callers pass values that are already escaped.
std::string resultMessage(const std::string &type, const std::string &component,
                          const std::string &result, const std::string &description,
                          const std::string &reason)
{
    return kStart +
           "\n\t<Set ID=\"NotifyCMUpdateResult\">"
           "\n\t\t<Parameter ID=\"UpdateType\" Value=\"" + type + "\"/>"
           "\n\t\t<Parameter ID=\"UpdateComponent\" Value=\"" + component + "\"/>"
           "\n\t\t<Parameter ID=\"UpdateResult\" Value=\"" + result + "\"/>"
           "\n\t\t<Parameter ID=\"Description\" Value=\"" + description + "\"/>"
           "\n\t\t<Parameter ID=\"Reason\" Value=\"" + reason + "\"/>"
           "\n\t</Set>\n</Message>";
}

class UpdateNotifyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EntityStandIn::clear();
        // The clock log collects each wait made under the virtual clock, one line per wait. It is
        // removed first so that only this test's waits are read.
        m_clockLog = "/run/vnlx-update-notify.clock";
        std::filesystem::remove(m_clockLog);
        setenv("VNLX_VCLOCK_LOG", m_clockLog.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("VNLX_VCLOCK_LOG");
        m_entity.stop();
    }

    // The waits made since SetUp, one "sleep N" a line.
    std::string waits() const { return EntityStandIn::readAll(m_clockLog); }

    EntityStandIn m_entity;
    std::string m_clockLog;
};

TEST_F(UpdateNotifyTest, ResultMessages)
{
    ASSERT_TRUE(m_entity.start());
    // kind 0 gives Success, 1 Fail and 2 Not Completed; any other value, such as 3 or -1, gives an
    // empty result. Mask 0x01 or 0x20 names UPDATE_PATTERN, 0x02 UPDATE_ENGINE and 0x04 nothing.
    // Ampersands, quotes and angle brackets are escaped in the description and the reason alike.
    const struct {
        bool scheduled;
        int mask;
        int kind;
        std::string description, reason;
        std::string expected;
    } cases[] = {
        {true, 0x23, 0, "Updraft Success", "Virus Pattern 4.557.00 to 4.558.00",
         resultMessage("ScheduledUpdate", " UPDATE_PATTERN  UPDATE_ENGINE ", "Success",
                       "Updraft Success", "Virus Pattern 4.557.00 to 4.558.00")},
        {false, 0x02, 2, "Updraft not completed", "",
         resultMessage("ManualUpdate", " UPDATE_ENGINE ", "Not Completed", "Updraft not completed", "")},
        {false, 0x20, 1, "Updraft Fail", "a \"b\" & <c>(http://s/?x=1&y=2)",
         resultMessage("ManualUpdate", " UPDATE_PATTERN ", "Fail", "Updraft Fail",
                       "a &quot;b&quot; &amp; &lt;c&gt;(http://s/?x=1&amp;y=2)")},
        {true, 0x04, 3, "<other>", "r",
         resultMessage("ScheduledUpdate", "", "", "&lt;other&gt;", "r")},
        {true, 0x01, -1, "d", "r", resultMessage("ScheduledUpdate", " UPDATE_PATTERN ", "", "d", "r")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.expected);
        EntityStandIn::clear();
        // Removing the log for each row makes every row expect exactly one wait of its own.
        std::filesystem::remove(m_clockLog);
        NotifyCMUpdateResult(c.scheduled, c.mask, c.kind, c.description, c.reason);
        EXPECT_EQ(EntityStandIn::messages(), std::vector<std::string>{c.expected});
        EXPECT_EQ(waits(), "sleep 1\n");  // also after the accepted try
    }
}

TEST_F(UpdateNotifyTest, MailRequest)
{
    ASSERT_TRUE(m_entity.start());
    // The reason must come out escaped. A return of 0 is expected once the agent host has taken
    // the message.
    EXPECT_EQ(MailNotificationPtnUpdateFail("Reserved \"&<>"), 0);
    EXPECT_EQ(EntityStandIn::messages(),
              std::vector<std::string>{kStart +
                                       "\n\t<Set ID=\"MailNotifyActionAndPtnFail\">"
                                       "\n\t\t<Parameter ID=\"Type\" Value=\"1\"/>"
                                       "\n\t\t<Parameter ID=\"Reason\" Value=\"Reserved &quot;&amp;&lt;&gt;\"/>"
                                       "\n\t</Set>\n</Message>"});
    EXPECT_EQ(waits(), "sleep 1\n");
}

// No entity is started here, so every try fails. Each of the two calls makes ten tries with a
// one-second wait after each, the last included, and MailNotificationPtnUpdateFail still returns
// 0.
TEST_F(UpdateNotifyTest, NoAgentHostMeansTenTriesOneSecondApart)
{
    std::string ten;
    for (int i = 0; i < 10; i++)
        ten += "sleep 1\n";
    EXPECT_EQ(MailNotificationPtnUpdateFail("Reserved"), 0);
    EXPECT_EQ(waits(), ten);
    // Cleared between the calls so the second call's ten waits are counted on their own.
    std::filesystem::remove(m_clockLog);
    NotifyCMUpdateResult(false, 0x01, 1, "Updraft Fail", "r");
    EXPECT_EQ(waits(), ten);
}

} // namespace
