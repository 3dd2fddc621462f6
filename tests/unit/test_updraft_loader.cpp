// The update-library binding: reference counting, the "///LOADER" lock,
// incomplete or missing libraries, the second open attempt, and the
// wrappers' fallbacks. The program counts (and can fail) the opens of the
// library by standing in front of dlopen and dlclose.
#include "common/paths.h"
#include "platform/libqkupdraft/qkupdraft_records.h"
#include "update/namedlock.h"
#include "update/updraft_loader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Every dlopen of the update library is recorded here by path, including the attempts forced to
// fail, so tests can count attempts and compare the exact file names.
std::vector<std::string> s_libraryOpens;  // every attempt, by path
// While this is positive, each intercepted open of the update library decrements it and returns
// nullptr without reaching the real dlopen.
int s_failOpens = 0;                      // attempts still to fail
// Holds only the handles the real dlopen returned for the update library, so dlclose counts closes
// of those alone.
std::set<void *> s_handles;
int s_libraryCloses = 0;

// The match is a substring test, so a path in any directory that contains QKU_LIBRARY_NAME counts,
// and a null name never does.
bool isUpdateLibrary(const char *file)
{
    return file && strstr(file, QKU_LIBRARY_NAME);
}

} // namespace

// Calls resolved to this definition reach it instead of the C library's; the real dlopen is
// fetched once through RTLD_NEXT, and every other file is passed straight through.
extern "C" void *dlopen(const char *file, int mode) __THROW
{
    static auto real = reinterpret_cast<void *(*)(const char *, int)>(dlsym(RTLD_NEXT, "dlopen"));
    if (!isUpdateLibrary(file))
        return real(file, mode);
    // The path is recorded before the failure check, so forced failures show up in the count too.
    s_libraryOpens.push_back(file);
    if (s_failOpens > 0) {
        s_failOpens--;
        return nullptr;
    }
    void *handle = real(file, mode);
    if (handle)
        s_handles.insert(handle);
    return handle;
}

extern "C" int dlclose(void *handle) __THROW
{
    static auto real = reinterpret_cast<int (*)(void *)>(dlsym(RTLD_NEXT, "dlclose"));
    // erase returns nonzero only for a recorded handle, so closes of other libraries and a
    // repeated close of the same handle are forwarded without being counted.
    if (s_handles.erase(handle))
        s_libraryCloses++;
    return real(handle);
}

