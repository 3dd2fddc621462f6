// The installed stand-in update library, bound as the product binds it:
// updates from a local source, progress, completion marker, result codes,
// forced results and the other servers.
#include "common/paths.h"
#include "platform/libqkupdraft/qkupdraft_records.h"
#include "update/updraft_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Every file these tests write lives under BASE, which SetUp removes, so each test starts from
// nothing.
const std::string BASE = "/run/vnlx-test-qkupdraft";
const std::string SOURCE = BASE + "/au";
const std::string DEST = BASE + "/dest";

// This holds every (status, detail) pair reported through onProgress. Request::run clears it, so
// it covers one run only.
std::vector<std::pair<uint32_t, uint32_t>> s_progress;
int32_t s_callbackValue = -1;

// Each report is appended, and the last callbackValue is kept so tests can compare it with the 7
// that run passes.
int32_t onProgress(uint32_t status, uint32_t detail, int32_t callbackValue)
{
    s_progress.emplace_back(status, detail);
    s_callbackValue = callbackValue;
    return 1;
}

// A missing file gives an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::string &path, const std::string &text)
{
    // Parent directories are created first, so fixtures can go into directories that do not exist
    // yet.
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The request the update run builds: virus pattern, engine, product,
// spyware pattern, all pointing at one destination.
struct Request {
    UQComponentInfo entries[UQ_REQUEST_ENTRIES] = {};
    UQDstInfo destination = {};
    UQSrcInfo source = {};
    std::string sourceUrl, destinationDir;

    // The strings are members, so the char pointers placed in source and destination stay valid
    // while the Request lives. const_cast is needed because the structures take char pointers.
    Request(const std::string &url, const std::string &dir) : sourceUrl(url), destinationDir(dir)
    {
        source.source = const_cast<char *>(sourceUrl.c_str());
        destination.destination = const_cast<char *>(destinationDir.c_str());
        // These arrays hold four values in request order, so UQ_REQUEST_ENTRIES must not exceed
        // four.
        const int32_t kinds[] = {UQ_KIND_PATTERN, UQ_KIND_ENGINE, UQ_KIND_PRODUCT, UQ_KIND_PATTERN};
        const int32_t types[] = {4, 0x20000, 135, 0x20000400};
        for (int i = 0; i < UQ_REQUEST_ENTRIES; i++) {
            entries[i].kind = kinds[i];
            entries[i].type = types[i];
            entries[i].dstInfo = &destination;
        }
        // The current versions are set against SetUp's manifest. The virus pattern 455700 is below
        // 455800 and the engine 9.500-1001 is below 9.600-1002, so both are copied. The spyware
        // pattern equals the manifest's 123500, so it is not newer. The product is marked skip, so
        // it is left alone even though 2 is above 1.
        entries[UQ_ENTRY_VIRUS_PATTERN].currentVersion = {455700, 0, 0};
        entries[UQ_ENTRY_ENGINE].currentVersion = QkuMakeVersionBuild("9.500-1001");
        entries[UQ_ENTRY_PRODUCT].currentVersion = {1, 0, 0};
        entries[UQ_ENTRY_PRODUCT].state = UQ_STATE_SKIP;
        entries[UQ_ENTRY_SPYWARE_PATTERN].currentVersion = {123500, 0, 0};
    }

    // Each call clears the progress record and then passes QKU_OPTION_NO_WAITING_RESULT, callback
    // value 7 and the given context. It returns the library's result code.
    int32_t run(QkuContext context = 1)
    {
        s_progress.clear();
        return QkuUpdateEx(entries, UQ_REQUEST_ENTRIES, &source, QKU_OPTION_NO_WAITING_RESULT,
                           onProgress, 7, context);
    }
};

// Two records match only when all three fields match.
bool sameRecord(const QkuVersionRecord &a, const QkuVersionRecord &b)
{
    return a.number == b.number && a.build == b.build && a.reserved == b.reserved;
}

// Each test starts without the records directory or the completion marker and gets a fresh source
// tree. The library is loaded anew in SetUp and unloaded in TearDown.
class StandIn : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(BASE);
        fs::remove_all(QKUPDRAFT_RECORDS_DIR);
        fs::remove(VNLX_UQ_CHECKFINISH);
        writeFile(SOURCE + "/" QKUPDRAFT_MANIFEST,
                  "# test source\n"
                  "pattern 4 455800 virptn.455800\n"
                  "\n"
                  "engine 0x20000 9.600-1002 libmirex.so libmirex.ver\n"
                  "pattern 0x20000400 123500 ssaptn.123500\n"
                  "product 135 2 patch.bin\n");
        writeFile(SOURCE + "/virptn.455800", "455800 2024-02-03\n");
        // The literal is split so that the hex escape \x7f does not swallow the E that follows.
        // The length 10 is needed because of the embedded NUL: without it, the string would end at
        // that NUL.
        writeFile(SOURCE + "/libmirex.so", std::string("\x7f" "ELF\0engine", 10));
        writeFile(SOURCE + "/libmirex.ver", "9.600.0.1002\n");
        writeFile(SOURCE + "/ssaptn.123500", "123500 2024-01-01\n");
        writeFile(SOURCE + "/patch.bin", "patch");
        ASSERT_EQ(LoadUpdateLibrary(VNLX_ROOT_DIR), 1);
    }
    void TearDown() override { UnloadUpdateLibrary(); }
};

