#include <gtest/gtest.h>
int main_placeholder;
TEST(Placeholder, Runs) { SUCCEED(); }
