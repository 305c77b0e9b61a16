// The contract's calls that do nothing, or answer a constant, on the real PC, defined
// inline so that the compiler drops the code around their calls as well.
// platform/pc_contract.h includes this header after its declarations; nothing else should.
#pragma once

#include <cstddef>

namespace pc {

// Ctrl-C (int 23h) ends the program with status 130 once our vector is given back and
// our line masked at the PIC; a critical error (int 24h) fails the DOS call instead of
// offering Abort. DOS gives back the rest as the program ends.
void install_break_handling();

inline int run_program(int argc, char** argv, int (*body)(int, char**)) {
    install_break_handling();
    return body(argc, argv);
}
// Ctrl-C leaves through DOS at once: no last word.
inline void at_program_end(void (*)()) {}
// A port's device does not come and go under DOS: there is no news of a line to give.
inline void set_line_notice_sink(LineNoticeSink) {}
// Arrival times would need a finer clock than DOS keeps (see uclock), so the port
// counts as one whose times say nothing, as a pty does.
inline bool com_has_wire(int) {
    return false;
}

// No screen-less run and no log under DOS: the screen is the only news.
inline void news(const char*) {}
inline bool log_kept() {
    return false;
}
inline void log_digest_start() {}
inline void log_digest_add(const void*, std::size_t) {}
inline void log_command(const CommandRecord&) {}

}  // namespace pc
