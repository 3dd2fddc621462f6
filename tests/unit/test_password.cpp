// The password commands -y, -j and -f of the installed vnlxmain, run with
// their answers from a file and a recording `stty` first on PATH; the key
// writer setValue in-process; the UTF-8 character count; and one run on a
// terminal that is sent SIGTERM at the password prompt.
#include "frontend/password.h"
#include "common/setvalue.h"

#include "common/convert.h"
#include "common/dmcrypt.h"
#include "common/paths.h"
#include "platform/libxmlface/xmlface.h"
#include "support/store_values.h"
#include "support/test_locales.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// The configuration file the program edits. SetUp writes kFixture into it before every case, so
// each case starts from the same bytes.
const std::string kCfg = VNLX_CONFIG_FILE;
// The copy left beside the configuration when a key is written. SetUp removes it, so finding it
// after a run shows that this run wrote.
const std::string kBak = kCfg + ".bak";
// Scratch directory for the recording stty, the input file and the captured standard output and
// error of each run.
const std::string kWork = "/run/vnlx-pwtest";
const char kProgram[] = VNLX_PROG_DIR "/vnlxmain";

// The starting configuration. A run that must not write is checked against it byte for byte. The
// untouched user1 and ProxyPassword values show that a command changed only its own key.
const char kFixture[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Document>
  <Group Type="CONFIGURATION">
    <P Name="UserDebugLevel" Value="5"/>
  </Group>
  <Group Type="SOURCEINFO">
    <P Name="ProxyUsername" Value="olduser"/>
    <P Name="ProxyPassword" Value="!CRYPT!OLD"/>
  </Group>
  <Group Type="GUIPassword">
    <P Name="user1" Value="!CRYPT!OLDGUI"/>
  </Group>
</Document>
)";

// Console texts.
const std::string kRestartQ = "\n\nWould you like to restart the vnlx service[y/n]?";
// The two -j prompts as they appear in the captured output when both are reached.
const std::string kJPrompts = "Web Console Password: \nRetype password: ";
const std::string kJMismatch = "\nSorry, passwords do not match .\n\n";
const std::string kJChanged =
    "\n\nThe Web console password has been changed in the configuration file. Please restart "
    "this service to make the change take effect.\n";
const std::string kJTooLong =
    "\n\nThe Web console password is too long. The password length cannot exceed 32 "
    "characters. Enter a valid password and try again.\n";
// The -y texts. In the cases below, kYTooLong is expected on standard error, while kYMismatch and
// the prompts are expected on standard output.
const std::string kYUser = "Proxy User ID: ";
const std::string kYPassword = "Proxy Password: ";
const std::string kYRetype = "\nRetype Proxy Password: ";
const std::string kYSaveQ = "\n\nWould you like to save the proxy authentication now[y/n]?";
const std::string kYSaved = "The proxy authentication has been changed successfully.";
const std::string kYMismatch =
    "\n\nSorry, passwords do not match. Please enter the proxy server password again.\n\n";
const std::string kYTooLong =
    "\n\nThe proxy server password is invalid. It is longer than 32 characters. Please enter "
    "the correct proxy server password and try again.\n\n";
// Printed by -f before the restart question, with no password prompt before it.
const std::string kFDone =
    "The VNLX administrator password has been reset in the configuration file. You must "
    "restart this service to make the change take effect.\n";
// The line the init script record gains when a restart is accepted. An empty record means that no
// restart was asked for.
const std::string kRestarted = "vnlx restart\n";

// Concatenates s n times; n of zero or less gives the empty string. It builds the 32-, 33-, 40-
// and 1500-character answers.
std::string repeat(const std::string &s, int n)
{
    std::string out;
    for (int i = 0; i < n; i++)
        out += s;
    return out;
}

// Two bytes but one character. repeat(kE, 32) is 64 bytes and 32 characters, which tests that the
// length limit counts characters, not bytes.
const std::string kE = "\xC3\xA9"; // é

// A missing file reads as the empty string instead of failing, so a missing output file shows up
// as a plain mismatch.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    // Binary and truncating, so the file holds exactly the given bytes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// dm_decryptString works in place on a NUL-terminated buffer and returns the plain length. A
// negative result turns into "(failed)", so a bad value shows in the expectation message.
std::string unscramble(const std::string &text)
{
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    int n = dm_decryptString(buf.data());
    return n < 0 ? "(failed)" : std::string(buf.data(), static_cast<size_t>(n));
}

