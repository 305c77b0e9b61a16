// The modelled PC's hooks for tests and benches, beside the contract the program uses
// (platform/pc_contract.h): the one machine (two UARTs wired to host lines, the PIC, the vector
// table and the CPU interrupt flag) reset between cases, a trace of port accesses, the
// devices run and waited on by hand, the host devices behind COMn, and break handling;
// and what the modelled PC's own parts share of it: the scheduler (machine_turn, which
// the console's waits take turns of) and the program's end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/chips/line.h"

namespace pc {

struct IoAccess {
    std::uint16_t port;
    std::uint8_t value;
    bool write;
    bool operator==(const IoAccess&) const = default;
};

// COMn's host device: SBL_COMn when set (empty: no such port), else the platform
// default (Linux /dev/ttyS<n-1>; macOS none). n is 1..9.
std::string com_device(int n);
PortState probe_com(int n);
const char* port_state_text(PortState state);
// Users of terminal programs type the device: the first argument that is a path (begins
// with '/' or '.') becomes COM1's device for this run (SBL_COM1) and reads as "1".
// run_program does this.
void take_device_argument(int argc, char** argv);

class Machine;
Machine& machine();
class Console;

// The one wait of the modelled PC, under every keyboard test and every wait for a key
// or a line. One turn: a pending break ends the program; the devices run (pending
// transmit bytes go out, received ones reach the program); the console shows what
// changed and reports whether a key waits. Then, only when the program is idle (no
// key, no byte in or out in this turn or the one before) and max_ms > 0, it blocks
// until a line or the keyboard has something, at most max_ms, and takes a second turn. So a program
// that sends between its keyboard tests (a listing) never waits, and one that only
// tests (at READY, or waiting for the Apple II) sleeps. True when a key waits.
bool machine_turn(Console& console, int max_ms);

// Ends the program from wherever it is: the link closed (IRQs masked, vectors back,
// host lines released), the terminal given back, standard output flushed, then the
// process ends with status. Every exit that does not return through main comes here.
[[noreturn]] void end_program(int status);
// It writes the last word given to at_program_end (platform/pc_contract.h) once the terminal
// is back.

// News for the user that is no line's (the log's trouble), through the program's
// sink for line notices (set_line_notice_sink); dropped until the program has set one.
void tell_user(const char* text);

// Returns the machine to power-on state: lines closed (each COM wired to its host line
// again), chips reset, default vectors, interrupts enabled, trace off.
void reset_machine();

// Records every port access from now on (the trace is cleared).
void start_io_trace();
std::vector<IoAccess> io_trace();

// Lets the devices catch up: writes pending transmit bytes, moves host bytes into
// the UARTs and delivers interrupts that can be delivered. True when a byte came in
// or an interrupt ran, so a caller about to go idle knows the program has work.
bool service_devices();

// Blocks for at most timeout_ms until a host line has input or can take a pending
// byte, or extra_fd (if >= 0) is readable. Returns at once when a break is pending.
void wait_for_devices(int extra_fd, int timeout_ms);

// Ctrl-C, SIGTERM, SIGHUP, SIGQUIT: the handlers only note the signal. Platform calls check
// it and end the program: the link closed (IRQs masked, vectors back to their
// defaults), host lines released, the terminal restored, status 128 + signal.
void install_break_handling();
void check_break();

}  // namespace pc
