// -W and -S as the installed vnlxmain runs them beside the stand-in agent
// host and a web server on loopback: the consent dialogue with answers from
// files, the settings message, the upload run and its guard against a
// second upload, and the callback name the program exports. The virtual
// clock fixes today at 2024-03-15 (UTC); the locale is Japanese, from the
// locales generated for the tests.
#include "common/paths.h"
#include "support/http_standin.h"
#include "support/named_sleeper.h"
#include "support/standins.h"
#include "support/test_locales.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Scratch directory for the redirected standard streams and the suppressions file; SetUp creates
// it and each run overwrites the stream files.
const std::string kWork = "/run/test-vmt-commands";
const char kPath[] = "/servlet/VirusFoundReceive";

// Consent text the program prints when -W has no answer argument; outputs are compared byte for
// byte, trailing spaces included, so any change to the program's text must be copied here.
const std::string kConsent =
    "Virmetry Program\n"
    "\n"
    "Corvane consolidates virus-scanning results from worldwide customers, \n"
    "compiles real-time statistics, and displays them on the Spreadscape\n"
    "(https://spreadscape.corvane.example/). Use this map to view the development of viruses for \n"
    "each continent and selected countries. \n"
    "\n"
    "  Yes, I would like to join the Virmetry Program. \n"
    "       I understand that when a virus is detected on my system, aggregated \n"
    "       detection information, including virus names and number of detections, \n"
    "       will be sent to the Virmetry Program. It will not send out \n"
    "       company names, individual names, machine names, site names, IP addresses,\n"
    "       or any other identifying information. I understand that I can disable \n"
    "       this automatic reporting function at any time by changing the \n"
    "       configuration to \"No\" within the product's management console. \n"
    "\n"
    "  No,  I don't want to participate.\n"
    "\n"
    "Please input your choice [Yes] :";
// Console lines for a saved and an unsaved change; kNotSaved is expected whenever the host is
// stopped or its reply is not a plain Success.
const std::string kSaved = "Successfully updated changes in Virmetry.\n";
const std::string kNotSaved =
    "Unable to update Virmetry settings. \nRestart the Varnell service and try again. \n";

// The exact VmtSettings message -W must send, which differs only in EnableVMTP; CountryCode stays
// 392 whatever the answer.
std::string setRequest(int enable)
{
    return "<Message SrcID=\"00010292ZODO-3V979956-O9VO-6474-ZOZO\" SrcType=\"CCGI\" DstID=\"\" "
           "DstType=\"VNLX_Entity\" Session=\"1\" Locale=\"\">\n"
           "<Set ID=\"VmtSettings\">\n"
           "<Parameter ID=\"EnableVMTP\" Value=\"" +
           std::to_string(enable) +
           "\"/>\n"
           "<Parameter ID=\"CountryCode\" Value=\"392\"/>\n"
           "</Set>\n"
           "</Message>\n";
}

// The messages about the programme's settings and logs (the logger may ask
// the host for its level, too).
std::vector<std::string> vmtMessages()
{
    std::vector<std::string> out;
    // Keeps the messages containing ID="Vmt, so the settings and log requests remain while any
    // other message to the host drops out.
    for (const std::string &m : EntityStandIn::messages())
        if (m.find("ID=\"Vmt") != std::string::npos)
            out.push_back(m);
    return out;
}

// Outcome of one run: the exit status, or -1 when the program died by a signal or was killed at
// the time limit, plus what it wrote to standard output and standard error.
struct Result {
    int status;
    std::string out, err;
};

