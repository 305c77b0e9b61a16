// The real PC's own forms of the contract's parts (platform/pc_contract.h includes this
// header first; nothing else should): port I/O and the interrupt flag as the CPU's own
// instructions, the handler type, DOS's path rules and search block.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

// Path syntax, for the rule that keeps names from the Apple II in the current directory:
// DOS takes both slashes, and a colon names a drive.
inline constexpr char PATH_SEPARATORS[] = "/\\";
inline constexpr char DRIVE_MARK = ':';
// DOS keeps 8.3 names only, and a device name opens the device: names from the Apple II
// must be DOS names as given (protocol/name_rule_dos.h).
inline constexpr bool SHORT_NAMES_ONLY = true;

inline std::uint8_t inportb(std::uint16_t port) {
    std::uint8_t value;
    asm volatile("inb %w1, %b0" : "=a"(value) : "Nd"(port));
    return value;
}

inline void outportb(std::uint16_t port, std::uint8_t value) {
    asm volatile("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

// CLI / STI. The memory clobber keeps the compiler from moving the ring's updates
// across them.
inline void disable() {
    asm volatile("cli" : : : "memory");
}
inline void enable() {
    asm volatile("sti" : : : "memory");
}

// What an interrupt vector holds: a far address (what getvect finds, and what setvect
// puts back), or a handler of ours, which the vector then reaches through the entry in
// runtime/start.S. One handler of ours is installed at a time.
class InterruptHandler {
  public:
    constexpr InterruptHandler() = default;
    InterruptHandler(void (*handler)()) : handler_(handler) {}  // NOLINT: as a vector takes it

  private:
    friend InterruptHandler getvect(int vector);
    friend void setvect(int vector, InterruptHandler handler);
    void (*handler_)() = nullptr;
    std::uint16_t offset_ = 0;
    std::uint16_t segment_ = 0;
};

// The search block holds DOS's search state (functions 4Eh/4Fh) and nothing else: it
// needs no closing. The search also leaves out system files and the volume label.
struct ffblk {
    char dta[43];  // DOS's disk transfer area for the search
    char ff_name[13];
    long ff_fsize;
};

// No screen-less run and no log under DOS: the program leaves out what it would build
// for news lines and the log (inline_calls.h).
inline constexpr bool SCREEN_ONLY = true;

}  // namespace pc
