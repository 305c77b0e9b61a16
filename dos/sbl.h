// The console edition's program-wide pieces: settings, what an abort gives back, the
// screen helpers, the CRC table and the link the protocol operations talk through.
#pragma once

#include <cstdint>

#include "dos/abort.h"
#include "protocol/protocol.h"

// Settings kept across Ctrl-L and aborts; 0 means "ask for it".
extern std::int16_t port_number;
extern std::int32_t port_speed;

// What the running operation holds: the image file (closed, keeping what was written),
// the part buffer and the listing's path buffer (freed). A put's name and the parts it
// has written stay after the release, for the restart to report.
struct Holdings {
    int image_file = -1;
    std::uint8_t* part = nullptr;
    char* path = nullptr;
    char put_name[protocol::DOS_NAME_LIMIT + 1];
    int put_parts = -1;  // -1: no put's file to report
    char get_name[protocol::DOS_NAME_LIMIT + 1];
    int get_track = -1;  // a get's sector in flight; -1: no get to report
    int get_sector = -1;
};
extern Holdings held;
// Gives back whatever is held; what is not held is left alone.
void release_held();

// Screen rows and texts.
inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int STATUS_ROW = 9;
inline constexpr int MESSAGE_ROW = 20;
inline constexpr int HELP_ROW = 24;
inline constexpr int FIRST_PART_ROW = 12;
inline constexpr int MARK_COLUMN = 12;
inline constexpr int PART_STATUS_COLUMN = 70;
inline constexpr unsigned char DOT = 0xFA;   // code page 437 middle dot
inline constexpr unsigned char MARK = 0xFE;  // code page 437 small square

// Cursor to column, row; clear to the end of the row; write text. A text on the message
// row first clears the rows below it up to the help row, where an earlier, longer text
// may have run on.
void write_at(int column, int row, const char* text);
// The same for text holding a name from the Apple II: every byte shows as its glyph, so
// no control code in it can move the cursor.
void write_glyphs_at(int column, int row, const char* text);
// The five "Part n: " rows with 56 dots each.
void draw_part_rows();
// Replaces the message row's text and puts the cursor back where it was.
void report_on_message_row(const char* text);

// The link for the protocol operations: the driver's two waits, and for the line-fault
// guards its timed wait, the line's byte time and the clock.
struct SerialLink {
    bool watch_keys = true;  // false: timed waits leave keys for the command loop
    void send(std::uint8_t byte);
    std::uint8_t receive();
    bool wait_byte(std::uint32_t us);
    std::uint32_t byte_time_us();
    bool paced();
    std::uint64_t clock_us();
};

// The running command's record for the user's log (dos/log.cpp). log_begin starts one
// (the image's digest afresh), the others add to it, and log_end hands it to the PC;
// log_abandoned, after an abort, ends a record still open as abandoned, with what the
// abandoned get or put left.
void log_begin(const char* command, const char* name);
void log_transfer_starts();  // the clock of seconds and cps starts again: after STATUS_OK
void log_retry();
void log_bytes(long count);
void log_track(const std::uint8_t* track);  // the next track in DOS order, for the digest
// Speeds in the log are the bytes that crossed by the seconds (0 counting as 1): for a
// whole image, the screen's figure.
void log_end(const char* result, long seconds, bool digest);
// The same with the seconds since log_begin.
void log_end_now(const char* result, bool digest);
void log_abandoned();

// The program, from its command line to its exit status.
int sbl_main(int argc, char** argv);

void send_directory();
void send_image();
void receive_image();
// After an abandoned put, on the message row: the file kept and how many parts it holds;
// after an abandoned get, where it was abandoned.
void report_kept_image();
// The same on standard output, for a program that ends in the middle of a put; the
// running command's log record ends as abandoned.
void print_kept_image();
