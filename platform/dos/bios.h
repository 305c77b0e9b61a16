// Inside platform/dos: the software interrupts and the far memory it reads.
//
// Every call saves EBP itself: some BIOSes' video services change BP, and the
// compiler may keep a value there.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// The registers of a DOS or BIOS call, 32 bits wide as the compiler keeps them; the
// services read and set the low 16.
struct Regs {
    std::uint32_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// int 21h; true when DOS set the carry flag (failed, its error code in ax).
inline bool dos(Regs& r) {
    bool carry;
    asm volatile(
        "pushl %%ebp\n\t"
        "int $0x21\n\t"
        "popl %%ebp"
        : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(carry)
        :
        : "memory", "cc");
    return carry;
}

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

// Function 40h on a handle; bytes written.
inline std::size_t write_handle(int handle, const char* text, std::size_t length) {
    Regs r;
    r.ax = 0x4000;
    r.bx = static_cast<std::uint32_t>(handle);
    r.cx = length;
    r.dx = reinterpret_cast<std::uintptr_t>(text);
    return dos(r) ? 0 : (r.ax & 0xFFFF);
}

// A text and CR LF to standard output.
inline void put_text_line(const char* text) {
    std::size_t length = 0;
    while (text[length] != '\0') ++length;
    write_handle(1, text, length);
    write_handle(1, "\r\n", 2);
}

}  // namespace pc
