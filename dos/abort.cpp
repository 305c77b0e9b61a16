/*
 * Jumps through a shared pointer that starts null, so setjmp comes first.
 */
#include "dos/abort.h"

std::jmp_buf* abort_point;

void raise_abort() {
    // The 1 makes setjmp's second return differ from its first, 0.
    std::longjmp(*abort_point, 1);
}
