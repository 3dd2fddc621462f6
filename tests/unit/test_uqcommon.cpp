// The update binding's text and path helpers, case by case.
#include "update/uqcommon.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Sets a code page for one scope.
struct CodePage {
    explicit CodePage(int page) { SetCodePage(page); }
    ~CodePage() { SetCodePage(0); }
};

TEST(JoinPath, Cases)
{
    struct Case {
        const char *directory;
        const char *name;
        int size;
        const char *joined;
        int result;
    } cases[] = {
        {"/opt/a", "lib.so", 1024, "/opt/a/lib.so", 0},
        {"/opt/a/", "lib.so", 1024, "/opt/a/lib.so", 0},
        {"/opt/a", "/lib.so", 1024, "/opt/a/lib.so", 0},
        {"/opt/a/", "/lib.so", 1024, "/opt/a/lib.so", 0},
        {"/", "lib.so", 1024, "/lib.so", 0},
        // The loader's retry: a backslash after the directory names the
        // same file.
        {"/opt/a\\", "lib.so", 1024, "/opt/a/lib.so", 0},
        {"/opt\\b", "c\\d", 1024, "/opt/b/c/d", 0},
        // UNC: backslashes throughout.
        {"\\\\srv\\share", "d/f", 1024, "\\\\srv\\share\\d\\f", 0},
        // Exactly fitting, and one byte short: the needed size counts the
        // separator and the NUL, and the directory is left, cut.
        {"/abc", "def", 9, "/abc/def", 0},
        {"/abc", "def", 8, "/abc", 9},
        {"/abc", "def", 4, "/ab", 9},
        {"/abc/", "d", 7, "/abc/d", 0},
        {"/abc/", "d", 6, "/abc/", 7},
    };
    for (const Case &c : cases) {
        char out[1024];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(JoinPath(out, c.size, c.directory, c.name), c.result)
            << c.directory << " + " << c.name << " in " << c.size;
        EXPECT_STREQ(out, c.joined) << c.directory << " + " << c.name << " in " << c.size;
    }
    // Nothing is written into a buffer of no size.
    char none = 'x';
    EXPECT_EQ(JoinPath(&none, 0, "/a", "b"), 5);
    EXPECT_EQ(none, 'x');
}

TEST(JoinPath, DoubleByteSeparators)
{
    // In code page 932, 0x81 0x5C is one character whose second byte is a
    // backslash: not a separator, never replaced.
    const char *dbcsDir = "/opt/\x81\\";
    char out[64];
    {
        CodePage page(932);
        ASSERT_EQ(JoinPath(out, sizeof out, dbcsDir, "f"), 0);
        EXPECT_STREQ(out, "/opt/\x81\\/f");
        EXPECT_TRUE(IsDbcsTrailByte(dbcsDir, dbcsDir + 6));
        EXPECT_FALSE(IsDbcsTrailByte(dbcsDir, dbcsDir + 5));
        // A lead byte pairs with the next byte, whatever that is: here the
        // second 0x81 is the trail and the backslash after it stands alone.
        const char *pair = "\x81\x81\\";
        EXPECT_TRUE(IsDbcsTrailByte(pair, pair + 1));
        EXPECT_FALSE(IsDbcsTrailByte(pair, pair + 2));
        char text[] = "\x81\x81\\";
        EXPECT_EQ(ReplaceSeparator(text, '\\', '/'), 1);
        EXPECT_STREQ(text, "\x81\x81/");
    }
    ASSERT_EQ(JoinPath(out, sizeof out, dbcsDir, "f"), 0);
    EXPECT_STREQ(out, "/opt/\x81/f");
}

TEST(Dbcs, LeadBytesByCodePage)
{
    struct Case {
        int page;
        unsigned char byte;
        bool lead;
    } cases[] = {
        {0, 0x81, false},    {932, 0x81, true},  {932, 0x9F, true}, {932, 0xA0, false},
        {932, 0xE0, true},   {932, 0xFC, true},  {932, 0xFD, false}, {936, 0x81, true},
        {949, 0xFE, true},   {950, 0x80, false}, {1252, 0x81, false},
    };
    for (const Case &c : cases) {
        CodePage page(c.page);
        EXPECT_EQ(IsDbcsLeadByte(c.byte), c.lead) << c.page << " " << int(c.byte);
    }
}

TEST(GetFileNamePart, Cases)
{
    EXPECT_STREQ(GetFileNamePart(nullptr).c_str(), "");
    EXPECT_STREQ(GetFileNamePart("").c_str(), "");
    EXPECT_STREQ(GetFileNamePart("libqkupdraft.so").c_str(), "libqkupdraft.so");
    EXPECT_STREQ(GetFileNamePart("/opt/a/lib.so").c_str(), "lib.so");
    EXPECT_STREQ(GetFileNamePart("/opt/a/").c_str(), "");
}

