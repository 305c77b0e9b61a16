// What the console edition needs of the PC it runs on, and all that dos/ may include of
// it. Two PCs give it: the modelled PC on Linux (platform/pc) and the real one under
// SBL.COM (platform/dos). Everything is in namespace pc.
//
//   the program's run    run_program, at_program_end
//   console              clrscr textattr gotoxy clreol wherex wherey, cputs putch
//                        cputs_glyphs cprintf, put_line (standard output)
//   keyboard and input   kbhit kbhit_within getch, scan_int16 scan_int32
//   files                getcwd, findfirst findnext (ffblk), entry_exists, dos_open_read
//                        dos_create_new dos_read dos_write dos_rewind dos_seek dos_file_length
//                        dos_commit dos_close; the path rules PATH_SEPARATORS DRIVE_MARK
//                        SHORT_NAMES_ONLY
//   part memory          far_put far_get
//   clock                time_seconds, uclock
//   UART and interrupts  inportb outportb, disable enable, getvect setvect
//                        (InterruptHandler), biosequip; the ports as the help text and
//                        an open failure tell of them: show_com_ports com_open_failure
//                        com_has_wire; news of a line for the user: set_line_notice_sink
//   news and the log     news; CommandRecord log_kept log_digest_start
//                        log_digest_add log_command
//
// This header is neither PC's own: both implement it. Each PC gives its own form of a
// few parts (the handler type, the search block, the path rules, SCREEN_ONLY, port I/O as
// CPU instructions or as calls) in its parts.h, included first; every call is declared
// here, once for both. The real PC defines the calls that are trivial there (run_program,
// at_program_end, set_line_notice_sink, com_has_wire, news and the log) inline, in
// platform/dos/inline_calls.h, included last: the compiler then drops the code around
// their calls too (a last word, a paced-line branch), which SBL.COM would otherwise carry
// in its one 64 KiB segment.
//
// On the modelled PC interrupts are delivered only inside these calls, never between the
// program's own statements; on the real one whenever the CPU takes them.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(SBL_REAL_DOS)
#include "platform/dos/parts.h"
#else
#include "platform/pc/parts.h"
#endif

