// The update run's progress file: the library's statuses as steps, and the
// file's length as the step.
#include "update/update.h"

#include "common/paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string progress()
{
    std::ifstream in(VNLX_UPDATE_PROGRESS_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(UpdateProgress, StatusesBecomeSteps)
{
    // status, step written (0: the file keeps the previous step).
    const int cases[][2] = {{1, 1}, {2, 0}, {3, 0}, {4, 2}, {5, 3},  {6, 5}, {7, 6},
                            {8, 7}, {9, 0}, {10, 0}, {11, 8}, {0, 0}, {12, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c[0]);
        WriteProgress(4);
        EXPECT_EQ(Progress_Callback(static_cast<uint32_t>(c[0]), 0, 0), 1);
        EXPECT_EQ(progress(), std::string("1234567890").substr(0, c[1] ? c[1] : 4));
    }
}

TEST(UpdateProgress, StepIsClamped)
{
    const int cases[][2] = {{-3, 1}, {0, 1}, {1, 1}, {10, 10}, {11, 10}};
    for (const auto &c : cases) {
        WriteProgress(c[0]);
        EXPECT_EQ(progress(), std::string("1234567890").substr(0, c[1])) << c[0];
    }
}

} // namespace
