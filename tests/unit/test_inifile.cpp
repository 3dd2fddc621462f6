// Ini files read and rewritten on real files in a scratch directory; the
// full-disk case uses a tiny tmpfs mounted inside the sandbox.
#include "common/inifile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::set<std::string> listDir(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/test_inifile.XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr);
        dir = name.data();
        file = dir + "/test.ini";
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Lays out the file (or none) with mode 0644 and an old time stamp,
    // so that both show whether it was rewritten; returns its status.
    struct stat prepare(const std::optional<std::string> &content)
    {
        struct stat st = {};
        unlink(file.c_str());
        if (!content)
            return st;
        writeFile(file, *content);
        struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        EXPECT_EQ(chmod(file.c_str(), 0644), 0);
        EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        EXPECT_EQ(stat(file.c_str(), &st), 0);
        return st;
    }

    // The file is exactly as prepare() left it: content, inode, mode, mtime.
    void expectUntouched(const std::optional<std::string> &content, const struct stat &before)
    {
        EXPECT_EQ(readFile(file), content);
        if (!content) {
            EXPECT_TRUE(listDir(dir).empty());
            return;
        }
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_ino, before.st_ino);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(st.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(listDir(dir), std::set<std::string>{"test.ini"});
    }

    void expectRewritten(const std::string &content)
    {
        EXPECT_EQ(readFile(file), content);
        struct stat st;
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // No temporary file is left behind.
        EXPECT_EQ(listDir(dir), std::set<std::string>{"test.ini"});
    }

    std::string dir;
    std::string file;
};

const std::string kLong(600, 'x');

TEST_F(IniFileTest, GetString)
{
    struct Case {
        const char *name;
        std::optional<std::string> content; // nullopt: no file
        const char *section, *key;
        std::string expect;                 // with "dflt" as the default
    } cases[] = {
        {"CRLF value read without CR", "[Common]\r\nVersion=1.2\r\n", "Common", "Version", "1.2"},
        {"blank before '=' belongs to the key", "[Common]\nVersion = 1.2\n", "Common", "Version", "dflt"},
        {"key with its blank", "[Common]\nVersion = 1.2\n", "Common", "Version ", " 1.2"},
        {"value keeps further '='", "[S]\nK=a=b\n", "S", "K", "a=b"},
        {"last line without LF", "[S]\nK=v", "S", "K", "v"},
        {"case counts", "[S]\nkey=v\n", "S", "Key", "dflt"},
        {"section case counts", "[s]\nK=v\n", "S", "K", "dflt"},
        {"only the first section of a name", "[S]\nA=1\n[T]\n[S]\nK=2\n", "S", "K", "dflt"},
        {"first section of a name found", "[S]\nA=1\n[T]\n[S]\nA=2\n", "S", "A", "1"},
        {"section ends at next header", "[S]\n[T]\nK=1\n", "S", "K", "dflt"},
        {"'[' line without ']' is no header", "[S\nK=1\n", "S", "K", "dflt"},
        {"text after ']' ignored", "[S] old\nK=1\n", "S", "K", "1"},
        {"no comments", "[S]\n;K=1\n", "S", ";K", "1"},
        {"empty value gives default", "[S]\nK=\nK=v\n", "S", "K", "dflt"},
        {"first key line decides", "[S]\nK=1\nK=2\n", "S", "K", "1"},
        {"missing key", "[S]\nA=1\n", "S", "K", "dflt"},
        {"missing section", "[T]\nK=1\n", "S", "K", "dflt"},
        {"missing file", std::nullopt, "S", "K", "dflt"},
        {"value longer than the buffer", "[S]\nK=" + kLong + "\n", "S", "K", "dflt"},
        {"long line split into pieces", "[S]\n" + kLong + "=1\nK=2\n", "S", "K", "2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct stat before = prepare(c.content);
        CIniFile ini(file);
        EXPECT_EQ(ini.getString(c.section, c.key, "dflt"), c.expect);
        expectUntouched(c.content, before);
    }
}

TEST_F(IniFileTest, PutString)
{
    struct Case {
        const char *name;
        std::optional<std::string> content; // nullopt: no file
        const char *section, *key, *value;
        bool result;
        std::optional<std::string> after;   // nullopt: file untouched
    } cases[] = {
        {"CRLF line rewritten with LF although equal",
         "[Common]\r\nVersion=1.2\r\nX=1\r\n", "Common", "Version", "1.2", true,
         "[Common]\r\nVersion=1.2\nX=1\r\n"},
        {"equal value leaves the file", "[S]\nK=v\nL=2\n", "S", "K", "v", true, std::nullopt},
        {"equal value on last line without LF", "[S]\nK=v", "S", "K", "v", true, std::nullopt},
        {"replaced in place", "[S]\nK=old\nL=2\n[T]\nK=t\n", "S", "K", "new", true,
         "[S]\nK=new\nL=2\n[T]\nK=t\n"},
        {"replaced on last line without LF", "[S]\nK=old", "S", "K", "new", true, "[S]\nK=new\n"},
        {"empty value written", "[S]\nK=old\n", "S", "K", "", true, "[S]\nK=\n"},
        {"inserted before the next header", "[S]\nA=1\n[T]\nB=2\n", "S", "K", "v", true,
         "[S]\nA=1\nK=v\n[T]\nB=2\n"},
        {"only the first section of a name", "[S]\nA=1\n[T]\n[S]\nK=old\n", "S", "K", "new", true,
         "[S]\nA=1\nK=new\n[T]\n[S]\nK=old\n"},
        {"blank before '=' is another key", "[S]\nVersion = 1.2\n", "S", "Version", "2", false,
         "[S]\nVersion = 1.2\nVersion=2\n"},
        {"key appended to the last section", "[S]\nA=1\n", "S", "K", "v", false, "[S]\nA=1\nK=v\n"},
        {"key appended after last line without LF", "[S]\nA=1", "S", "K", "v", false,
         "[S]\nA=1\nK=v\n"},
        {"section appended", "[T]\nB=2\n", "S", "K", "v", false, "[T]\nB=2\n[S]\nK=v\n"},
        {"section appended after last line without LF", "[T]\nB=2", "S", "K", "v", false,
         "[T]\nB=2\n[S]\nK=v\n"},
        {"'[' line without ']' is no header", "[S\nK=1\n", "S", "K", "2", false,
         "[S\nK=1\n[S]\nK=2\n"},
        {"empty file", "", "S", "K", "v", false, "[S]\nK=v\n"},
        {"long lines copied whole", "[T]\nZ=" + kLong + "\n[S]\nK=1\n", "S", "K", "2", true,
         "[T]\nZ=" + kLong + "\n[S]\nK=2\n"},
        {"long key line replaced whole", "[S]\nK=" + kLong + "\nL=1\n", "S", "K", "new", true,
         "[S]\nK=new\nL=1\n"},
        {"missing file not created", std::nullopt, "S", "K", "v", false, std::nullopt},
        {"LF in value refused", "[S]\nK=old\n", "S", "K", "a\n[X]", false, std::nullopt},
        {"CR in value refused", "[S]\nK=old\n", "S", "K", "a\rb", false, std::nullopt},
        {"LF in key refused", "[S]\nK=old\n", "S", "K\nX", "v", false, std::nullopt},
        {"LF in section refused", "[S]\nK=old\n", "S]\n[X", "K", "v", false, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        struct stat before = prepare(c.content);
        CIniFile ini(file);
        EXPECT_EQ(ini.putString(c.section, c.key, c.value), c.result);
        if (c.after)
            expectRewritten(*c.after);
        else
            expectUntouched(c.content, before);
    }
}

TEST_F(IniFileTest, ReadStringNeedsRoomForTheRestOfTheLine)
{
    CIniFile ini(file);
    char buf[16];
    prepare("[S]\nK=abcdefgh\r\n");
    // The rest of the line, "abcdefgh\r\n", is 10 characters.
    EXPECT_FALSE(ini.readString("S", "K", buf, 10, file.c_str()));
    ASSERT_TRUE(ini.readString("S", "K", buf, 11, file.c_str()));
    EXPECT_STREQ(buf, "abcdefgh");
    EXPECT_FALSE(ini.readString(nullptr, "K", buf, sizeof buf, file.c_str()));
    EXPECT_FALSE(ini.readString("S", "K", buf, sizeof buf, nullptr));
    EXPECT_FALSE(ini.writeString("S", nullptr, "v", file.c_str()));
}

TEST_F(IniFileTest, RewriteFollowsSymlinkAndKeepsOwner)
{
    prepare("[S]\nK=old\n");
    bool chowned = chown(file.c_str(), 1234, 2345) == 0;
    std::string link = dir + "/link.ini";
    ASSERT_EQ(symlink("test.ini", link.c_str()), 0);

    CIniFile ini(link);
    EXPECT_TRUE(ini.putString("S", "K", "new"));

    struct stat st;
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readFile(file), "[S]\nK=new\n");
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    if (chowned) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 2345u);
    }
    EXPECT_EQ(listDir(dir), (std::set<std::string>{"link.ini", "test.ini"}));
}