TEST(CompareText, Cases)
{
    struct Case {
        const char *a;
        const char *b;
        bool caseSensitive;
        int sign;
    } cases[] = {
        {"abc", "ABD", false, -1}, {"abc", "ABD", true, 1},  {"abc", "ABC", false, 0},
        {"abc", "ABC", true, 1},   {"ab", "abc", true, -1},  {"abc", "ab", false, 1},
        {nullptr, nullptr, true, 0}, {nullptr, "", true, -1}, {"", nullptr, false, 1},
        // Signed characters: a high byte sorts before ASCII.
        {"\xe4", "a", true, -1},
    };
    for (const Case &c : cases) {
        int r = CompareText(c.a, c.b, c.caseSensitive);
        EXPECT_EQ((r > 0) - (r < 0), c.sign)
            << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)") << " " << c.caseSensitive;
        EXPECT_EQ(EqualText(c.a, c.b, c.caseSensitive), c.sign == 0);
    }
}

TEST(FindText, Cases)
{
    EXPECT_EQ(FindText("hello", "", true), 0);
    EXPECT_EQ(FindText("ab", "abc", true), -1);
    EXPECT_EQ(FindText("xxHeLLo", "hello", false), 2);
    EXPECT_EQ(FindText("xxHeLLo", "hello", true), -1);
    EXPECT_EQ(FindText("aaab", "ab", true), 2);
    EXPECT_EQ(FindText(nullptr, "a", true), -1);
    EXPECT_EQ(FindText("a", nullptr, true), -1);
}

TEST(BoundedCopyAndAppend, Cases)
{
    std::string long1024(1024, 'a');
    char buffer[1024];
    EXPECT_EQ(BoundedCopy(buffer, long1024.c_str(), sizeof buffer), nullptr);
    EXPECT_EQ(strlen(buffer), 1023u);
    EXPECT_EQ(BoundedCopy(buffer, long1024.c_str() + 1, sizeof buffer), buffer);
    EXPECT_EQ(strlen(buffer), 1023u);

    char small[8] = "abc";
    char *appended = BoundedAppend(small, "defghij", sizeof small);
    ASSERT_EQ(appended, small + 3);
    EXPECT_STREQ(small, "abcdefg");
    EXPECT_EQ(BoundedAppend(small, "x", sizeof small), nullptr);  // already full
    EXPECT_STREQ(small, "abcdefg");

    char one[1] = {'z'};
    EXPECT_EQ(BoundedCopy(one, "a", 1), nullptr);
    EXPECT_EQ(one[0], '\0');
    char *copy = HeapCopy("text");
    EXPECT_STREQ(copy, "text");
    free(copy);
    EXPECT_EQ(HeapCopy(nullptr), nullptr);
}

TEST(ResolvePath, FitsOrFails)
{
    char buffer[1024];
    ASSERT_TRUE(ResolvePath("/usr/../usr/", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/usr");
    // A resolved path that does not fit is a failure, never an overrun.
    char small[4];
    EXPECT_FALSE(ResolvePath("/usr", small, sizeof small));
    EXPECT_TRUE(ResolvePath("/usr", buffer, 5));
    EXPECT_FALSE(ResolvePath("/no/such/directory", buffer, sizeof buffer));
}

TEST(QkSimpleString, StorageAndGrowth)
{
    QkSimpleString empty;
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_EQ(empty.length(), 0u);
    EXPECT_STREQ(QkSimpleString(nullptr).c_str(), "");
    EXPECT_STREQ(QkSimpleString("abcdef", 3).c_str(), "abc");

    QkSimpleString s(std::string(200, 'a').c_str());
    EXPECT_EQ(s.capacity(), 255u);
    s.append(54, std::string(54, 'b').c_str());  // 254 still fits in place
    EXPECT_EQ(s.capacity(), 255u);
    s.append(1, "c");  // would fill it: grows by twice the old capacity
    EXPECT_EQ(s.capacity(), 510u + 1u);
    EXPECT_EQ(s.length(), 255u);
    EXPECT_EQ(std::string(s.c_str()), std::string(200, 'a') + std::string(54, 'b') + "c");

    // Appending or assigning a string's own text, across a growth.
    QkSimpleString self(std::string(200, 'x').c_str());
    self.append(static_cast<int>(self.length()), self.c_str());
    EXPECT_EQ(std::string(self.c_str()), std::string(400, 'x'));
    self.assign(3, self.c_str() + 1);
    EXPECT_STREQ(self.c_str(), "xxx");

    QkSimpleString copy(self);
    copy = "other";
    EXPECT_STREQ(self.c_str(), "xxx");
    copy = copy;
    EXPECT_STREQ(copy.c_str(), "other");
    copy = self;
    EXPECT_STREQ(copy.c_str(), "xxx");

    // A reserved string is empty and consistent, whatever n.
    copy.reserve(0);
    EXPECT_EQ(copy.length(), 0u);
    EXPECT_STREQ(copy.c_str(), "");
    copy.reserve(1000);
    EXPECT_EQ(copy.length(), 0u);
    EXPECT_EQ(copy.capacity(), 1000u);
}

} // namespace
