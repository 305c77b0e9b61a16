#include "windows/speed_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Look {
    int in, out;
};

std::string LookName(const ::testing::TestParamInfo<Look>& info) {
    const int in = info.param.in;
    return (in < 0 ? "minus" + std::to_string(-in) : std::to_string(in)) + "_gives_" +
           std::to_string(info.param.out);
}

class SpeedToCodeCase : public ::testing::TestWithParam<Look> {};
TEST_P(SpeedToCodeCase, RoundsUpToTheTable) {
    EXPECT_EQ(SpeedToCode(GetParam().in), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(Table, SpeedToCodeCase,
                         ::testing::Values(Look{0, 110}, Look{110, 110}, Look{111, 300},
                                           Look{20000, 38400}, Look{115200, 115200},
                                           Look{115201, 128000}, Look{128000, 128000},
                                           Look{128001, 256000}, Look{999999, 256000},
                                           Look{-5, 110}),
                         LookName);

class CodeToSpeedCase : public ::testing::TestWithParam<Look> {};
TEST_P(CodeToSpeedCase, FindsTheRowOrFallsBack) {
    EXPECT_EQ(CodeToSpeed(GetParam().in), GetParam().out);
}
INSTANTIATE_TEST_SUITE_P(Table, CodeToSpeedCase,
                         ::testing::Values(Look{57600, 57600}, Look{110, 110}, Look{12345, 256000},
                                           Look{256000, 256000}, Look{0, 256000}),
                         LookName);

// The 15 rows as the dialog edition offers them: speed in bits per second, and the
// CBR_ code, numerically the same.
constexpr SpeedEntry kRows[] = {
    {110, 110},     {300, 300},     {600, 600},       {1200, 1200},     {2400, 2400},
    {4800, 4800},   {9600, 9600},   {14400, 14400},   {19200, 19200},   {38400, 38400},
    {56000, 56000}, {57600, 57600}, {115200, 115200}, {128000, 128000}, {256000, 256000},
};
static_assert(sizeof kRows / sizeof kRows[0] == SPEED_TABLE_ROWS);

TEST(SpeedTable, HoldsTheFifteenRowsInOrder) {
    for (int i = 0; i < SPEED_TABLE_ROWS; ++i) {
        EXPECT_EQ(g_speedTable[i].nSpeed, kRows[i].nSpeed) << "row " << i + 1;
        EXPECT_EQ(g_speedTable[i].nCode, kRows[i].nCode) << "row " << i + 1;
    }
}

// Each row's speed finds its own code, one more rounds up to the next row, and each
// code finds its speed.
TEST(SpeedTable, EveryRowIsFoundAndRoundsUpToTheNext) {
    for (int i = 0; i < SPEED_TABLE_ROWS; ++i) {
        EXPECT_EQ(SpeedToCode(kRows[i].nSpeed), kRows[i].nCode) << "row " << i + 1;
        EXPECT_EQ(CodeToSpeed(kRows[i].nCode), kRows[i].nSpeed) << "row " << i + 1;
        if (i + 1 < SPEED_TABLE_ROWS) {
            EXPECT_EQ(SpeedToCode(kRows[i].nSpeed + 1), kRows[i + 1].nCode) << "row " << i + 1;
        }
    }
}

}  // namespace
