// The contract's BIOS parts: the equipment word (int 11h), the tick count the BIOS keeps
// at 0040:006C, and its table of serial ports at 0040:0000.
#include "platform/dos/bios.h"

#include <cstdio>

#include "platform/dos/dos.h"
#include "platform/pc_contract.h"

namespace pc {

namespace {

// The BIOS adds one to its tick count at 0040:006C 18.2 times a second.
constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;

std::uint64_t clock_base_us;  // the days gone past midnight
std::uint64_t last_us;

}  // namespace

std::uint16_t biosequip() {
    std::uint32_t ax;
    asm volatile("int $0x11" : "=a"(ax) : : "cc");
    return static_cast<std::uint16_t>(ax);
}

const char* com_open_failure(int n) {
    static char text[64];
    if (n > 2) return "SBL.COM knows COM1 and COM2";
    const int fitted = (biosequip() >> 9) & 0x07;
    if (n < 1 || n <= fitted) return nullptr;
    std::snprintf(text, sizeof text, "This PC has no COM%d: its BIOS counts %d serial port%s", n,
                  fitted, fitted == 1 ? "" : "s");
    return text;
}

// The BIOS tick count (18.2 Hz) in microseconds: coarse, but it only ever moves on.
std::uint64_t uclock() {
    const std::uint32_t flags = save_flags_and_disable();
    const std::uint32_t ticks = peek32(0x0040, 0x006C);
    restore_flags(flags);
    std::uint64_t us = clock_base_us + std::uint64_t{ticks} * 54925u;
    if (us + std::uint64_t{TICKS_PER_DAY} * 27462u < last_us) {  // past midnight
        clock_base_us += std::uint64_t{TICKS_PER_DAY} * 54925u;
        us += std::uint64_t{TICKS_PER_DAY} * 54925u;
    }
    if (us < last_us) us = last_us;
    last_us = us;
    return us;
}

void show_guide() {}  // readme.txt, beside SBL.COM, is the whole guide

void show_com_ports(int count) {
    put_text_line("Serial ports (as the BIOS found them):");
    for (int n = 1; n <= count; ++n) {
        const std::uint16_t base = peek16(0x0040, static_cast<std::uint16_t>(2 * (n - 1)));
        char line[40];
        if (base == 0) {
            std::snprintf(line, sizeof line, "  COM%d  (none)", n);
        } else {
            std::snprintf(line, sizeof line, "  COM%d  at %03X", n, base);
        }
        put_text_line(line);
    }
}

}  // namespace pc