// A rewrite that cannot be written out whole leaves the old file as it was.
TEST(IniFileFullDisk, FailedRewriteKeepsOriginal)
{
    // Mounting is only safe in the sandbox's private mount namespace.
    if (!getenv("VNLX_SANDBOX_STATE"))
        GTEST_SKIP() << "runs only inside the test sandbox";
    char name[] = "/run/test_inifile.XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    std::string dir = name;
    ASSERT_EQ(mount("tmpfs", name, "tmpfs", 0, "size=16k,mode=0700"), 0) << strerror(errno);

    // The old file fits one page; the new one needs two, so a rewrite in
    // place would get as far as cutting the file.
    std::string file = dir + "/test.ini";
    std::string others = "[T]\n";
    for (int i = 0; i < 60; ++i)
        others += "B" + std::to_string(i) + "=" + std::string(40, 'b') + "\n";
    const std::string original = "[S]\nK=old\n" + others;
    ASSERT_LT(original.size(), 4096u);
    writeFile(file, original);

    std::string filler = dir + "/filler";
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);

    CIniFile ini(file);
    std::string value(2000, 'v');
    EXPECT_FALSE(ini.putString("S", "K", value.c_str()));
    EXPECT_EQ(readFile(file), original);
    EXPECT_EQ(listDir(dir), (std::set<std::string>{"filler", "test.ini"}));

    // With room again the same rewrite goes through.
    unlink(filler.c_str());
    EXPECT_TRUE(ini.putString("S", "K", value.c_str()));
    EXPECT_EQ(readFile(file), "[S]\nK=" + value + "\n" + others);

    EXPECT_EQ(umount2(name, MNT_DETACH), 0);
    rmdir(name);
}

} // namespace
