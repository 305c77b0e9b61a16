/*
 * Checks the speed and code lookups with chosen inputs at and around the rows, then walks
 * g_speedTable to confirm that code and speed are the same number in each row.
 */
#include "windows/speed_table.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Look {
    int in, out;
};

// Spells out the sign, since a test name can't contain "-": -5 becomes "minus5_gives_110".
std::string LookName(const ::testing::TestParamInfo<Look>& info) {
    const int in = info.param.in;
    return (in < 0 ? "minus" + std::to_string(-in) : std::to_string(in)) + "_gives_" +
           std::to_string(info.param.out);
}

class SpeedToCodeCase : public ::testing::TestWithParam<Look> {};
TEST_P(SpeedToCodeCase, RoundsUpToTheTable) {
    EXPECT_EQ(SpeedToCode(GetParam().in), GetParam().out);
}
// Inputs sit on a row or just past it: 115200 stays, 115201 moves up to 128000. Out-of-range
// values end at 110 or 256000.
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
// Unlike the other direction, nothing is rounded here: 12345 has no row and gives 256000.
INSTANTIATE_TEST_SUITE_P(Table, CodeToSpeedCase,
                         ::testing::Values(Look{57600, 57600}, Look{110, 110}, Look{12345, 256000},
                                           Look{256000, 256000}, Look{0, 256000}),
                         LookName);

TEST(SpeedTable, EveryCodeIsItsSpeed) {
    for (const SpeedEntry& row : g_speedTable) {
        EXPECT_EQ(row.nCode, row.nSpeed);
        EXPECT_EQ(CodeToSpeed(SpeedToCode(row.nSpeed)), row.nSpeed);
    }
}

}  // namespace
