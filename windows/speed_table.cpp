/*
 * Turns a speed into its CBR_ code and back by scanning one table.
 */
#include "windows/speed_table.h"

#include <windows.h>

// Rows must ascend: SpeedToCode stops at the first speed that is high enough.
const SpeedEntry g_speedTable[SPEED_TABLE_ROWS] = {
    {110, CBR_110},       {300, CBR_300},       {600, CBR_600},       {1200, CBR_1200},
    {2400, CBR_2400},     {4800, CBR_4800},     {9600, CBR_9600},     {14400, CBR_14400},
    {19200, CBR_19200},   {38400, CBR_38400},   {56000, CBR_56000},   {57600, CBR_57600},
    {115200, CBR_115200}, {128000, CBR_128000}, {256000, CBR_256000},
};

// The last row is the fallback, not a candidate.
constexpr int SEARCHED_ROWS = SPEED_TABLE_ROWS - 1;

int SpeedToCode(int speed) {
    for (int i = 0; i < SEARCHED_ROWS; ++i) {
        // 20000 passes the 19200 row and yields CBR_38400; zero or a negative speed yields
        // CBR_110.
        if (g_speedTable[i].nSpeed >= speed) return g_speedTable[i].nCode;
    }
    // Reached above 128000, so 300000 is lowered to CBR_256000.
    return g_speedTable[SEARCHED_ROWS].nCode;
}

int CodeToSpeed(int code) {
    for (int i = 0; i < SEARCHED_ROWS; ++i) {
        if (g_speedTable[i].nCode == code) return g_speedTable[i].nSpeed;
    }
    return g_speedTable[SEARCHED_ROWS].nSpeed;
}
