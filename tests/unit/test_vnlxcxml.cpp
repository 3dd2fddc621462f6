// The XML configuration library stand-in: its file entry points really read
// and write the file, and its trace shows the arguments it was called with.
#include "platform/libvnlxcxml/vnlxcxml.h"
#include "platform/libxmlface/xmlface.h"
#include "support/store_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Every test starts from this file; comparing the file with it byte for byte shows that a call
// left the file alone.
const char kConfig[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<Document>\n"
    "  <Group Type=\"SCAN\">\n"
    "    <P Name=\"ThreadNumber\" Value=\"4\"/>\n"
    "  </Group>\n"
    "</Document>\n";

// A file that cannot be opened reads as "".
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &text)
{
    // The file is truncated first, so a shorter text fully replaces a longer one.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Entries come in readdir order, so comparing against a list only holds when one entry is
// expected. A directory that cannot be opened gives an empty list.
std::vector<std::string> dirEntries(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    // The loop stops both when opendir failed (d is null) and at the end of the listing.
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::string name = e->d_name;
        if (name != "." && name != "..")
            out.push_back(name);
    }
    if (d)
        closedir(d);
    return out;
}

class VnlxcxmlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
        char tmpl[] = "/tmp/vnlxcxml.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        path = dir + "/qkvnlx.xml";
        writeFile(path, kConfig);
        // Cleared so that a trace variable left in the environment cannot make the library write
        // trace files during the test.
        unsetenv("VNLX_CXML_TRACE");
    }
    void TearDown() override
    {
        unsetenv("VNLX_CXML_TRACE");
        // rmdir fails on a non-empty directory, so leftover files such as the trace file are
        // removed first; only one level is cleaned.
        for (const std::string &e : dirEntries(dir))
            unlink((dir + "/" + e).c_str());
        rmdir(dir.c_str());
    }

    // Opens, reads and closes; the document or null.
    std::unique_ptr<CXMLObject> load(int32_t write = 0, int32_t flags = 0)
    {
        // Across these tests, a handle of 0 means the open failed.
        int32_t h = openXMLFile(path.c_str(), write, 1, flags);
        if (h == 0)
            return nullptr;
        CXMLObject *doc = nullptr;
        int32_t r = readXMLFile(h, &doc);
        // The handle is closed whatever the read returned; the document returned to the caller
        // outlives it.
        closeXMLFile(h);
        return std::unique_ptr<CXMLObject>(r == 0 ? doc : nullptr);
    }

    std::string dir, path;
};

TEST_F(VnlxcxmlTest, OpeningNeverTruncatesAndReadsTheWholeFile)
{
    // Each mode is checked separately; write mode uses flags 0x1002, as in the other write tests.
    for (int32_t write : {0, 1}) {
        SCOPED_TRACE(write);
        int32_t h = openXMLFile(path.c_str(), write, 1, write ? 0x1002 : 0);
        ASSERT_NE(h, 0);
        // Checked after the open and before the read: opening, even for writing, must leave the
        // contents as they were.
        EXPECT_EQ(readFile(path), kConfig);
        CXMLObject *doc = nullptr;
        ASSERT_EQ(readXMLFile(h, &doc), 0);
        ASSERT_NE(doc, nullptr);
        // The group and key are lowercase here while the file has "SCAN" and "ThreadNumber", so
        // the lookup is expected to ignore case.
        EXPECT_EQ(storeValue(doc, "scan", "threadnumber"), "4");
        delete doc;
        closeXMLFile(h);
    }
}

TEST_F(VnlxcxmlTest, MissingFileGivesNoHandleInEitherMode)
{
    const std::string missing = dir + "/missing.xml";
    // Read mode, then write mode with two flag values, and then a directory: none of them may
    // yield a handle.
    EXPECT_EQ(openXMLFile(missing.c_str(), 0, 1, 0), 0);
    EXPECT_EQ(openXMLFile(missing.c_str(), 1, 1, 0x1002), 0);
    EXPECT_EQ(openXMLFile(missing.c_str(), 1, 1, 2), 0);
    EXPECT_EQ(openXMLFile(dir.c_str(), 0, 1, 0), 0) << "a directory is no configuration file";
    EXPECT_NE(access(missing.c_str(), F_OK), 0) << "opening must not create the file";
}

TEST_F(VnlxcxmlTest, HandlesAreSmallDistinctAndDieOnClose)
{
    int32_t a = openXMLFile(path.c_str(), 0, 1, 0);
    int32_t b = openXMLFile(path.c_str(), 1, 1, 0x1002);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    EXPECT_NE(a, b);
    // Any value from 1 to 99 passes as a small handle.
    EXPECT_LT(a, 100);
    EXPECT_LT(b, 100);
    closeXMLFile(a);
    CXMLObject *doc = nullptr;
    // Once a handle is closed it is as invalid as 0 or -1, and a failed read leaves doc null.
    EXPECT_NE(readXMLFile(a, &doc), 0);
    EXPECT_EQ(doc, nullptr);
    EXPECT_NE(readXMLFile(0, &doc), 0);
    EXPECT_NE(readXMLFile(-1, &doc), 0);
    closeXMLFile(b);
    closeXMLFile(b);  // closing twice is harmless
}

