#include <unistd.h>

#include <cstdio>

#include "platform/pc.h"
#include "platform/pc/board.h"
#include "platform/pc/terminal_console.h"

namespace pc {

namespace {

Console* chosen = nullptr;

// Bytes the program has handed a UART that have not yet gone to the host.
bool output_waiting() {
    Machine& m = machine();
    for (int n = 1; n <= Machine::COM_PORTS; ++n) {
        if (m.uart(n).transmit_pending() || m.line(n).output_pending()) return true;
    }
    return false;
}

}  // namespace

bool machine_turn(Console& c, int max_ms) {
    // Turns in a row that moved no byte and found no key. The first after one that did
    // never blocks: the program may have taken those bytes from its ring since and not
    // answered them yet (a listing's pause reply, then its next name).
    static int quiet_turns = 0;
    check_break();
    const bool had_output = output_waiting();
    const bool received = service_devices();
    // Output that went out whole is work done; output the host cannot take yet is a
    // wait for room, which the block below ends as soon as there is some.
    const bool sent = had_output && !output_waiting();
    // A turn that brought bytes shows nothing: the program answers them first.
    if (!received) c.show(false);
    if (c.key_waiting()) {
        quiet_turns = 0;
        return true;
    }
    if (received || sent) {
        quiet_turns = 0;
        return false;
    }
    if (++quiet_turns < 2 || max_ms <= 0) return false;
    // What is due is shown now; the rest when it is due, not before every short sleep.
    const int due_ms = c.show_due_ms();
    if (due_ms == 0) {
        c.show(true);
    } else if (due_ms > 0 && due_ms < max_ms) {
        max_ms = due_ms;
    }
    wait_for_devices(c.input_fd(), max_ms);
    check_break();
    if (service_devices()) quiet_turns = 0;
    if (!c.key_waiting()) return false;
    quiet_turns = 0;
    return true;
}

int run_program(int argc, char** argv, int (*body)(int, char**)) {
    install_break_handling();
    take_device_argument(argc, argv);
    const int status = body(argc, argv);
    console().restore();
    return status;
}

void (*last_word)() = nullptr;

void at_program_end(void (*word)()) {
    last_word = word;
}

void end_program(int status) {
    machine().close_link();
    console().restore();
    restore_terminal();
    if (last_word != nullptr) last_word();
    std::fflush(stdout);
    _exit(status);
}

void set_console(Console* console) {
    chosen = console;
}

Console& console() {
    if (chosen != nullptr) return *chosen;
    // Built on first use and touching nothing until the screen or keyboard is used,
    // so a program that only prints its help never sees the terminal change.
    static TerminalConsole standard;
    return standard;
}

}  // namespace pc