TEST_F(StandIn, CopiesNewerComponentsAndReportsProgress)
{
    Request request("file://" + SOURCE, DEST);
    ASSERT_EQ(request.run(), QKU_RESULT_SUCCESS);

    EXPECT_EQ(readFile(DEST + "/virptn.455800"), "455800 2024-02-03\n");
    EXPECT_EQ(readFile(DEST + "/libmirex.so"), std::string("\x7f" "ELF\0engine", 10));
    EXPECT_EQ(readFile(DEST + "/libmirex.ver"), "9.600.0.1002\n");
    EXPECT_FALSE(fs::exists(DEST + "/ssaptn.123500"));  // not newer
    EXPECT_FALSE(fs::exists(DEST + "/patch.bin"));      // skipped
    // After install, a copy of the pattern also remains in the temp directory.
    EXPECT_TRUE(fs::exists(VNLX_UQ_TEMP_DIR "/virptn.455800"));

    const UQComponentInfo *e = request.entries;
    EXPECT_EQ(e[UQ_ENTRY_VIRUS_PATTERN].newVersion.number, 455800u);
    // The manifest's 9.600-1002 and the dotted form 9.600.1002 build the same record.
    EXPECT_TRUE(sameRecord(e[UQ_ENTRY_ENGINE].newVersion, QkuMakeVersionBuild("9.600.1002")));
    EXPECT_TRUE(sameRecord(e[UQ_ENTRY_SPYWARE_PATTERN].newVersion,
                           e[UQ_ENTRY_SPYWARE_PATTERN].currentVersion));
    EXPECT_EQ(e[UQ_ENTRY_PRODUCT].newVersion.number, 0u);
    char text[10] = "";
    // The engine's string is eight characters plus the terminator, which fits in the ten-byte
    // buffer.
    QkuMakeVersionBuildString(e[UQ_ENTRY_ENGINE].newVersion, text, sizeof text);
    EXPECT_STREQ(text, "9.6.1002");

    // COMPONENT is reported once per installed component, with detail 0 and then 1, for the two
    // components copied.
    const std::vector<std::pair<uint32_t, uint32_t>> progress = {
        {QKU_PROGRESS_START, 0},     {QKU_PROGRESS_SOURCE_READ, 0}, {QKU_PROGRESS_COMPARED, 0},
        {QKU_PROGRESS_DOWNLOAD, 0},  {QKU_PROGRESS_DOWNLOADED, 0},  {QKU_PROGRESS_VERIFIED, 0},
        {QKU_PROGRESS_INSTALL, 0},   {QKU_PROGRESS_COMPONENT, 0},   {QKU_PROGRESS_COMPONENT, 1},
        {QKU_PROGRESS_INSTALLED, 0}, {QKU_PROGRESS_FINISHED, 0}};
    EXPECT_EQ(s_progress, progress);
    EXPECT_EQ(s_callbackValue, 7);
    EXPECT_EQ(readFile(VNLX_UQ_CHECKFINISH), "success\n");
    UQLastError error = {};
    QkuGetLastError(&error, 1);
    EXPECT_EQ(error.brief, 0);
    EXPECT_STREQ(error.message, "update completed");

    std::string calls = readFile(QKUPDRAFT_CALLS_FILE);
    EXPECT_NE(calls.find("QkuUpdateEx count=4 option=0x10 callbackValue=7 context=1 source=file://" +
                         SOURCE + " "),
              std::string::npos)
        << calls;
    // Entry index 1 is the engine. Its current record from 9.500-1001 is logged as number 0x95000,
    // build 1001 and reserved 0.
    EXPECT_NE(calls.find("QkuUpdateEx.entry index=1 kind=2 type=0x20000 state=0 current=" +
                         std::to_string(0x95000) + ":1001:0"),
              std::string::npos)
        << calls;

    // Everything current now: nothing more to do, nothing touched.
    for (UQComponentInfo &entry : request.entries)
        entry.currentVersion = entry.newVersion;
    // The copied pattern is removed, so if it exists afterwards, the second run must have copied
    // it again.
    fs::remove(DEST + "/virptn.455800");
    EXPECT_EQ(request.run(), QKU_RESULT_NOTHING_TO_UPDATE);
    EXPECT_FALSE(fs::exists(DEST + "/virptn.455800"));
    // With nothing newer, the marker reads current instead of success.
    EXPECT_EQ(readFile(VNLX_UQ_CHECKFINISH), "current\n");
}

