/*
 * Checks the lookups between line speeds and codes in both directions. Hand-picked inputs come
 * first, covering exact speeds, gaps and values beyond either end. The later tests then walk
 * g_speedTable itself, comparing it with the Windows constants, checking its order and passing its
 * rows through both lookups. Rounding up relies on that ascending order.
 */
#include "windows/speed_table.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

struct Look {
    int in, out;
};

// Test names can't hold a minus sign, so the input -5 becomes "minus5_gives_110".
std::string LookName(const ::testing::TestParamInfo<Look>& info) {
    const int in = info.param.in;
    return (in < 0 ? "minus" + std::to_string(-in) : std::to_string(in)) + "_gives_" +
           std::to_string(info.param.out);
}

class SpeedToCodeCase : public ::testing::TestWithParam<Look> {};
TEST_P(SpeedToCodeCase, RoundsUpToTheTable) {
    EXPECT_EQ(SpeedToCode(GetParam().in), GetParam().out);
}
// A speed between two rows takes the higher one: 111 gives 300. Below the first row, negatives
// included, the answer is 110; above the last it stays at 256000.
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
// 12345 and 0 match no row, so both fall back to 256000.
INSTANTIATE_TEST_SUITE_P(Table, CodeToSpeedCase,
                         ::testing::Values(Look{57600, 57600}, Look{110, 110}, Look{12345, 256000},
                                           Look{256000, 256000}, Look{0, 256000}),
                         LookName);

// Each code is the system's own CBR_ constant for its speed, as the comm functions
// take it (the header's values, not ours).
TEST(SpeedTable, EachCodeIsTheSystemsConstantForItsSpeed) {
    const struct {
        int speed;
        DWORD cbr;
    } system[] = {
        {110, CBR_110},       {300, CBR_300},       {600, CBR_600},       {1200, CBR_1200},
        {2400, CBR_2400},     {4800, CBR_4800},     {9600, CBR_9600},     {14400, CBR_14400},
        {19200, CBR_19200},   {38400, CBR_38400},   {56000, CBR_56000},   {57600, CBR_57600},
        {115200, CBR_115200}, {128000, CBR_128000}, {256000, CBR_256000},
    };
    // The inner loop passes silently over a row that has no constant, so only this count reveals
    // one. The speeds listed above are distinct, so a row adds at most one.
    int found = 0;
    for (const SpeedEntry& row : g_speedTable) {
        for (const auto& s : system) {
            if (s.speed != row.nSpeed) continue;
            EXPECT_EQ(static_cast<DWORD>(row.nCode), s.cbr) << row.nSpeed;
            ++found;
        }
    }
    EXPECT_EQ(found, SPEED_TABLE_ROWS) << "a row with a speed the system has no constant for";
}

// The list runs from the slowest speed to the fastest, each once.
TEST(SpeedTable, RunsFromTheSlowestToTheFastest) {
    EXPECT_EQ(g_speedTable[0].nSpeed, 110);
    EXPECT_EQ(g_speedTable[SPEED_TABLE_ROWS - 1].nSpeed, 256000);
    // Strictly less also rules out duplicates. The message counts rows from 1.
    for (int i = 1; i < SPEED_TABLE_ROWS; ++i) {
        EXPECT_LT(g_speedTable[i - 1].nSpeed, g_speedTable[i].nSpeed) << "row " << i + 1;
    }
}

// Each row's speed finds its own code, one more rounds up to the next row, and each
// code finds its speed.
TEST(SpeedTable, EveryRowIsFoundAndRoundsUpToTheNext) {
    for (int i = 0; i < SPEED_TABLE_ROWS; ++i) {
        const SpeedEntry& row = g_speedTable[i];
        EXPECT_EQ(SpeedToCode(row.nSpeed), row.nCode) << "row " << i + 1;
        EXPECT_EQ(CodeToSpeed(row.nCode), row.nSpeed) << "row " << i + 1;
        // The last row has no next one to round up to. For the first, 110 + 1 = 111 must give the
        // code of 300.
        if (i + 1 < SPEED_TABLE_ROWS) {
            EXPECT_EQ(SpeedToCode(row.nSpeed + 1), g_speedTable[i + 1].nCode) << "row " << i + 1;
        }
    }
}

}  // namespace