namespace pc {

// --- the program's run -----------------------------------------------------------------

// Runs body with the PC made ready for it (Ctrl-C and the like end the program with the
// link closed; on the modelled PC a device path among the arguments becomes COM1's
// device), and gives the PC back as the program ends. body's status.
int run_program(int argc, char** argv, int (*body)(int, char**));
// A last word for a break's end to write once the screen is given back (nullptr: none).
// Under DOS a break leaves at once, without one.
void at_program_end(void (*last_word)());

// --- console: an 80x25 text screen with one attribute and a cursor ----------------------
// Columns and rows count from 1.

void clrscr();                 // whole screen in the current attribute, cursor to 1,1
void textattr(int attribute);  // attribute for later output
void gotoxy(int x, int y);     // off-screen positions are ignored
void clreol();                 // cursor to end of its row
int wherex();
int wherey();

// Text at the cursor: LF moves down keeping the column, CR to column 1, BEL sounds,
// BS moves left but not past column 1; past the last column goes on at column 1 of the
// next row; below the last row scrolls up one row. Bytes are code page 437.
void cputs(const char* text);
void putch(int c);
// Text at the cursor with every byte shown as its glyph, control codes included (as the
// BIOS's write-character service shows them); the cursor moves on as for other bytes.
void cputs_glyphs(const char* text);
int cprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A text and a line end to standard output (not the screen).
void put_line(const char* text);

// --- keyboard and standard input --------------------------------------------------------

// kbhit() tells whether a key waits; getch() reads one without echo. Keys without a
// character code come as 0 and then the scan code. On the modelled PC a keyboard test
// is also where the machine delivers interrupts and sends what the program wrote to the
// UARTs, and a test with nothing to report sleeps a little (machine_turn in platform/pc/machine.h).
int kbhit();
// kbhit() for a wait that ends at a given time: it idles no longer than us microseconds
// (rounded up to a millisecond), so a timed wait does not overshoot. Under DOS it never
// idles.
int kbhit_within(std::uint32_t us);
int getch();

// Numbers from standard input with scanf rules ("%d" 16-bit, "%D" 32-bit): white space
// and line ends skipped, stops at the first character that cannot continue the number,
// the rest stays for the next read. Typed text echoes. Returns false, leaving value
// unchanged, when no number could be read.
bool scan_int16(std::int16_t& value);
bool scan_int32(std::int32_t& value);

// --- files and directory search ---------------------------------------------------------

// The current directory's full path ("C:\GAMES" under DOS); false when the system cannot
// give it or it does not fit in size bytes (NUL included).
bool getcwd(char* buf, std::size_t size);

// Search of the current directory for plain files: no directories, hidden files or
// devices. Only the pattern "*.*" is needed. ff_name is the file's short name (8.3,
// upper case). Both return 0 when a file was found, -1 when there is none left.
int findfirst(const char* pattern, ffblk* block);
int findnext(ffblk* block);

// True when a directory entry answers to that name.
bool entry_exists(const char* name);

// Handle-based file I/O (int 21h 3Dh/5Bh/3Fh/40h/42h/68h/3Eh). Handles are >= 0.
enum class OpenError { none, cant_open, exists };

// Opens a file for reading; a device or a missing file gives -1.
int dos_open_read(const char* name);
// Creates a new file, never replacing an existing entry, open for writing and reading as
// DOS's create-new opens it (a .woz put reads its tracks back for the CRC32). On failure
// returns -1 and sets *error: exists when an entry answers to the name, else cant_open.
int dos_create_new(const char* name, OpenError* error);
// Unbuffered; bytes moved or -1. A disk that is full writes fewer bytes.
long dos_read(int handle, void* buf, std::size_t len);
long dos_write(int handle, const void* buf, std::size_t len);
bool dos_rewind(int handle);
// Moves the position to `offset` from the start; false on failure.
bool dos_seek(int handle, long offset);
long dos_file_length(int handle);
// Flushes the file to the disk; false on failure.
bool dos_commit(int handle);
void dos_close(int handle);

// --- part memory ------------------------------------------------------------------------

// A transfer's part (28,672 bytes), kept where the program's own data does not reach:
// on the real PC the memory just past the program's 64 KiB segment, whose code, data and
// stack leave no room for it. Reached only by copies; offsets and lengths within
// PART_MEMORY_BYTES.
inline constexpr std::size_t PART_MEMORY_BYTES = 28672;
void far_put(std::size_t offset, const void* from, std::size_t length);
void far_get(std::size_t offset, void* to, std::size_t length);

// --- clock ------------------------------------------------------------------------------

// Whole seconds of the system clock, going on across midnight.
long time_seconds();
// Microseconds of a clock that never goes back, for timing the line. Under DOS it moves
// in steps of the BIOS tick (55 ms).
std::uint64_t uclock();

// --- the UART and interrupt services ----------------------------------------------------
// inportb, outportb, disable and enable (CLI / STI; enabling delivers an interrupt that
// became pending meanwhile) are in the parts header.

// DOS int 21h functions 35h/25h.
InterruptHandler getvect(int vector);
void setvect(int vector, InterruptHandler handler);

// BIOS int 11h. Bits 9-11: the number of serial ports.
std::uint16_t biosequip();

// For the help text: a heading and a line per COM1 to COMcount on standard output, each
// with what the PC knows of the port (its device and state, or its I/O address).
void show_com_ports(int count);
// For the help text: where this PC's own guide is, beyond readme.txt, on standard
// output (nothing where readme.txt says all).
void show_guide();
// Why COMn could not be opened, for the row under "Unable to open port", as far as the
// PC can tell; nullptr when the port itself is fine. Valid until the next call.
const char* com_open_failure(int n);
// Whether COMn is wired to a line whose bytes take their time to cross, so that arrival
// times say something about the far end (not a pty, and not under DOS, whose clock is
// too coarse to tell).
bool com_has_wire(int n);
// News of a port's line for the user, one screen row of text at most: its device went
// away ("COM1: /dev/ttyUSB0 went away; waiting for it to come back."), is back, or is
// back but cannot be had yet. The program says where it goes; until it has, news is
// dropped. It comes inside the calls above, never inside an interrupt handler.
using LineNoticeSink = void (*)(const char* text);
void set_line_notice_sink(LineNoticeSink sink);

// --- news and the transfer log ----------------------------------------------------------

// One line of the program's news: what the status row or the message row now says, a
// part done, an open that failed. A PC that shows no screen (the modelled PC's
// --headless) writes it on standard output with a time stamp; where a screen shows it,
// nothing more is done. Bytes are code page 437.
void news(const char* text);
// A command that has finished, for the user's log (the modelled PC's --log FILE).
struct CommandRecord {
    const char* command;    // "listing", "get" or "put"
    const char* name;       // the name the Apple II sent ("" for a listing)
    const char* container;  // the image's kind, from the name ("-": none)
    const char* result;     // "successfully", "WITH ERRORS: ...", "refused: ...", "abandoned: ..."
    long retries;           // copies refused on the way
    long bytes;             // bytes of the image (of the listing) that crossed
    long seconds;
    long cps;
    bool digest;  // the image's SHA-256, from the bytes given to log_digest_add
};
// Whether a log is kept; without one the program need not feed the digest.
bool log_kept();
// Starts the image's SHA-256 afresh; the bytes of the image follow in order.
void log_digest_start();
void log_digest_add(const void* data, std::size_t length);
// Appends the record as one line. A log that cannot be written is said once (on the
// screen, or without one on standard error) and the program goes on.
void log_command(const CommandRecord& record);

}  // namespace pc

#if defined(SBL_REAL_DOS)
#include "platform/dos/inline_calls.h"
#endif
