// Inside platform/dos: the BIOS services SBL.COM calls itself (video, keyboard); the
// contract's BIOS parts (the equipment word, the tick clock behind uclock, the port
// table behind show_com_ports) are in bios.cpp.
#pragma once

#include <cstdint>

#include "platform/dos/registers.h"

namespace pc {

// int 10h, the BIOS video services.
inline void video(Regs& r) {
    asm volatile(
        "pushl %%ebp\n\t"
        "int $0x10\n\t"
        "popl %%ebp"
        : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
        :
        : "memory", "cc");
}

// int 16h function 01h: true when a key waits (the BIOS clears ZF).
inline bool bios_key_waiting() {
    bool none;
    std::uint32_t ax = 0x0100;
    asm volatile("pushl %%ebp\n\tint $0x16\n\tpopl %%ebp" : "+a"(ax), "=@ccz"(none) : : "cc");
    return !none;
}

// int 16h function 00h: the next key, scan code in the high byte.
inline std::uint16_t bios_read_key() {
    std::uint32_t ax = 0x0000;
    asm volatile("pushl %%ebp\n\tint $0x16\n\tpopl %%ebp" : "+a"(ax) : : "cc");
    return static_cast<std::uint16_t>(ax);
}

}  // namespace pc
