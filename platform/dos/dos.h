// Inside platform/dos: the DOS services (int 21h) SBL.COM calls itself, and the
// program's end. The contract's DOS parts (vectors, files, the search, the clock of
// days and seconds, the program's run) are in dos.cpp.
//
// Interrupts come whenever the CPU takes them: a handler of ours is entered through the
// assembly stub in runtime/start.S, which gives it our segments and a stack of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/registers.h"
#include "platform/pc_contract.h"

namespace pc {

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

inline std::size_t write_handle(int handle, const char* text, std::size_t length) {
    Regs r;
    r.ax = 0x4000;
    r.bx = static_cast<std::uint32_t>(handle);
    r.cx = length;
    r.dx = reinterpret_cast<std::uintptr_t>(text);
    return dos(r) ? 0 : (r.ax & 0xFFFF);
}

// A text and CR LF to standard output.
void put_text_line(const char* text);

// install_break_handling, which run_program calls, is in inline_calls.h.
// Gives back what the program changed of the machine (our interrupt vector)
// and ends with status (int 21h 4Ch).
[[noreturn]] void exit_program(int status);
// A message to standard error and exit_program(255).
[[noreturn]] void fatal(const char* text);

}  // namespace pc
