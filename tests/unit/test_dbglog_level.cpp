// The logger's level at construction: "UserDebugLevel" from the
// configuration file, else from the agent host's configuration, else 1.
// Runs on the virtual clock, which records the fetch's waits.
#include "common/dbglog.h"
#include "common/paths.h"
#include "support/config_texts.h"
#include "support/standins.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <syslog.h>
#include <vector>

namespace {

struct LevelCase {
    const char *name;
    std::string file;        // the configuration file; empty: none
    bool agentHost;          // the stand-in agent host is listening
    const char *checkReply;  // its reply to "CheckConfigFile"; null: its default
    int level;
    std::vector<std::string> requests;  // the IDs of the requests it received
    int sleeps;                         // one-second waits of the fetch
};

TEST(DbgLogLevel, FromFileElseAgentHostElseOne)
{
    const LevelCase cases[] = {
        {"9 in the file", configFile("9"), true, nullptr, 5, {}, 0},
        {"-3 in the file", configFile("-3"), true, nullptr, 0, {}, 0},
        {"no number in the file", configFile("abc"), true, nullptr, 0, {}, 0},
        {"file without the key", configFile(nullptr), true, nullptr, 5,
         {"CheckConfigFile", "Configuration"}, 0},
        {"neither file nor agent host", "", false, nullptr, 1, {}, 5},
        {"agent host refuses", "", true, "Check Failed", 1, {"CheckConfigFile"}, 0},
    };
    const int priorities[] = {LOG_ERR, LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_DEBUG};
    const std::string sleepLog = "/run/vnlx-sandbox/dbglog_level.sleeps";

    EntityStandIn entity;
    for (const LevelCase &c : cases) {
        SCOPED_TRACE(c.name);
        remove(VNLX_CONFIG_FILE);
        if (!c.file.empty())
            std::ofstream(VNLX_CONFIG_FILE, std::ios::binary) << c.file;
        if (!c.agentHost) {
            entity.stop();
        } else if (entity.pid() <= 0) {
            ASSERT_TRUE(entity.start()) << "the stand-in agent host did not come up";
        }
        EntityStandIn::clear();
        if (c.checkReply)
            EntityStandIn::setAnswer("CheckConfigFile", c.checkReply);
        std::ofstream(sleepLog, std::ios::trunc);
        setenv("VNLX_VCLOCK_LOG", sleepLog.c_str(), 1);
        SyslogCapture::clear();

        CDbgLog log("vnlx_vnlxmain", 0, LOG_LOCAL3);
        unsetenv("VNLX_VCLOCK_LOG");
        EXPECT_EQ(log.getDebugLevel(), c.level);
        EXPECT_TRUE(SyslogCapture::messages().empty()) << "building the logger logged";

        // One line of every level; those up to the configured one appear.
        log.errorLog("error");
        log.warningLog(std::string("warning"));
        log.noticeLog(std::string("notice"));
        log.infoLog(std::string("info"));
        log.debugLog("f", "debug");
        std::vector<int> seen;
        for (const SyslogEvent &e : SyslogCapture::messages())
            seen.push_back(e.priority);
        EXPECT_EQ(seen, std::vector<int>(priorities, priorities + c.level));

        std::vector<std::string> expected;
        for (const std::string &id : c.requests)
            expected.push_back(configRequest(id));
        EXPECT_EQ(EntityStandIn::messages(), expected);
        std::string sleeps;
        for (int i = 0; i < c.sleeps; i++)
            sleeps += "sleep 1\n";
        EXPECT_EQ(EntityStandIn::readAll(sleepLog), sleeps);
    }
    remove(VNLX_CONFIG_FILE);
    remove(sleepLog.c_str());
    EXPECT_EQ(EntityStandIn::readAll(EntityStandIn::consolePath()), "")
        << "the agent host printed on its console";
}

} // namespace
