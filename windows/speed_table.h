// The speeds the dialog edition offers, and the look-ups that normalise a speed.
#pragma once

struct SpeedEntry {
    int nSpeed;  // bits per second
    int nCode;   // the CBR_ constant, numerically the speed itself
};

constexpr int SPEED_TABLE_ROWS = 15;
extern const SpeedEntry g_speedTable[SPEED_TABLE_ROWS];

// The first of the first 14 rows whose speed is not below `speed`; else 256000. A
// requested speed thus rounds up to a speed of the table.
int SpeedToCode(int speed);
// The speed of the first of the first 14 rows with this code; else 256000.
int CodeToSpeed(int code);