TEST_F(VnlxcxmlTest, ParseErrorFailsTheRead)
{
    // The Group element is never closed, so opening succeeds but parsing must fail.
    writeFile(path, "<?xml version=\"1.0\"?>\n<Document><Group Type=\"SCAN\"></Document>\n");
    int32_t h = openXMLFile(path.c_str(), 0, 1, 0);
    ASSERT_NE(h, 0);
    CXMLObject *doc = nullptr;
    EXPECT_NE(readXMLFile(h, &doc), 0);
    EXPECT_EQ(doc, nullptr);
    closeXMLFile(h);
}

TEST_F(VnlxcxmlTest, WriteReplacesTheFileKeepingModeAndOwner)
{
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // Changing the owner usually needs root; the result is kept so the owner check and the skip
    // depend on it.
    const bool chowned = chown(path.c_str(), 4321, 8765) == 0;

    int32_t h = openXMLFile(path.c_str(), 1, 1, 0x1002);
    ASSERT_NE(h, 0);
    CXMLObject *raw = nullptr;
    ASSERT_EQ(readXMLFile(h, &raw), 0);
    std::unique_ptr<CXMLObject> doc(raw);
    ASSERT_EQ(putValue(doc.get(), "SCAN", "ThreadNumber", "8"), 0);
    // This value mixes non-ASCII bytes with &, < and >, so the round trip checks both encoding and
    // escaping.
    ASSERT_EQ(putValue(doc.get(), "SCAN", "Greeting", "Gr\xC3\xBC\xC3\x9F" "e & <tags>"), 0);
    ASSERT_EQ(writeXMLFile(h, doc.get()), 0);
    closeXMLFile(h);

    std::string text = readFile(path);
    // rfind(…, 0) == 0 is a prefix test: the written file must begin with the UTF-8 declaration.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << text;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // 07777 keeps the permission and special bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (chowned) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 8765u);
    }
    EXPECT_EQ(dirEntries(dir), std::vector<std::string>{"qkvnlx.xml"}) << "no temporary left";

    std::unique_ptr<CXMLObject> again = load();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(storeValue(again.get(), "SCAN", "ThreadNumber"), "8");
    EXPECT_EQ(storeValue(again.get(), "SCAN", "Greeting"), "Gr\xC3\xBC\xC3\x9F" "e & <tags>");
    // The skip is reported only after every other check has run, so the mode and content checks
    // still count where chown is refused.
    if (!chowned)
        GTEST_SKIP() << "cannot give the file another owner here";
}

TEST_F(VnlxcxmlTest, WriteFailsOnAReadHandle)
{
    std::unique_ptr<CXMLObject> doc = load();
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(putValue(doc.get(), "SCAN", "ThreadNumber", "8"), 0);
    // The handle is read-only. Writing through it must fail with a document and with null alike,
    // and the file must stay exactly kConfig.
    int32_t h = openXMLFile(path.c_str(), 0, 1, 0);
    ASSERT_NE(h, 0);
    EXPECT_NE(writeXMLFile(h, doc.get()), 0);
    EXPECT_NE(writeXMLFile(h, nullptr), 0);
    closeXMLFile(h);
    EXPECT_EQ(readFile(path), kConfig);
}

TEST_F(VnlxcxmlTest, TraceShowsEveryCallWithItsArguments)
{
    const std::string trace = dir + "/trace";
    // The trace file lives in the test directory, so TearDown removes it.
    setenv("VNLX_CXML_TRACE", trace.c_str(), 1);
    int32_t h = openXMLFile(path.c_str(), 1, 1, 0x1002);
    ASSERT_NE(h, 0);
    CXMLObject *raw = nullptr;
    ASSERT_EQ(readXMLFile(h, &raw), 0);
    std::unique_ptr<CXMLObject> doc(raw);
    ASSERT_EQ(writeXMLFile(h, doc.get()), 0);
    closeXMLFile(h);
    // A failed open is still traced with its arguments, but it gives no handle and so no further
    // lines.
    EXPECT_EQ(openXMLFile((dir + "/missing.xml").c_str(), 1, 1, 2), 0);
    unsetenv("VNLX_CXML_TRACE");
    // After the variable is unset, this open must add nothing to the trace.
    int32_t untraced = openXMLFile(path.c_str(), 0, 1, 0);
    EXPECT_NE(untraced, 0);
    closeXMLFile(untraced);

    const std::string hs = std::to_string(h);
    // Each line is the function name followed by its arguments, separated by single spaces, with
    // numbers in decimal: 0x1002 appears as 4098.
    EXPECT_EQ(readFile(trace), "openXMLFile " + path + " 1 1 4098\n" +
                                   "readXMLFile " + hs + "\n" +
                                   "writeXMLFile " + hs + "\n" +
                                   "closeXMLFile " + hs + "\n" +
                                   "openXMLFile " + dir + "/missing.xml 1 1 2\n");
}

} // namespace