// Undoes the high-byte escaping that -y applies before scrambling, so the stored password can be
// compared with the typed text.
std::string unescape(const std::string &text)
{
    std::vector<char> buf(text.size() + 1, '\0');
    int n = Convert::UnEscapeHighBytes(buf.data(), text.c_str());
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Parses the file with the XML wrapper and returns storeValue's reading of group and key. Passing
// kBak instead of the default inspects the backup.
std::string stored(const char *group, const char *key, const std::string &file = kCfg)
{
    CXMLObject doc(file.c_str(), CXMLObject::INPUT_FILE, false, false, "UTF-8",
                   xercesc::XMLFormatter::UnRep_CharRef, true, false);
    return storeValue(&doc, group, key);
}

// The sandbox state directory comes from the environment when it is set, otherwise the fixed
// default.
std::string sandboxState()
{
    const char *state = getenv("VNLX_SANDBOX_STATE");
    return state ? state : "/run/vnlx-sandbox";
}

std::string initdLog()
{
    return sandboxState() + "/initd.log";
}

// status, out and err together describe one run of the program.
struct RunResult {
    int status = -1; // exit status; -1 when it did not end by itself
    std::string out;
    std::string err;
};

// Waits at most 20 s for pid; kills it when it is still running.
int waitExit(pid_t pid)
{
    int status = 0;
    // 2000 polls 10 ms apart give the 20 s limit. WNOHANG keeps each poll from blocking.
    for (int i = 0; i < 2000; i++) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    // The child is killed and then reaped, so no zombie outlives the test.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// The installed program with one option, its standard input from a file
// holding input, the recording stty first on PATH.
RunResult runMain(const char *option, const std::string &input, const char *locale)
{
    // The whole input is written before the fork, so the child reads a complete file. Its end of
    // file is the end of input that the dialogue cases rely on.
    writeFile(kWork + "/in", input);
    pid_t pid = fork();
    if (pid == 0) {
        // Opened in the child only, so the test's own descriptors are left alone. 126 marks a
        // failed redirection, apart from 127 for a failed exec.
        int in = open((kWork + "/in").c_str(), O_RDONLY);
        int out = open((kWork + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((kWork + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // kWork/bin goes first on PATH, so every stty the program runs is the recording one.
        std::string path = kWork + "/bin:";
        // Only the non-C.UTF-8 cases need the generated locales, their suppressions and the fake
        // `locale` in fakebin.
        if (strcmp(locale, "C.UTF-8") != 0) {
            // Generated locales, and a `locale` that lists them.
            test_locales::useIn(kWork + "/lsan.supp");
            path += VNLX_TEST_SUPPORT "/fakebin:";
        }
        const char *old = getenv("PATH");
        // The inherited PATH is kept after the prepended directories, with a fallback when it is
        // unset.
        setenv("PATH", (path + (old ? old : "/usr/bin:/bin")).c_str(), 1);
        // LC_ALL overrides the other locale variables, so it alone picks the encoding the program
        // converts its input from.
        setenv("LC_ALL", locale, 1);
        char *argv[] = {const_cast<char *>("vnlxmain"), const_cast<char *>(option), nullptr};
        // execv does not search PATH, so the program is named by its full path. Only the program's
        // own stty calls go through PATH.
        execv(kProgram, argv);
        _exit(127);
    }
    RunResult r;
    // The outputs are read only after the child has ended, so they are complete.
    r.status = waitExit(pid);
    r.out = readFile(kWork + "/out");
    r.err = readFile(kWork + "/err");
    return r;
}

class PasswordTest : public ::testing::Test {
protected:
    // Each dialogue test calls this again before each case, because one test runs many cases and
    // every case must start from the fixture.
    void SetUp() override
    {
        std::filesystem::create_directories(kWork + "/bin");
        // Each call appends its arguments as one line. "-echo\necho\n" therefore means echo was
        // turned off once and back on once.
        writeFile(kWork + "/bin/stty", "#!/bin/sh\necho \"$*\" >> " + kWork + "/stty.log\n");
        chmod((kWork + "/bin/stty").c_str(), 0755);
        writeFile(kWork + "/stty.log", "");
        test_locales::writeSuppressions(kWork + "/lsan.supp");
        writeFile(initdLog(), "");
        writeFile(kCfg, kFixture);
        // Removed so that a backup found later was made by this run.
        unlink(kBak.c_str());
    }

    static std::string sttyLog() { return readFile(kWork + "/stty.log"); }
};

// What a dialogue is given and what it must leave.
struct Dialogue {
    // Used as the SCOPED_TRACE label, so a failing expectation names its case.
    const char *name;
    std::string input;
    std::string out;
    std::string err;
    std::string stty;     // the recording stty's calls, one a line
    std::string restarts; // the init script's record
    // 255 in the -j too-long cases; 0 otherwise, including at end of input.
    int status;
    bool written;         // false: the configuration is byte-identical
    std::string user;     // -y: ProxyUsername
    std::string secret;   // -y: the password; -j: the digest's hex digits
    const char *locale;
    // Only the 32-character -y case sets it, pinning the stored length.
    size_t scrambledLength; // 0: not checked
};

// oneWrite: the command writes one key, so its backup is the file before
// the run.
void checkCommon(const Dialogue &c, const RunResult &r, const std::string &stty, bool oneWrite)
{
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(stty, c.stty);
    EXPECT_EQ(readFile(initdLog()), c.restarts);
    // Only a command that writes one key has the fixture as its backup. -y writes the user name
    // and then the password, so its backup holds the new user and the old password;
    // ProxyPasswordDialogue checks that instead.
    if (c.written) {
        if (oneWrite) {
            EXPECT_EQ(readFile(kBak), kFixture) << "the backup holds the file before the run";
        }
    } else {
        // A run that did not write leaves both the file and the absence of a backup as SetUp made
        // them.
        EXPECT_EQ(readFile(kCfg), kFixture);
        EXPECT_FALSE(exists(kBak));
    }
}

} // namespace

// Utf8SeqLen gives 1 for ASCII, 0 for continuation bytes 0x80–0xBF and for 0xFE/0xFF, and 2 to 6
// by lead byte, the five- and six-byte forms included.
TEST(Utf8, SequenceLengthsAndCharacterCounts)
{
    const struct {
        unsigned char lead;
        int length;
    } leads[] = {{0x00, 1}, {'A', 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0}, {0xC3, 2}, {0xDF, 2},
                 {0xE3, 3}, {0xF0, 4}, {0xF8, 5}, {0xFC, 6}, {0xFD, 6}, {0xFE, 0}, {0xFF, 0}};
    for (const auto &l : leads)
        EXPECT_EQ(Utf8SeqLen(l.lead), l.length) << int(l.lead);

    // Utf8StrLen steps by each lead's sequence length. A sequence cut off at the end still counts
    // once. An invalid lead counts once and ends the count: "a\x80" "bc" gives 2. The literals are
    // split so that a hex escape does not swallow the letters after it.
    const struct {
        std::string text;
        int count;
    } texts[] = {
        {"", 0},
        {"abc", 3},
        {"a" + kE + "\xE2\x82\xAC" "\xF0\x9F\x98\x80", 4}, // a é € 😀
        {repeat(kE, 32), 32},
        {"ab\xE3\x81", 3},      // cut off at the end: one character
        {"a\x80" "bc", 2},      // invalid lead: counted, and the count ends
        {"\xFC\x80", 1},        // a six-byte lead with one byte left
    };
    for (const auto &t : texts)
        EXPECT_EQ(Utf8StrLen(t.text.c_str()), t.count) << t.text;
}

TEST(DefaultAdminPassword, IsTheScrambledDigestOfTheDocumentedPassword)
{
    // The -j writes below are checked for the same 98-character, !CRYPT!-prefixed shape.
    std::string value = kDefaultAdminPassword;
    EXPECT_EQ(value.size(), 98u);
    EXPECT_EQ(value.rfind("!CRYPT!", 0), 0u);
    EXPECT_EQ(unscramble(value), "54202683eb3f2f4c0dfb0d6cc672d4c8"); // MD5("vnlxadmin")
}

TEST_F(PasswordTest, SetValueWritesOneKeyAfterCopyingTheFile)
{
    testing::internal::CaptureStderr();
    // The lower-case group and upper-case key still find SOURCEINFO/ProxyUsername. On success
    // nothing goes to standard error. The ampersand and angle brackets must read back unchanged.
    EXPECT_TRUE(setValue("new & <user>", "sourceinfo", "PROXYUSERNAME"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readFile(kBak), kFixture);
    EXPECT_EQ(stored("SOURCEINFO", "ProxyUsername"), "new & <user>");
    // A key in another group keeps its value.
    EXPECT_EQ(stored("GUIPassword", "user1"), "!CRYPT!OLDGUI");

    // The next change copies the file as the first change left it.
    std::string afterFirst = readFile(kCfg);
    // Each write makes a new backup, replacing the one before.
    EXPECT_TRUE(setValue("x", "GUIPassword", "user1"));
    EXPECT_EQ(readFile(kBak), afterFirst);
}

// One message for each failing stage: opening, reading, finding the group and saving. None of them
// changes the file or leaves a backup.
TEST_F(PasswordTest, SetValueFailuresReportAndLeaveTheFile)
{
    const std::string tail = " Please replace the file and try again. Type man qkvnlx.xml for "
                             "more information.\n";
    const std::string open = "Unable to open the vnlx configuration file " + kCfg +
                             ". It may be missing." + tail;
    const std::string read = "Unable to read the vnlx configuration file " + kCfg +
                             ". It may be corrupted." + tail;
    const std::string update = "Unable to update the vnlx configuration file " + kCfg +
                               ". It may be corrupted." + tail;
    const std::string save = "Unable to save the vnlx configuration file " + kCfg +
                             ". It may be corrupted." + tail;
    // A null content removes the file. A truncated document fails to read. An absent group fails
    // at the update.
    const struct {
        const char *content; // null: no file
        const char *group;
        std::string message;
    } cases[] = {
        {nullptr, "SOURCEINFO", open},
        {"<Document><Group Type=\"SOURCEINFO\">", "SOURCEINFO", read},
        {kFixture, "NoSuchGroup", update},
    };
    for (const auto &c : cases) {
        // Each case must leave no backup, so any backup from the case before is removed first.
        unlink(kBak.c_str());
        if (c.content)
            writeFile(kCfg, c.content);
        else
            unlink(kCfg.c_str());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(setValue("v", c.group, "ProxyUsername"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        if (c.content) {
            EXPECT_EQ(readFile(kCfg), c.content);
        } else {
            EXPECT_FALSE(exists(kCfg));
        }
        EXPECT_FALSE(exists(kBak));
    }

    // Save: the file system is full, so neither the copy nor the new file
    // can be written; the file stays as it was.
    const char *root = VNLX_ROOT_DIR;
    // A 16 KiB tmpfs is mounted over the root directory, so the configuration and the filler share
    // a small file system; mounting needs the privileges to do so.
    ASSERT_EQ(mount("tmpfs", root, "tmpfs", 0, "size=16k"), 0) << strerror(errno);
    writeFile(kCfg, kFixture);
    {
        std::ofstream filler(std::string(root) + "/filler", std::ios::binary);
        std::string block(4096, 'x');
        // Up to 16 blocks of 4096 bytes, more than the 16k size. The loop stops once the stream
        // fails, which leaves the file system full.
        for (int i = 0; i < 16 && filler; i++)
            filler << block << std::flush;
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(setValue("v", "SOURCEINFO", "ProxyUsername"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), save);
    EXPECT_EQ(readFile(kCfg), kFixture);
    // A lazy unmount uncovers the original directory again for the tests that follow.
    EXPECT_EQ(umount2(root, MNT_DETACH), 0);
}

// Each case runs -j once. A case that writes must leave user1 as a scrambled 98-character value
// holding the expected digest, and must leave the proxy password alone.
TEST_F(PasswordTest, WebConsolePasswordDialogue)
{
    const std::string changed = kJPrompts + kJChanged + kRestartQ;
    // Echo goes off for the password and its retype and comes back on once per attempt. The
    // mismatch cases expect this twice.
    const std::string once = "-echo\necho\n";
    // MD5 of "secret", of "", and of the escaped forms "\r195\r169" (é),
    // 32 times that, and "\r227\r129\r130" (あ).
    const std::string secret = "5eb65d433a752f20d1da4eb86c784c8a";
    const std::string empty = "d41d8cd98f00b204e9800998ecf8427e";
    const std::string e1 = "bba6ae770f79b4dfd1a743bcc007ffda";
    const std::string e32 = "8e1e1634744d6aee8ef577a798efd604";
    const std::string a1 = "8515ce5cb90761742286d2d93b26cffe";
    // Too long is counted in characters: 33 ends the run with 255 and no write. A 1500-character
    // line is read as one answer and gives one message. End of input at any prompt exits 0 without
    // writing, after echo was restored.
    const Dialogue cases[] = {
        {"typed twice", "secret\nsecret\nn\n", changed, "", once, "", 0, true, "", secret,
         "C.UTF-8", 0},
        {"empty password, restart", "\n\ny\n", changed, "", once, kRestarted, 0, true, "", empty,
         "C.UTF-8", 0},
        {"mismatch asked again; restart after other words", "a\nb\nsecret\nsecret\nyes maybe\nY\n",
         kJPrompts + kJMismatch + changed + "\n\n", "", once + once, kRestarted, 0, true, "",
         secret, "C.UTF-8", 0},
        {"high bytes escaped before the digest", kE + "\n" + kE + "\nn\n", changed, "", once, "", 0,
         true, "", e1, "C.UTF-8", 0},
        {"32 two-byte characters", repeat(repeat(kE, 32) + "\n", 2) + "n\n", changed, "", once,
         "", 0, true, "", e32, "C.UTF-8", 0},
        {"last line without its end", "secret\nsecret", changed, "", once, "", 0, true, "", secret,
         "C.UTF-8", 0},
        {"EUC-JP input converted", "\xA4\xA2\n\xA4\xA2\nn\n", changed, "", once, "", 0, true, "",
         a1, "ja_JP.eucJP", 0},
        {"33 characters end the program", repeat("a", 33) + "\n" + repeat("a", 33) + "\nn\n",
         kJPrompts, kJTooLong, once, "", 255, false, "", "", "C.UTF-8", 0},
        {"an overlong line is one answer", repeat("a", 1500) + "\n" + repeat("a", 1500) + "\n",
         kJPrompts, kJTooLong, once, "", 255, false, "", "", "C.UTF-8", 0},
        {"end of input at the password", "", "Web Console Password: ", "", once, "", 0, false,
         "", "", "C.UTF-8", 0},
        {"end of input at the retype", "secret\n", kJPrompts, "", once, "", 0, false, "", "",
         "C.UTF-8", 0},
        {"end of input after a mismatch", "a\nb\n", kJPrompts + kJMismatch +
         "Web Console Password: ", "", once + once, "", 0, false, "", "", "C.UTF-8", 0},
    };
    for (const Dialogue &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RunResult r = runMain("-j", c.input, c.locale);
        checkCommon(c, r, sttyLog(), true);
        if (!c.written)
            continue;
        std::string user1 = stored("GUIPassword", "user1");
        // The same length and prefix as the default administrator password.
        EXPECT_EQ(user1.size(), 98u);
        EXPECT_EQ(user1.rfind("!CRYPT!", 0), 0u);
        EXPECT_EQ(unscramble(user1), c.secret);
        // -j leaves the proxy password as the fixture had it.
        EXPECT_EQ(stored("SOURCEINFO", "ProxyPassword"), "!CRYPT!OLD");
    }
}

TEST_F(PasswordTest, ProxyPasswordDialogue)
{
    // -y asks for the user, the password, its retype and the save question, and the restart
    // question follows only after saving.
    const std::string asked = kYUser + kYPassword + kYRetype + kYSaveQ;
    const std::string saved = asked + kYSaved + kRestartQ;
    const std::string once = "-echo\necho\n";
    // 64 bytes but 32 characters, so it is still within the limit.
    const std::string long32 = repeat(kE, 32);
    // "33 characters" turns echo off, asks for the password again without turning echo on, and
    // then does one off/on pair, giving "-echo\n-echo\necho\n". The user name is read with echo
    // on, so end of input there leaves an empty stty log. "yes" at the save question prints a
    // newline and asks again.
    const Dialogue cases[] = {
        {"saved", "bob\nsecret\nsecret\ny\nn\n", saved, "", once, "", 0, true, "bob", "secret",
         "C.UTF-8", 0},
        {"32 two-byte characters, restart",
         "Jos" + kE + "\n" + long32 + "\n" + long32 + "\ny\ny\n", saved, "", once, kRestarted, 0,
         true, "Jos" + kE, long32, "C.UTF-8", 594},
        {"33 characters asked again with echo off",
         "u\n" + repeat("a", 33) + "\nsecret\nsecret\ny\nn\n",
         kYUser + kYPassword + kYPassword + kYRetype + kYSaveQ + kYSaved + kRestartQ, kYTooLong,
         "-echo\n" + once, "", 0, true, "u", "secret", "C.UTF-8", 0},
        {"mismatch asked again", "u\na\nb\nsecret\nsecret\ny\nn\n",
         kYUser + kYPassword + kYRetype + kYMismatch + kYPassword + kYRetype + kYSaveQ + kYSaved +
             kRestartQ,
         "", once + once, "", 0, true, "u", "secret", "C.UTF-8", 0},
        {"empty password; yes is not y", "u\n\n\nyes\ny\nn\n",
         asked + "\n" + kYSaveQ + kYSaved + kRestartQ, "", once, "", 0, true, "u", "", "C.UTF-8",
         0},
        {"CP932 input converted", "\x82\xA0\n\x82\xA0\n\x82\xA0\ny\nn\n", saved, "", once, "", 0,
         true, "\xE3\x81\x82", "\xE3\x81\x82", "ja_JP.eucJP", 0},
        {"n at the save question", "u\npw\npw\nn\n", asked, "", once, "", 0, false, "", "",
         "C.UTF-8", 0},
        {"end of input at the user name", "", kYUser, "", "", "", 0, false, "", "", "C.UTF-8", 0},
        {"end of input at the password", "u\n", kYUser + kYPassword, "", once, "", 0, false, "",
         "", "C.UTF-8", 0},
        {"end of input at the retype", "u\npw\n", kYUser + kYPassword + kYRetype, "", once, "", 0,
         false, "", "", "C.UTF-8", 0},
        {"end of input after a too-long password", "u\n" + repeat("a", 40) + "\n",
         kYUser + kYPassword + kYPassword, kYTooLong, "-echo\n" + once, "", 0, false, "", "",
         "C.UTF-8", 0},
        {"end of input at the save question", "u\npw\npw\n", asked, "", once, "", 0, false, "", "",
         "C.UTF-8", 0},
    };
    for (const Dialogue &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        RunResult r = runMain("-y", c.input, c.locale);
        // false: -y writes two keys, so its backup is not the fixture.
        checkCommon(c, r, sttyLog(), false);
        if (!c.written)
            continue;
        EXPECT_EQ(stored("SOURCEINFO", "ProxyUsername"), c.user);
        std::string scrambled = stored("SOURCEINFO", "ProxyPassword");
        EXPECT_EQ(scrambled.rfind("!CRYPT!", 0), 0u);
        // Something must follow the !CRYPT! prefix.
        EXPECT_GT(scrambled.size(), 7u);
        if (c.scrambledLength) {
            EXPECT_EQ(scrambled.size(), c.scrambledLength);
        }
        // The stored value is the scrambled form of the escaped password, so it is unscrambled
        // first and then unescaped.
        EXPECT_EQ(unescape(unscramble(scrambled)), c.secret);
        EXPECT_EQ(stored("GUIPassword", "user1"), "!CRYPT!OLDGUI");
        // The backup was made before the password was written.
        EXPECT_EQ(stored("SOURCEINFO", "ProxyUsername", kBak), c.user);
        // The backup was taken after the user name had been written.
        EXPECT_EQ(stored("SOURCEINFO", "ProxyPassword", kBak), "!CRYPT!OLD");
    }
}

// A pipe instead of an input file lets the test hold back the save answer until the file has been
// removed.
TEST_F(PasswordTest, ProxyPasswordWithTheFileGoneBeforeSaving)
{
    // The file disappears while the dialogue waits for the save answer:
    // both writes report the open failure and no restart is offered.
    writeFile(kWork + "/out", "");
    int toChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(toChild[0], 0);
        close(toChild[1]);
        int out = open((kWork + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open((kWork + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // Only the recording stty directory and the system directories are on PATH.
        setenv("PATH", (kWork + "/bin:/usr/bin:/bin").c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(kProgram, "vnlxmain", "-y", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(toChild[0]);
    // These answers bring the dialogue to the save question. The y is sent only after the
    // configuration is gone.
    const std::string answers = "bob\npw\npw\n";
    ASSERT_EQ(write(toChild[1], answers.data(), answers.size()),
              static_cast<ssize_t>(answers.size()));
    // Polls the output file for up to 20 s (2000 × 10 ms) until the save question has been
    // printed.
    for (int i = 0; i < 2000 && readFile(kWork + "/out").find(kYSaveQ) == std::string::npos; i++)
        usleep(10000);
    unlink(kCfg.c_str());
    ASSERT_EQ(write(toChild[1], "y\n", 2), 2);
    // Closing the write end gives the child end of input after the y.
    close(toChild[1]);
    // The failed writes still end with status 0.
    EXPECT_EQ(waitExit(pid), 0);

    const std::string open = "Unable to open the vnlx configuration file " + kCfg +
                             ". It may be missing. Please replace the file and try again. Type "
                             "man qkvnlx.xml for more information.\n";
    EXPECT_EQ(readFile(kWork + "/out"), kYUser + kYPassword + kYRetype + kYSaveQ);
    // The user name and the password writes each report the open failure, so the message appears
    // twice.
    EXPECT_EQ(readFile(kWork + "/err"), open + open);
    EXPECT_FALSE(exists(kCfg));
    EXPECT_FALSE(exists(kBak));
}

TEST_F(PasswordTest, ResetPassword)
{
    // -f sets the default administrator password without a prompt, so stty is never called and the
    // backup is the fixture.
    const std::string asked = kFDone + kRestartQ;
    const struct {
        std::string input;
        std::string out;
        std::string restarts;
    } cases[] = {
        {"n\n", asked, ""},
        {"y\n", asked, kRestarted},
        {"yes\nY\n", asked + "\n", kRestarted},
        {"", asked, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        SetUp();
        RunResult r = runMain("-f", c.input, "C.UTF-8");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(sttyLog(), "");
        EXPECT_EQ(readFile(initdLog()), c.restarts);
        EXPECT_EQ(stored("GUIPassword", "user1"), kDefaultAdminPassword);
        EXPECT_EQ(stored("SOURCEINFO", "ProxyPassword"), "!CRYPT!OLD");
        EXPECT_EQ(readFile(kBak), kFixture);
    }
}

// On a terminal with the real stty: SIGTERM while the password is typed
// puts echo back on, and the dialogue then ends at end of input.
TEST_F(PasswordTest, EchoIsBackOnAfterSigtermAtThePasswordPrompt)
{
    int master = -1;
    // The child gets a pseudo-terminal as its controlling terminal and standard streams. PATH is
    // not changed, so the real stty acts on that terminal.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(kProgram, "vnlxmain", "-j", static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    // Waits up to ms for output and then collects whatever is left without waiting (ms set to 0).
    // A read of zero or less means the terminal has closed; poll would then return at once, so the
    // sleep keeps the callers' counted loops at their 10 ms pace.
    auto drain = [&](int ms) {
        struct pollfd p = {master, POLLIN, 0};
        char buf[512];
        while (poll(&p, 1, ms) > 0) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) {
                // The terminal has closed; waiting goes on at the same pace.
                usleep(static_cast<useconds_t>(ms) * 1000);
                break;
            }
            seen.append(buf, static_cast<size_t>(n));
            ms = 0;
        }
    };
    // The master reports the terminal settings the child's stty changes, so echo can be read from
    // the test side.
    auto echoOn = [&]() {
        struct termios t;
        return tcgetattr(master, &t) == 0 && (t.c_lflag & ECHO) != 0;
    };
    // At most 500 rounds of 10 ms, until the prompt has been seen and echo is off.
    for (int i = 0; i < 500 && (seen.find("Web Console Password: ") == std::string::npos ||
                                echoOn());
         i++)
        drain(10);
    ASSERT_NE(seen.find("Web Console Password: "), std::string::npos) << seen;
    ASSERT_FALSE(echoOn()) << "echo is off while the password is typed";

    // The program must put echo back and keep running; the exit status is checked further down.
    kill(pid, SIGTERM);
    for (int i = 0; i < 500 && !echoOn(); i++)
        drain(10);
    EXPECT_TRUE(echoOn());

    // The run goes on; end of input ends it without writing.
    struct termios t;
    ASSERT_EQ(tcgetattr(master, &t), 0);
    // The VEOF character is read from the terminal's settings rather than assumed. Writing it
    // makes the child's read return end of input.
    ASSERT_EQ(write(master, &t.c_cc[VEOF], 1), 1);
    int status = -1;
    // Draining while waiting keeps the child from blocking on a full terminal buffer.
    for (int i = 0; i < 2000; i++) {
        drain(10);
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
    }
    // If the child was never reaped, status stays -1, which WIFEXITED rejects, so the child is
    // killed and reaped.
    if (!WIFEXITED(status)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(master);
    // End of input after the signal writes nothing.
    EXPECT_EQ(readFile(kCfg), kFixture);
}
