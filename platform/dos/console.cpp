// The contract's console over the BIOS and DOS. The cursor is kept here as well as in the BIOS,
// which is told after every move: DOS's echo of typed input moves it too, so a read of standard
// input takes it back from the BIOS.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/decimal_input.h"
#include "platform/dos/bios.h"
#include "platform/dos/dos.h"
#include "platform/pc_contract.h"

namespace pc {

namespace {

struct Screen {
    bool known = false;
    int columns = 80;
    int rows = 25;
    int page = 0;
    int attribute = 7;
    int x = 1;
    int y = 1;
};
Screen screen;

Screen& current() {
    if (!screen.known) {
        Regs mode;
        mode.ax = 0x0F00;  // columns in AH, active page in BH
        video(mode);
        screen.columns = static_cast<int>((mode.ax >> 8) & 0xFF);
        screen.page = static_cast<int>((mode.bx >> 8) & 0xFF);
        const int last_row = peek8(0x0040, 0x0084);  // EGA and later; 0 before
        screen.rows = last_row > 0 ? last_row + 1 : 25;
        if (screen.columns <= 0) screen.columns = 80;
        Regs cursor;
        cursor.ax = 0x0300;
        cursor.bx = static_cast<std::uint32_t>(screen.page) << 8;
        video(cursor);
        screen.x = static_cast<int>(cursor.dx & 0xFF) + 1;
        screen.y = static_cast<int>((cursor.dx >> 8) & 0xFF) + 1;
        screen.known = true;
    }
    return screen;
}

void place_cursor(const Screen& s) {
    Regs r;
    r.ax = 0x0200;
    r.bx = static_cast<std::uint32_t>(s.page) << 8;
    r.dx = static_cast<std::uint32_t>(((s.y - 1) << 8) | (s.x - 1));
    video(r);
}

// Function 06h over a window of whole rows: count rows up, or clear with 0.
void scroll_up(const Screen& s, int count) {
    Regs r;
    r.ax = 0x0600u | static_cast<std::uint8_t>(count);
    r.bx = static_cast<std::uint32_t>(s.attribute) << 8;
    r.cx = 0;
    r.dx = static_cast<std::uint32_t>(((s.rows - 1) << 8) | (s.columns - 1));
    video(r);
}

void next_row(Screen& s) {
    if (s.y < s.rows) {
        ++s.y;
    } else {
        scroll_up(s, 1);
    }
}

// The byte's glyph at the cursor, whatever the byte; the cursor moves on.
void write_glyph(Screen& s, std::uint8_t c) {
    Regs r;
    r.ax = 0x0900u | c;  // character and attribute at the cursor, once
    r.bx = (static_cast<std::uint32_t>(s.page) << 8) | static_cast<std::uint8_t>(s.attribute);
    r.cx = 1;
    video(r);
    if (++s.x > s.columns) {
        s.x = 1;
        next_row(s);
    }
    place_cursor(s);
}

void write_char(Screen& s, std::uint8_t c) {
    switch (c) {
        case '\n':
            next_row(s);
            break;
        case '\r':
            s.x = 1;
            break;
        case 7: {
            Regs r;
            r.ax = 0x0E07;  // teletype output sounds the bell and moves nothing
            r.bx = static_cast<std::uint32_t>(s.page) << 8;
            video(r);
            break;
        }
        case 8:
            if (s.x > 1) --s.x;
            break;
        default:
            write_glyph(s, c);
            return;
    }
    place_cursor(s);
}

// Standard input as the C library keeps it: what DOS gave, used up a character at a
// time. DOS reads the console a line at a time, with its echo and editing.
struct Input {
    char data[130];
    std::size_t length = 0;
    std::size_t next = 0;
    bool ended = false;
};
Input input;

constexpr int END = -1;

int peek_input() {
    if (input.next < input.length) return static_cast<unsigned char>(input.data[input.next]);
    if (input.ended) return END;
    Regs r;
    r.ax = 0x3F00;
    r.bx = 0;  // standard input
    r.cx = sizeof input.data;
    r.dx = reinterpret_cast<std::uintptr_t>(input.data);
    const bool failed = dos(r);
    screen.known = false;  // the echo moved the cursor
    input.next = 0;
    input.length = failed ? 0 : (r.ax & 0xFFFF);
    if (input.length == 0) {
        input.ended = true;
        return END;
    }
    return static_cast<unsigned char>(input.data[0]);
}

void take_input() {
    ++input.next;
}

// Standard input for the shared "%d" reading.
struct StdinInput {
    int peek() { return peek_input(); }
    void take() { take_input(); }
};

int pending_scan_code = -1;  // the second read of a key without a character code

}  // namespace

void clrscr() {
    Screen& s = current();
    scroll_up(s, 0);
    s.x = 1;
    s.y = 1;
    place_cursor(s);
}

void textattr(int attribute) {
    current().attribute = attribute;
}

void gotoxy(int x, int y) {
    Screen& s = current();
    if (x < 1 || x > s.columns || y < 1 || y > s.rows) return;
    s.x = x;
    s.y = y;
    place_cursor(s);
}

void clreol() {
    Screen& s = current();
    Regs r;
    r.ax = 0x0920;  // blanks from the cursor on; the cursor stays
    r.bx = (static_cast<std::uint32_t>(s.page) << 8) | static_cast<std::uint8_t>(s.attribute);
    r.cx = static_cast<std::uint32_t>(s.columns - s.x + 1);
    video(r);
}

int wherex() {
    return current().x;
}
int wherey() {
    return current().y;
}

void cputs(const char* text) {
    Screen& s = current();
    for (; *text != '\0'; ++text) write_char(s, static_cast<std::uint8_t>(*text));
}

void putch(int c) {
    write_char(current(), static_cast<std::uint8_t>(c));
}

void cputs_glyphs(const char* text) {
    Screen& s = current();
    for (; *text != '\0'; ++text) write_glyph(s, static_cast<std::uint8_t>(*text));
}

int cprintf(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    cputs(text);
    return length;
}

int kbhit() {
    return pending_scan_code >= 0 || bios_key_waiting();
}

// Nothing to sleep on under DOS: the caller's timed wait polls.
int kbhit_within(std::uint32_t) {
    return kbhit();
}

int getch() {
    if (pending_scan_code >= 0) {
        const int scan = pending_scan_code;
        pending_scan_code = -1;
        return scan;
    }
    const std::uint16_t key = bios_read_key();
    const int code = key & 0xFF;
    const int scan = key >> 8;
    // 0, or E0 with a scan code (the extra keys of an enhanced keyboard).
    if (code == 0 || (code == 0xE0 && scan != 0)) {
        pending_scan_code = scan;
        return 0;
    }
    return code;
}

bool scan_int16(std::int16_t& value) {
    StdinInput in;
    return platform_input::scan_int16(in, value);
}

bool scan_int32(std::int32_t& value) {
    StdinInput in;
    return platform_input::scan_int32(in, value);
}

void put_line(const char* text) {
    put_text_line(text);
}

}  // namespace pc
