// What a COM port's UART is wired to, as the board sees it: bytes in and out, the line
// settings the UART was programmed with, and what a wait can sleep on. The host line
// (host_line.h, a tty or pty) is the program's; tests put a scripted line in its place
// (tests/native/pc/scripted_line.h) to drive the chips and the driver without a clock.
//
// Bytes come in chunks, as host reads give them: next_byte() takes the next chunk when
// the one it holds is used up, and has_buffered() says whether a byte can be had
// without asking the host. Output is gathered by send() and leaves at flush().
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// Device state of COMn's host side, as the help text and the open failure report it.
// not_serial: a file or a device that is not a terminal; refused: the device did not
// take the line settings (read back after setting them).
enum class PortState { ready, missing, permission_denied, in_use, not_serial, refused };

// The UART's programming as the line carries it.
struct LineSettings {
    long bits_per_second = 0;  // 0: no divisor written yet; the device keeps its own
    int frame = -1;            // LCR bits 0-5 (word length, stop bits, parity); -1: not
                               // written yet, the line stays at 8 bits without parity
    bool dtr = false;
    bool rts = false;
    bool operator==(const LineSettings&) const = default;
};

class Line {
  public:
    virtual ~Line() = default;

    // Opens the device at these settings, dropping whatever it received before: ready,
    // else why not (the line is then closed). An open line is closed first.
    virtual PortState open(const std::string& device, const LineSettings& settings) = 0;
    // Gives the device back as it was found.
    virtual void close() = 0;
    // Whether open() could succeed now, found without opening anything.
    virtual PortState probe(const std::string& device) const = 0;
    // New settings for an open line; when the device does not take them the line is
    // closed and the answer says why.
    virtual PortState configure(const LineSettings& settings) = 0;
    // Drops what the device has received and not yet handed on: the program programs
    // the port afresh, and a freshly programmed UART holds nothing.
    virtual void drop_input() = 0;

    virtual bool live() const = 0;
    // Bytes take their time to cross (a serial line, not a pty).
    virtual bool wire() const = 0;
    // The device went away after it had been opened (closed since, nothing polled).
    virtual bool silent() const = 0;
    virtual const std::string& device() const = 0;

    // The next received byte, or -1 when none is there now.
    virtual int next_byte() = 0;
    virtual bool has_buffered() const = 0;
    // Takes one byte for the device; false when the output buffer is full. A line that
    // is not live swallows the byte, as a UART without a cable sends it anyway.
    virtual bool send(std::uint8_t byte) = 0;
    // Hands the device what it takes now of the gathered output.
    virtual void flush() = 0;
    virtual bool output_pending() const = 0;

    // For the waits: a descriptor to poll, or -1; whether the far end has input ready
    // that needs no waiting; and the poll's news that the descriptor hung up.
    virtual int descriptor() const { return -1; }
    virtual bool input_ready() const { return false; }
    virtual void hang_up() = 0;
};

}  // namespace pc
