// The modelled PC's devices as one machine: two UARTs wired to host lines, the PIC,
// the vector table and the CPU interrupt flag. dos.h's free functions act on the
// single instance returned by machine(); tests may reset it between cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pc {

struct IoAccess {
    std::uint16_t port;
    std::uint8_t value;
    bool write;
    bool operator==(const IoAccess&) const = default;
};

// Device state of COMn's host side, as the help text and the open failure report it.
// not_serial: a file or a device that is not a terminal; refused: the device did not
// take the line settings (read back after setting them).
enum class PortState { ready, missing, permission_denied, in_use, not_serial, refused };

// COMn's host device: SBL_COMn when set (empty: no such port), else the platform
// default (Linux /dev/ttyS<n-1>; macOS none). n is 1..9.
std::string com_device(int n);
PortState probe_com(int n);
// Whether COMn is wired to a serial line, whose bytes take their time to cross, rather
// than to a pty, whose bytes arrive at once: only then do arrival times say anything
// about the far end. False while COMn is not open.
bool com_has_wire(int n);
const char* port_state_text(PortState state);
// Why COMn could not be opened, for the row under "Unable to open port": the device and
// its state ("COM1 is /dev/ttyUSB0: permission denied -- join the dialout group"), or
// nullptr when the port itself is fine (a speed the program refused). The text stays
// valid until the next call.
const char* com_open_failure(int n);
// For the help text: a heading and a line per COM1 to COMcount on standard output, each
// with its device and its state.
void show_com_ports(int count);
// Users of terminal programs type the device: the first argument that is a path (begins
// with '/' or '.') becomes COM1's device for this run (SBL_COM1) and reads as "1".
void take_device_argument(int argc, char** argv);

class Machine;
Machine& machine();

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
