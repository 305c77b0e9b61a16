// The PC text console under SBL.COM, with the names and signatures platform/pc gives
// the console edition: the screen through the BIOS video services (int 10h) in the
// mode the program finds, the keyboard through the BIOS (int 16h), standard input and
// output through DOS. Columns and rows count from 1.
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
// BS moves left but not past column 1; past the last column goes on at column 1 of the
// next row; below the last row scrolls up one row. Bytes are the screen's code page.
void cputs(const char* text);
void putch(int c);
// Text at the cursor with every byte shown as its glyph, control codes included.
void cputs_glyphs(const char* text);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// kbhit() tells whether a key waits; getch() reads one without echo. Keys without a
// character code come as 0 and then the scan code.
int kbhit();
// kbhit() for a timed wait; under DOS it never idles.
int kbhit_within(std::uint32_t us);
int getch();

// Numbers from standard input with scanf rules ("%d" 16-bit, "%D" 32-bit): white
// space and line ends skipped, stops at the first character that cannot continue the
// number, the rest stays for the next read. DOS echoes what is typed. Returns false,
// leaving value unchanged, when no number could be read.
bool scan_int16(std::int16_t& value);
bool scan_int32(std::int32_t& value);

// A text and a line end to standard output.
void put_line(const char* text);

// The console as the program ends: DOS leaves the screen as it is, so there is
// nothing to give back.
struct Console {
    void restore() {}
};
Console& console();

}  // namespace pc
