// The console edition's abort: ESC during a wait on the line abandons the running
// operation. The driver raises it; the command loop alone catches it.
#pragma once

#include <csetjmp>

// The key that abandons what waits for the Apple II.
inline constexpr int KEY_ESC = 27;

// raise_abort() jumps back to abort_point, which the command loop sets (setjmp/longjmp
// in both builds: SBL.COM has no exceptions). Nothing on the way is destroyed, so an
// operation keeps what the abort must give back in `held` (sbl.h), and the loop releases
// it; the frames in between hold nothing else that needs destroying.
extern std::jmp_buf* abort_point;
[[noreturn]] void raise_abort();
