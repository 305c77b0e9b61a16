// The PC text console as the console edition uses it: an 80x25 screen with one
// attribute and a cursor, the keyboard, and standard input and output.
// Columns and rows count from 1. The calls go to the console chosen with
// set_console() (console.h).
#pragma once

#include <cstdint>

namespace pc {

void clrscr();                 // whole screen in the current attribute, cursor to 1,1
void textattr(int attribute);  // attribute for later output
void gotoxy(int x, int y);     // off-screen positions are ignored
void clreol();                 // cursor to end of its row
int wherex();
int wherey();

// Text at the cursor: LF moves down keeping the column, CR to column 1, BEL sounds,
// BS moves left but not past column 1; past column 80 goes on at column 1 of the
// next row; below row 25 scrolls up one row. Bytes are code page 437.
void cputs(const char* text);
void putch(int c);
// Text at the cursor with every byte shown as its glyph, control codes included (as the
// BIOS's write-character service shows them); the cursor moves on as for other bytes.
void cputs_glyphs(const char* text);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keyboard. kbhit() tells whether a key waits; it is also where the machine delivers
// interrupts and sends what the program wrote to the UARTs. A test with nothing to
// report, when the program sent and received nothing since the last one, is idle: it
// sleeps in poll() (20 ms at most) until a line or the keyboard has something
// (machine_turn in console.h). getch() reads one key without echo; keys without a
// character code come as 0 and then the scan code.
int kbhit();
// kbhit() for a wait that ends at a given time: it idles no longer than us
// microseconds (rounded up to a millisecond), so a timed wait does not overshoot.
int kbhit_within(std::uint32_t us);
int getch();

// Numbers from standard input with scanf rules ("%d" 16-bit, "%D" 32-bit): white
// space and line ends skipped, stops at the first character that cannot continue
// the number, the rest stays for the next read. Typed text echoes at the cursor.
// Returns false, leaving value unchanged, when no number could be read.
bool scan_int16(std::int16_t& value);
bool scan_int32(std::int32_t& value);

// A text and a line end to standard output (not the screen model).
void put_line(const char* text);

}  // namespace pc
