// The contract's console calls over the chosen console: output goes into its screen model, keys and
// lines come from its backend, and the keyboard test is where the machine gets its turn.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/decimal_input.h"
#include "platform/pc/console/console.h"
#include "platform/pc/machine.h"
#include "platform/pc_contract.h"

namespace pc {

namespace {

// The longest an idle keyboard test blocks; a byte, a key or a break ends it sooner.
constexpr int IDLE_WAIT_MS = 20;

// Standard input as the C library keeps it: a line at a time, the unused rest of the
// line kept for the next read. The next character without taking it, fetching a line
// when none is left; EOF at the end of input.
int peek_input(Console& c) {
    std::string& unread = c.unread_input();
    while (unread.empty()) {
        c.refresh();
        std::string line;
        if (!c.read_input_line(line)) return EOF;
        unread = line + "\n";
        c.refresh();
    }
    return static_cast<unsigned char>(unread.front());
}

void take_input(Console& c) {
    c.unread_input().erase(0, 1);
}

// Standard input for the shared "%d" reading.
struct StdinInput {
    Console& c;
    int peek() { return peek_input(c); }
    void take() { take_input(c); }
};

void write_text(Console& c, const char* text, std::size_t length) {
    Screen& s = c.screen();
    for (std::size_t i = 0; i < length; ++i) s.write(static_cast<std::uint8_t>(text[i]));
    c.refresh();
}

}  // namespace

void clrscr() {
    Console& c = console();
    c.screen().clear();
    c.refresh();
}

void textattr(int attribute) {
    console().screen().set_attribute(attribute);
}

void gotoxy(int x, int y) {
    Console& c = console();
    c.screen().move_to(x, y);
    c.refresh();
}

void clreol() {
    Console& c = console();
    c.screen().clear_to_end_of_row();
    c.refresh();
}

int wherex() {
    return console().screen().column();
}
int wherey() {
    return console().screen().row();
}

void cputs(const char* text) {
    Console& c = console();
    write_text(c, text, std::char_traits<char>::length(text));
}

void cputs_glyphs(const char* text) {
    Console& c = console();
    for (; *text != '\0'; ++text) c.screen().write_glyph(static_cast<std::uint8_t>(*text));
    c.refresh();
}

void putch(int c) {
    const char ch = static_cast<char>(c);
    write_text(console(), &ch, 1);
}

int cprintf(const char* format, ...) {
    char small[1024];
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) return length;
    if (static_cast<std::size_t>(length) < sizeof small) {
        write_text(console(), small, static_cast<std::size_t>(length));
        return length;
    }
    std::vector<char> big(static_cast<std::size_t>(length) + 1);
    va_start(args, format);
    std::vsnprintf(big.data(), big.size(), format, args);
    va_end(args);
    write_text(console(), big.data(), static_cast<std::size_t>(length));
    return length;
}

int kbhit() {
    return machine_turn(console(), IDLE_WAIT_MS) ? 1 : 0;
}

int kbhit_within(std::uint32_t us) {
    const int ms = static_cast<int>((us + 999) / 1000);
    return machine_turn(console(), ms < IDLE_WAIT_MS ? ms : IDLE_WAIT_MS) ? 1 : 0;
}

int getch() {
    Console& c = console();
    // Interrupts keep flowing while the program waits for a key.
    while (!machine_turn(c, IDLE_WAIT_MS)) {
    }
    return c.read_key();
}

bool scan_int16(std::int16_t& value) {
    StdinInput in{console()};
    return platform_input::scan_int16(in, value);
}

bool scan_int32(std::int32_t& value) {
    StdinInput in{console()};
    return platform_input::scan_int32(in, value);
}

void put_line(const char* text) {
    console().write_stdout_line(text);
}

}  // namespace pc