TEST_F(StandIn, FailuresGiveTheirCodes)
{
    // Each directory sets up one failure: noini has a file but no manifest, escape names a path
    // outside the source, badtype has a type that is not a number, and nofile lists a file that is
    // absent. notadir is a plain file used as the destination.
    writeFile(BASE + "/noini/virptn.1", "x");
    writeFile(BASE + "/escape/" QKUPDRAFT_MANIFEST, "pattern 4 455800 ../../etc/passwd\n");
    writeFile(BASE + "/badtype/" QKUPDRAFT_MANIFEST, "engine x 9.6 libmirex.so\n");
    writeFile(BASE + "/nofile/" QKUPDRAFT_MANIFEST, "pattern 4 455800 virptn.455800\n");
    writeFile(BASE + "/notadir", "a file");
    struct Case {
        std::string source;
        std::string destination;
        int32_t result;
    } cases[] = {
        {"", DEST, QKU_RESULT_NO_SOURCE},
        {"http://update.example.com/au", DEST, QKU_RESULT_CONNECT_FAILED},
        {"HTTPS://update.example.com/au", DEST, QKU_RESULT_CONNECT_FAILED},
        {"ftp://update.example.com/au", DEST, QKU_RESULT_BAD_URL},
        {"file://otherhost" + SOURCE, DEST, QKU_RESULT_BAD_URL},
        {"relative/au", DEST, QKU_RESULT_BAD_URL},
        {"file://" + BASE + "/none", DEST, QKU_RESULT_SOURCE_NOT_FOUND},
        {BASE + "/noini", DEST, QKU_RESULT_SERVER_INI_NOT_FOUND},
        {BASE + "/escape", DEST, QKU_RESULT_BAD_SERVER_INI},
        {BASE + "/badtype", DEST, QKU_RESULT_BAD_SERVER_INI},
        {BASE + "/nofile", DEST, QKU_RESULT_FILE_ACCESS},
        {SOURCE, BASE + "/notadir", QKU_RESULT_DESTINATION_WRITE},
        // The files of a localhost URL do go in.
        {"file://localhost" + SOURCE, DEST, QKU_RESULT_SUCCESS},
    };
    for (const Case &c : cases) {
        Request request(c.source, c.destination);
        EXPECT_EQ(request.run(), c.result) << c.source;
        // This is an ASSERT because back() on an empty vector would be undefined.
        ASSERT_FALSE(s_progress.empty());
        // A nonzero result must end with FAILED and a zero result with FINISHED. For example, the
        // empty source ends with FAILED and the marker "failure " followed by its code.
        EXPECT_EQ(s_progress.back().first,
                  c.result ? QKU_PROGRESS_FAILED : QKU_PROGRESS_FINISHED) << c.source;
        EXPECT_EQ(readFile(VNLX_UQ_CHECKFINISH),
                  c.result ? "failure " + std::to_string(c.result) + "\n" : "success\n")
            << c.source;
        UQLastError error = {};
        QkuGetLastError(&error, 1);
        EXPECT_EQ(error.brief, c.result) << c.source;
    }
    // The escape case left no temp file next to a path outside the source.
    EXPECT_FALSE(fs::exists("/etc/passwd.qkutmp"));
    EXPECT_EQ(readFile(BASE + "/notadir"), "a file");
}

TEST_F(StandIn, ForcedResultsThenNormalWork)
{
    // Each run takes the first line: 49 forces that result and copies nothing, while "-" lets the
    // run work normally. The file is empty once both lines are used.
    writeFile(QKUPDRAFT_RESULTS_FILE, "49\n-\n");
    Request request(SOURCE, DEST);
    EXPECT_EQ(request.run(), QKU_RESULT_SELF_UPDATED);
    EXPECT_FALSE(fs::exists(DEST + "/virptn.455800"));
    EXPECT_EQ(readFile(VNLX_UQ_CHECKFINISH), "failure 49\n");
    EXPECT_EQ(request.run(), QKU_RESULT_SUCCESS);
    EXPECT_TRUE(fs::exists(DEST + "/virptn.455800"));
    EXPECT_EQ(readFile(QKUPDRAFT_RESULTS_FILE), "");

    // No marker while told so.
    for (UQComponentInfo &entry : request.entries)
        entry.currentVersion = entry.newVersion;
    // While this file exists, a completed run writes no marker.
    writeFile(QKUPDRAFT_NOMARKER_FILE, "");
    fs::remove(VNLX_UQ_CHECKFINISH);
    EXPECT_EQ(request.run(), QKU_RESULT_NOTHING_TO_UPDATE);
    EXPECT_FALSE(fs::exists(VNLX_UQ_CHECKFINISH));
}

TEST_F(StandIn, OtherServersUntilOneSucceeds)
{
    writeFile(QKUPDRAFT_SERVERS_FILE, "file:///a\n\nfile:///b\nfile:///c\n");
    // These are static because the lambda cannot capture and still convert to a plain function
    // pointer.
    static std::vector<std::string> seen;
    static void *seenContext = nullptr;
    int context = 0;
    QkuGetServer(
        [](const char *url, void *ctx) -> int32_t {
            seen.push_back(url);
            seenContext = ctx;
            return seen.size() < 2 ? 1 : 0;
        },
        &context);
    EXPECT_EQ(seen, (std::vector<std::string>{"file:///a", "file:///b"}));
    // The context pointer reaches the callback unchanged.
    EXPECT_EQ(seenContext, &context);
}

} // namespace
