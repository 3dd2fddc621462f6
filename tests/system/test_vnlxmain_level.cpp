// The installed program takes its log level from the configuration file,
// else from the agent host: "vnlxmain -r" with the level in the file, and
// with a file that lacks it while the stand-in agent host runs.
#include "common/paths.h"
#include "support/config_texts.h"
#include "support/standins.h"
#include "support/syslog_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the installed program with one option; its exit status and pid.
std::pair<int, pid_t> runVnlxmain(const char *option)
{
    const std::string program = VNLX_PROG_DIR "/vnlxmain";
    pid_t pid = fork();
    if (pid == 0) {
        char *argv[] = {const_cast<char *>(program.c_str()), const_cast<char *>(option),
                        nullptr};
        execv(program.c_str(), argv);
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, pid};
}

struct RunCase {
    const char *name;
    std::string file;
    std::vector<std::string> requests;  // the IDs the agent host received
};

TEST(VnlxmainLevel, FromFileElseFromAgentHost)
{
    const RunCase cases[] = {
        {"level in the file", configFile("5"), {}},
        {"file without the level", configFile(nullptr), {"CheckConfigFile", "Configuration"}},
    };
    EntityStandIn entity;
    ASSERT_TRUE(entity.start()) << "the stand-in agent host did not come up";
    for (const RunCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(VNLX_CONFIG_FILE, std::ios::binary | std::ios::trunc) << c.file;
        EntityStandIn::clear();
        SyslogCapture::clear();

        std::pair<int, pid_t> run = runVnlxmain("-r");
        EXPECT_EQ(run.first, 0);

        std::vector<SyslogEvent> events = SyslogCapture::events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[0].kind, "openlog");
        EXPECT_EQ(events[0].ident, "vnlx_vnlxmain");
        EXPECT_EQ(events[0].facility, 152);
        char enter[64];
        snprintf(enter, sizeof enter, "[%05d:%05d] main: Enter", static_cast<int>(run.second),
                 static_cast<int>(run.second));
        EXPECT_EQ(events[1].kind, "syslog");
        EXPECT_EQ(events[1].text, enter);
        EXPECT_EQ(events[1].priority, 7);
        EXPECT_EQ(events[1].facility, 152);

        std::vector<std::string> expected;
        for (const std::string &id : c.requests)
            expected.push_back(configRequest(id));
        EXPECT_EQ(EntityStandIn::messages(), expected);
    }
    remove(VNLX_CONFIG_FILE);
}

} // namespace
