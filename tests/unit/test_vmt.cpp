// The virus-tracking settings: reading values out of a reply, normalizing
// the scheduled time, and the settings request against the installed
// stand-in agent host (byte-exact request, answers, no answer). Under the
// virtual clock: the logger's level lookup waits between its tries.
#include "logs/vmt.h"

#include "common/dbglog.h"
#include "support/standins.h"

#include <gtest/gtest.h>

#include <string>
#include <syslog.h>

namespace {

TEST(VmtReplyValue, ReadsTheFirstExactKey)
{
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

class VmtConfigTest : public ::testing::Test {
protected:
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

    EntityStandIn m_entity;
};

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
    };
    const std::string request =
        "<Message SrcID=\"00010292ZODO-3V979956-O9VO-6474-ZOZO\" SrcType=\"CCGI\" DstID=\"\" "
        "DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">\n"
        "<Get ID=\"VmtSettings\">\n"
        "</Get>\n"
        "</Message>\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        EntityStandIn::clear();
        EntityStandIn::setAnswer("VmtSettings", c.reply);
        VmtInfo info = marked();
        CVmt vmt;
        EXPECT_EQ(vmt.GetVmtConfig(&info), 1);
        EXPECT_EQ(info.EnableVMTP, c.enable);
        EXPECT_EQ(info.CountryCode, c.country);
        EXPECT_EQ(info.ServiceURL, c.url);
        EXPECT_EQ(info.ScheduledTime, c.time);
        EXPECT_EQ(EntityStandIn::messages(), std::vector<std::string>{request});
    }
}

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
    EXPECT_EQ(EntityStandIn::messages().size(), 1u);
}

} // namespace
