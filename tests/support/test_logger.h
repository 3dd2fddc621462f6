// One logger for a whole test program, made as the program's main makes it,
// then set to level 5 so that every trace line reaches the captured syslog.
// Include it once per program: it registers itself.
#ifndef VNLX_TESTS_TEST_LOGGER_H
#define VNLX_TESTS_TEST_LOGGER_H

#include "common/dbglog.h"

#include <gtest/gtest.h>
#include <syslog.h>

class LoggerEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_dbglog = new CDbgLog("vnlx_vnlxmain", 0, LOG_LOCAL3);
        g_dbglog->setDebugLevel(5);
    }
    void TearDown() override
    {
        delete g_dbglog;
        g_dbglog = nullptr;
    }
};

inline ::testing::Environment *const s_testLogger =
    ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);

#endif