// The installed vnlxmain with these arguments and this standard input;
// underShell starts it as cron does, through a shell that stays beside it.
Result runMain(const std::vector<std::string> &args, const std::string &input,
               bool underShell = false)
{
    // Standard input comes from a file written before the fork, so the child reads exactly this
    // text and then end of input.
    std::ofstream(kWork + "/stdin", std::ios::binary) << input;
    pid_t pid = fork();
    if (pid == 0) {
        // Locale and proxy variables are removed so that LANG alone chooses the locale (LC_ALL and
        // LANGUAGE would override it) and no inherited proxy setting stands between the program
        // and the loopback web server.
        for (const char *name : {"LANGUAGE", "LC_ALL", "LC_TIME", "LC_CTYPE", "LC_MESSAGES",
                                 "http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                 "ALL_PROXY"})
            unsetenv(name);
        test_locales::useIn(kWork + "/lsan.supp");
        setenv("LANG", "ja_JP.eucJP", 1);
        setenv("TZ", "UTC", 1);
        // Start of the virtual clock in seconds since the epoch; with TZ=UTC it gives the date
        // that the upload writes as LastSendDate.
        setenv("VNLX_VCLOCK_START", "1710504000", 1);
        int in = open((kWork + "/stdin").c_str(), O_RDONLY);
        int out = open((kWork + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((kWork + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // argv[0] is the bare name, whatever the installed path is.
        std::vector<char *> argv{const_cast<char *>("vnlxmain")};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        if (underShell) {
            // The shell command is the arguments joined by single spaces and left unquoted, which
            // holds only because no argument here contains a space or a shell character.
            std::string command = VNLX_MAIN_PROGRAM;
            for (const std::string &a : args)
                command += " " + a;
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        }
        // Reached when underShell is false or when execl failed; exit status 127 is left only if
        // execv fails too.
        execv(VNLX_MAIN_PROGRAM, argv.data());
        _exit(127);
    }
    int status = -1;
    // Polls every 10 ms for at most 6000 rounds, about 60 seconds; a run still going then is
    // killed and reported as status -1 with empty output.
    for (int i = 0; i < 6000; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                    EntityStandIn::readAll(kWork + "/stdout"),
                    EntityStandIn::readAll(kWork + "/stderr")};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return {-1, "", ""};
}

class VmtCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(kWork);
        test_locales::writeSuppressions(kWork + "/lsan.supp");
        std::ifstream config(VNLX_TEST_CONFIG, std::ios::binary);
        std::ofstream(VNLX_CONFIG_FILE, std::ios::binary) << config.rdbuf();
        fs::remove(VNLX_VMT_INI);
        EntityStandIn::clear();
        fs::remove(EntityStandIn::consolePath());
        ASSERT_TRUE(m_entity.start());
    }
    void TearDown() override { m_entity.stop(); }

    EntityStandIn m_entity;
};

TEST_F(VmtCommandTest, JoinsOrLeavesTheProgramme)
{
    // Row: the arguments, standard input, the host's reply, the expected standard output, and the
    // EnableVMTP value expected in the single message sent.
    const struct {
        std::vector<std::string> args;
        std::string input;
        const char *reply;  // null: the host's "Success"; "-": host stopped
        std::string out;
        int sent;  // EnableVMTP sent; -1: nothing sent
    } cases[] = {
        {{"-W", "No"}, "", nullptr, "\n" + kSaved, 0},
        {{"-W", "n"}, "", nullptr, "\n" + kSaved, 0},
        {{"-W", "yes"}, "no\n", nullptr, "\n" + kSaved, 1},
        {{"-W", "0"}, "", nullptr, "\n" + kSaved, 1},
        {{"-W", "Y"}, "", nullptr, "\n" + kSaved, 1},
        {{"-W"}, "no\n", nullptr, "\n" + kConsent + kSaved, 0},
        {{"-W"}, "N", nullptr, "\n" + kConsent + kSaved, 0},
        {{"-W"}, "\n", nullptr, "\n" + kConsent + kSaved, 1},
        {{"-W"}, "Yes, please\n", nullptr, "\n" + kConsent + kSaved, 1},
        // End of input takes the prompt's default, on a line of its own.
        {{"-W"}, "", nullptr, "\n" + kConsent + "\n" + kSaved, 1},
        {{"-W", "yes"}, "", "<Result>Success</Result><Error>DiskFull</Error>", "\n" + kNotSaved, 1},
        {{"-W", "yes"}, "", "<Result>Failure</Result>", "\n" + kNotSaved, 1},
        {{"-W", "no"}, "", "-", "\n" + kNotSaved, -1},
    };
    // In these rows an answer starting with n or N sends 0, and every other answer sends 1, "0"
    // and "Y" included. An answer argument wins over standard input and skips the consent text,
    // and every output begins with an empty line.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.back() + " / " + c.input);
        EntityStandIn::clear();
        // A reply of "-" means the host is stopped before the run, so no message reaches it; it is
        // started again after the checks so that the next row finds it running.
        bool stopped = c.reply && std::string(c.reply) == "-";
        if (stopped) {
            m_entity.stop();
        } else if (c.reply) {
            // Replaces the host's default Success answer to VmtSettings for this run.
            EntityStandIn::setAnswer("VmtSettings", c.reply);
        }
        Result r = runMain(c.args, c.input);
        // Status 0 and an empty standard error hold even when the change was not saved; only the
        // console text tells the two apart.
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(vmtMessages(),
                  c.sent < 0 ? std::vector<std::string>{} : std::vector<std::string>{setRequest(c.sent)});
        if (stopped) {
            ASSERT_TRUE(m_entity.start());
        }
    }
}

// The upload holds back only for another upload that root runs; neither
// the shell that cron starts it through nor another user's look-alike
// counts.
TEST_F(VmtCommandTest, UploadsOnceAtATime)
{
    // Command line shown by the look-alike process; the guard must take it for an upload when its
    // owner is root.
    const std::string other = "/opt/Corvane/VarnellLinux/VNLX.mirexapp/vnlxmain -S";
    const struct {
        const char *what;
        bool underShell;
        uid_t otherUid;  // 0: no other process; else its owner (root: 1)
        bool uploads;
    } cases[] = {
        {"alone", false, 0, true},
        {"under a shell", true, 0, true},
        {"beside another upload", false, 1, false},
        {"under a shell, beside another upload", true, 1, false},
        {"beside another user's look-alike", true, 65534, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh web server for each row, so its recorded requests belong to this run only.
        HttpStandIn web;
        ASSERT_TRUE(web.start());
        EntityStandIn::clear();
        // Removed so that no row starts with the date file written by a previous row's upload.
        fs::remove(VNLX_VMT_INI);
        // Settings reply with CountryCode 276 and a ServiceURL pointing at this row's web server;
        // the virus log reply gives a one-row table for the upload data.
        EntityStandIn::setAnswer(
            "VmtSettings", "<Result>Success</Result><Parameter ID=\"CountryCode\" Value=\"276\"/>"
                           "<Parameter ID=\"ServiceURL\" Value=\"" + web.base() + kPath + "\"/>");
        EntityStandIn::setAnswer(
            "VmtVirusLog",
            "<Result>Success</Result><Parameter ID=\"LogTable\" Value=\"Abc Def.1=4;\"/>");
        std::unique_ptr<NamedSleeper> sleeper;
        if (c.otherUid) {
            // otherUid 1 stands for root, so uid 0 is passed; any other value is used as the owner
            // directly.
            sleeper.reset(new NamedSleeper(other.c_str(), c.otherUid == 1 ? 0 : c.otherUid));
            ASSERT_TRUE(sleeper->ready());
        }

        Result r = runMain({"-S"}, "", c.underShell);
        // The look-alike and the server are stopped only after the run, so the guard sees the
        // other process throughout.
        sleeper.reset();
        web.stop();
        EXPECT_EQ(r.status, 0);
        // Neither outcome prints anything, to the terminal or to the console file.
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(EntityStandIn::readAll(EntityStandIn::consolePath()), "");
        // When held back, the program asks the host nothing, contacts no server and writes no date
        // file.
        if (!c.uploads) {
            EXPECT_TRUE(vmtMessages().empty());
            EXPECT_TRUE(web.requests().empty());
            EXPECT_FALSE(fs::exists(VNLX_VMT_INI));
            continue;
        }
        EXPECT_EQ(vmtMessages().size(), 3u);
        // A status query comes first, then the data. The table's "Abc Def.1=4;" appears as
        // VN@Abc+Def%2E1 with IVC@4, the space encoded as + and the dot as %2E, and CC@276 repeats
        // the CountryCode the host answered.
        EXPECT_EQ(web.targets(),
                  (std::vector<std::string>{
                      std::string(kPath) + "?Status=SystemVariable",
                      std::string(kPath) +
                          "?Ver=2.1&Data=R0=VN@Abc+Def%2E1;IVC@4;IMC@1;PC@120;CC@276;PN@000;QKS@1"}));
        // The date written is the virtual clock's day in UTC.
        EXPECT_EQ(EntityStandIn::readAll(VNLX_VMT_INI), "[Date]\nLastSendDate=2024-03-15\n");
    }
}

TEST(VmtExports, WriteCallbackByName)
{
    // nm -D --defined-only lists the dynamic symbols the program defines itself; VNLX_MAIN_PROGRAM
    // must be a string literal for this concatenation to compile.
    FILE *nm = popen("nm -D --defined-only " VNLX_MAIN_PROGRAM, "r");
    ASSERT_NE(nm, nullptr);
    char line[512];
    bool found = false;
    // The match includes " T " and the line end, so the symbol must be a defined text symbol with
    // exactly this name, not a longer name sharing the prefix.
    while (fgets(line, sizeof line, nm))
        if (std::string(line).find(" T CURLWriteFunction\n") != std::string::npos)
            found = true;
    // pclose returns nm's exit status; 0 shows that the listing ran to completion.
    EXPECT_EQ(pclose(nm), 0);
    EXPECT_TRUE(found);
}

} // namespace