namespace {

// SetUp creates this directory and makes it the working directory; it never holds the library, so
// a load that falls back to the working directory finds nothing.
const std::string EMPTY_DIR = "/run/vnlx-test-updraft/empty";

// The stub library writes one line per call it receives to this file; a missing file gives an
// empty vector.
std::vector<std::string> calls()
{
    std::vector<std::string> lines;
    std::ifstream in(QKUPDRAFT_CALLS_FILE);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Only an exact, whole-line match counts.
bool called(const std::string &line)
{
    for (const std::string &l : calls())
        if (l == line)
            return true;
    return false;
}

class Loader : public ::testing::Test {
protected:
    // The calls file and counters are reset so each test sees only its own activity; the binding
    // table is global, so a test that left it loaded stops the next one here.
    void SetUp() override
    {
        std::filesystem::create_directories(EMPTY_DIR);
        std::filesystem::remove(QKUPDRAFT_CALLS_FILE);
        s_libraryOpens.clear();
        s_libraryCloses = 0;
        s_failOpens = 0;
        ASSERT_EQ(chdir(EMPTY_DIR.c_str()), 0);
        ASSERT_EQ(g_updateLibraryTable.handle, nullptr);
        ASSERT_EQ(g_updateLibraryTable.refCount, 0);
    }
    // Each test must unload exactly as many times as it loaded.
    void TearDown() override
    {
        EXPECT_EQ(g_updateLibraryTable.handle, nullptr);
        EXPECT_EQ(g_updateLibraryTable.refCount, 0);
    }
};

TEST_F(Loader, MissingLibraryFailsCleanlyAndWrappersFallBack)
{
    // A directory that does not exist fails before any open is attempted.
    EXPECT_EQ(LoadUpdateLibrary("/no/such/directory"), 0);
    EXPECT_TRUE(s_libraryOpens.empty());
    // An existing directory without the library gets the first attempt and the retry, both on the
    // same joined path.
    EXPECT_EQ(LoadUpdateLibrary(EMPTY_DIR.c_str()), 0);
    // The second attempt names the same file.
    EXPECT_EQ(s_libraryOpens, std::vector<std::string>(2, EMPTY_DIR + "/" QKU_LIBRARY_NAME));
    EXPECT_EQ(g_updateLibraryTable.pQkuUpdateEx, nullptr);

    // The working directory holds no library either: every wrapper gives
    // its fallback without calling anything.
    struct Case {
        const char *name;
        std::function<int32_t()> call;
        int32_t fallback;
    } cases[] = {
        {"QkuUpdateEx", [] { return QkuUpdateEx(nullptr, 4, nullptr, 0, nullptr, 0, 0); }, 53},
        {"QkuUpdate", [] { return QkuUpdate(1, 2, 3, 4, 5, 6, 7); }, 53},
        {"QkuRollbackEx", [] { return QkuRollbackEx(1, 2, 3, 4, 5, 6); }, 53},
        {"QkuClearCache", [] { return QkuClearCache(); }, 53},
        {"QkuReloadSetting", [] { return QkuReloadSetting(); }, 53},
        {"QkuGetIncrementalInfo", [] { return QkuGetIncrementalInfo(1, 2, 3, 4, 5, 6, 7, 8); }, 53},
        {"QkuGetConfig", [] { return QkuGetConfig(1); }, 0},
        {"QkuSetConfig", [] { return QkuSetConfig(1); }, 0},
        {"QkuMakeVersion", [] { return QkuMakeVersion(1); }, 0},
        {"CreateServerIni", [] { return CreateServerIni(1, 2, 3); }, 0},
        {"QkuClearCacheEx", [] { return QkuClearCacheEx(1); }, 0},
        {"QkuSetProperty", [] { return QkuSetProperty("a", "b"); }, 0},
        {"QkuCreateContext", [] { return QkuCreateContext(0); }, 0},
        {"QkuSetPropertyEx", [] { return QkuSetPropertyEx(1, 2, 3); }, 0},
        {"QkuGetPropertyEx", [] { return QkuGetPropertyEx(1, 2, 3, 4); }, 0},
    };
    // Each wrapper is expected to return its own fallback: 53 for the first six, 0 for the rest.
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.fallback) << c.name;
    EXPECT_STREQ(QkuGetVersion(), "0");
    EXPECT_EQ(QkuGetErrorString(1, 2, 3), nullptr);
    QkuVersionRecord record = QkuMakeVersionBuild("9.500-1001");
    EXPECT_EQ(record.number | record.build | record.reserved, 0u);
    record = QkuMakeMirexPtnVersion(455700);
    EXPECT_EQ(record.number | record.build | record.reserved, 0u);
    // "untouched" plus its NUL fills all 10 bytes, so any write by the wrapper would show.
    char text[10] = "untouched";
    QkuMakeVersionBuildString({0x95000, 1001, 0}, text, sizeof text);
    EXPECT_STREQ(text, "untouched");
    UQLastError error = {};
    error.brief = 77;
    QkuGetLastError(&error, 1);
    EXPECT_EQ(error.brief, 77);
    // A static rather than captured counter keeps the lambda captureless, so it converts to the
    // plain function pointer QkuGetServer takes.
    static int serverCalls = 0;
    QkuGetServer([](const char *, void *) -> int32_t { return ++serverCalls, 1; }, nullptr);
    EXPECT_EQ(serverCalls, 0);
    QkuReleaseContext(1);
    // No calls file at all proves no wrapper reached the library.
    EXPECT_FALSE(std::filesystem::exists(QKUPDRAFT_CALLS_FILE));
}

TEST_F(Loader, IncompleteLibraries)
{
    // Lacking QkuUnpublished: not bound, and closed again at once.
    EXPECT_EQ(LoadUpdateLibrary(VNLX_QKU_WITHOUT_UNPUBLISHED_DIR), 0);
    // One open followed by one close: the library was loaded, found lacking, and released.
    EXPECT_EQ(s_libraryOpens.size(), 1u);
    EXPECT_EQ(s_libraryCloses, 1);
    EXPECT_EQ(g_updateLibraryTable.pQkuGetVersion, nullptr);
    EXPECT_STREQ(QkuGetVersion(), "0");
    EXPECT_FALSE(called("QkuSetProperty name=" QKU_PROPERTY_LOADER_PATH
                        " value=" VNLX_QKU_WITHOUT_UNPUBLISHED_DIR));

    // Lacking only QkuClearCacheEx: bound; that one wrapper gives 0 without
    // a call.
    ASSERT_EQ(LoadUpdateLibrary(VNLX_QKU_WITHOUT_CLEARCACHEEX_DIR), 1);
    EXPECT_EQ(g_updateLibraryTable.pQkuClearCacheEx, nullptr);
    EXPECT_STREQ(QkuGetVersion(), QKUPDRAFT_VERSION);
    EXPECT_EQ(QkuClearCacheEx(0), 0);
    // 12 is the stub's own answer, and the calls file shows the call arrived.
    EXPECT_EQ(QkuClearCache(), 12);  // present: the library answers
    EXPECT_TRUE(called("QkuClearCache unsupported"));
    EXPECT_FALSE(called("QkuClearCacheEx unsupported"));
    UnloadUpdateLibrary();
    EXPECT_EQ(s_libraryCloses, 2);
}

TEST_F(Loader, ReferencesCountAndTheLastOneCloses)
{
    ASSERT_EQ(LoadUpdateLibrary(VNLX_ROOT_DIR), 1);
    EXPECT_TRUE(called("QkuSetProperty name=" QKU_PROPERTY_LOADER_PATH " value=" VNLX_ROOT_DIR));
    ASSERT_EQ(LoadUpdateLibrary(VNLX_ROOT_DIR), 1);
    EXPECT_EQ(g_updateLibraryTable.refCount, 2);
    // The second load only raises the count to 2; no new open happens.
    EXPECT_EQ(s_libraryOpens.size(), 1u);

    // A loading wrapper, called while references are held, only counts:
    // the working directory (no library there) does not matter.
    QkuVersionRecord record = QkuMakeVersionBuild("9.500-1001");
    EXPECT_EQ(record.number, 0x95000u);
    EXPECT_EQ(record.build, 1001u);
    EXPECT_EQ(g_updateLibraryTable.refCount, 2);
    EXPECT_EQ(s_libraryOpens.size(), 1u);
    EXPECT_EQ(s_libraryCloses, 0);

    // The first unload leaves one reference, so the library stays bound and answers with its
    // version.
    UnloadUpdateLibrary();
    EXPECT_EQ(s_libraryCloses, 0);
    EXPECT_STREQ(QkuGetVersion(), QKUPDRAFT_VERSION);
    UnloadUpdateLibrary();
    EXPECT_EQ(s_libraryCloses, 1);
    EXPECT_STREQ(QkuGetVersion(), "0");
    // An unload without a reference changes nothing.
    UnloadUpdateLibrary();
    EXPECT_EQ(g_updateLibraryTable.refCount, 0);
}

TEST_F(Loader, NoDirectoryMeansTheWorkingDirectory)
{
    ASSERT_EQ(chdir(VNLX_ROOT_DIR), 0);
    // A null pointer and an empty string both mean the working directory; the calls file is
    // removed each round so called checks only this round.
    for (const char *directory : {static_cast<const char *>(nullptr), ""}) {
        std::filesystem::remove(QKUPDRAFT_CALLS_FILE);
        ASSERT_EQ(LoadUpdateLibrary(directory), 1);
        EXPECT_EQ(s_libraryOpens.back(), VNLX_ROOT_DIR "/" QKU_LIBRARY_NAME);
        EXPECT_TRUE(called("QkuSetProperty name=" QKU_PROPERTY_LOADER_PATH " value=" VNLX_ROOT_DIR));
        UnloadUpdateLibrary();
    }
}

TEST_F(Loader, SecondOpenAttemptAfterAFailedOne)
{
    // The first open fails; the retry adds a backslash to the directory, which JoinPath turns back
    // into the same file name.
    s_failOpens = 1;
    ASSERT_EQ(LoadUpdateLibrary(VNLX_ROOT_DIR), 1);
    EXPECT_EQ(s_libraryOpens, std::vector<std::string>(2, VNLX_ROOT_DIR "/" QKU_LIBRARY_NAME));
    // The library is told the directory as the retry left it: with the
    // backslash (recorded as \x5c).
    EXPECT_TRUE(called("QkuSetProperty name=" QKU_PROPERTY_LOADER_PATH " value=" VNLX_ROOT_DIR
                       "\\x5c"));
    UnloadUpdateLibrary();

    // With both attempts failing, the load returns 0 after two more opens, four in total.
    s_failOpens = 2;
    EXPECT_EQ(LoadUpdateLibrary(VNLX_ROOT_DIR), 0);
    EXPECT_EQ(s_libraryOpens.size(), 4u);
}

TEST_F(Loader, BindingWaitsForTheLoaderLock)
{
    // Holding the "///LOADER" lock here keeps the loader thread from binding until it is released.
    auto held = std::make_unique<NamedLock>(2, "///LOADER", true);
    ASSERT_TRUE(held->IsHeld());
    std::atomic<int> result{-1};
    std::thread loader([&] { result = LoadUpdateLibrary(VNLX_ROOT_DIR); });
    // After 200 ms the thread is still waiting: result keeps -1 and no open has been tried.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(s_libraryOpens.empty());
    // Releasing the lock lets the waiting load go on and return 1.
    held.reset();
    loader.join();
    EXPECT_EQ(result, 1);
    UnloadUpdateLibrary();
}

} // namespace
