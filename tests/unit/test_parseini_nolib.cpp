// The configuration library binding in a program that cannot find the
// library by name: it is neither linked against it nor has it on its library
// path (the logger's own file functions are compiled in). Binding fails
// cleanly, then fails at a missing entry point, then succeeds once a whole
// library is there; all in this one process, because the binding's state
// lives for the process.
#include "common/parseini.h"
#include "parseini_support.h"
#include "support/test_logger.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

namespace {

// Every operation of an unbound object fails without reaching the library.
void expectUnbound(CParseIni &ini)
{
    EXPECT_EQ(ini.IU_OpenFile("/dev/null", 0), -1);
    EXPECT_EQ(ini.IU_ReadFile(), -1);
    EXPECT_EQ(ini.IU_WriteFile(), -1);
    EXPECT_EQ(take(ini.IU_GetStr("SCAN", "K")), std::nullopt);
    EXPECT_EQ(ini.IU_WriteStr("SCAN", "K", "v"), -1);
    EXPECT_EQ(ini.IU_CloseFile(), 0);
}

TEST(UnfoundLibrary, MissingLibraryThenEntryPointFailCleanly)
{
    ASSERT_EQ(dlopen("libvnlxcxml.so", RTLD_LAZY | RTLD_NOLOAD), nullptr);
    CParseIni ini;

    SyslogCapture::clear();
    EXPECT_EQ(ini.IU_Init(), -1);
    std::vector<std::string> errors = loggedLines(LOG_ERR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("dlopen(): libvnlxcxml.so: ", 0), 0u) << errors[0];
    expectUnbound(ini);

    // A library of that name without readXMLFile.
    void *partial = dlopen(VNLX_PARTIAL_LIBRARY, RTLD_NOW);
    ASSERT_NE(partial, nullptr) << dlerror();
    SyslogCapture::clear();
    EXPECT_EQ(ini.IU_Init(), -1);
    errors = loggedLines(LOG_ERR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("dlsym(): ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("readXMLFile"), std::string::npos) << errors[0];
    expectUnbound(ini);
    dlclose(partial);

    // The whole library: the next IU_Init lets the failed handle go and
    // binds.
    ASSERT_NE(dlopen(VNLX_WHOLE_LIBRARY, RTLD_NOW), nullptr) << dlerror();
    SyslogCapture::clear();
    EXPECT_EQ(ini.IU_Init(), 0);
    EXPECT_EQ(loggedLines(), (std::vector<std::string>{"CParseIni::IU_Init: Enter",
                                                       "CParseIni::IU_Init: dlclose(m_handle)"}));
    char file[] = "/tmp/parseini_nolib.XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(ini.IU_OpenFile(file, 0), 0);
    EXPECT_EQ(ini.IU_CloseFile(), 0);
    unlink(file);
}

} // namespace
