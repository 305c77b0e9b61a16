// Inside platform/dos: what a service call is made of. The registers it takes and
// gives, our code segment, the far memory the BIOS and DOS keep things in, and the CPU's
// interrupt flag. The calls themselves are in bios.h and dos.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// The registers of a DOS or BIOS call, 32 bits wide as the compiler keeps them; the
// services read and set the low 16. Every call saves EBP itself: some BIOSes' video
// services change BP, and the compiler may keep a value there.
struct Regs {
    std::uint32_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

inline std::uint16_t code_segment() {
    std::uint16_t cs;
    asm("movw %%cs, %0" : "=r"(cs));
    return cs;
}

// Reads from another segment through FS, which the compiled code never uses.
inline std::uint8_t peek8(std::uint16_t segment, std::uint16_t offset) {
    std::uint8_t value;
    asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
                 : "=q"(value)
                 : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
                 : "memory");
    return value;
}
inline std::uint16_t peek16(std::uint16_t segment, std::uint16_t offset) {
    std::uint16_t value;
    asm volatile("movw %w1, %%fs\n\tmovw %%fs:(%k2), %0"
                 : "=r"(value)
                 : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
                 : "memory");
    return value;
}
inline std::uint32_t peek32(std::uint16_t segment, std::uint16_t offset) {
    std::uint32_t value;
    asm volatile("movw %w1, %%fs\n\tmovl %%fs:(%k2), %0"
                 : "=r"(value)
                 : "r"(segment), "r"(static_cast<std::uint32_t>(offset))
                 : "memory");
    return value;
}

// PUSHF; CLI and the matching POPF: a short stretch with interrupts off that leaves the
// flag as it found it.
inline std::uint32_t save_flags_and_disable() {
    std::uint32_t flags;
    asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
    return flags;
}
inline void restore_flags(std::uint32_t flags) {
    asm volatile("pushl %0\n\tpopfl" : : "r"(flags) : "memory", "cc");
}

}  // namespace pc
