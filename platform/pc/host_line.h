// The host side of one COM port: the serial device or pty that SBL_COMn names,
// opened raw, non-blocking and exclusive (flock and TIOCEXCL). It carries the UART's
// line settings to termios and its modem lines to TIOCMBIS/TIOCMBIC (a pty has none;
// that is not an error), reads host bytes in chunks into a small buffer that the
// board hands to the UART one at a time, and gathers transmit bytes into a buffer that
// goes to the device when the program next lets the devices run (a keyboard test or a
// wait), so a sector costs one write() rather than one per byte.
//
// When the device goes away (read() gives 0 or EIO, poll() reports a hang-up, write()
// fails) the line turns silent: its descriptor is closed and nothing polls or reads
// it any more; a later open() may bring it back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pc/machine.h"

namespace pc {

class HostLine {
  public:
    HostLine() = default;
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;
    ~HostLine() { close(); }

    // Opens the device; ready on success, else why not. An open line is closed first.
    PortState open(const std::string& device);
    // Releases the device and its lock; bytes still buffered are dropped.
    void close();
    // Whether the device could be opened now by us, found without opening it: a
    // character device we may read and write, locked by no other program.
    static PortState probe(const std::string& device);

    bool live() const { return fd_ >= 0; }
    // The device is a serial line rather than a pty.
    bool wire() const { return fd_ >= 0 && wire_; }
    // The device went away after it had been opened.
    bool silent() const { return silent_; }
    int fd() const { return fd_; }
    const std::string& device() const { return device_; }

    // UART settings: bits per second, LCR frame bits, modem outputs.
    void set_speed(long bits_per_second);
    void set_frame(std::uint8_t lcr);
    void set_modem_lines(bool dtr, bool rts);

    // The next received byte, or -1 when none is there now.
    int next_byte();
    bool has_buffered() const { return head_ < tail_; }
    // Takes one byte for the device; false when the output buffer is full. A line that
    // is not live swallows the byte, as a UART without a cable would send it anyway.
    bool send(std::uint8_t byte);
    // Writes what the device takes now of the buffered output.
    void flush();
    bool output_pending() const { return out_len_ > 0; }
    // poll() reported a hang-up or an error on the descriptor.
    void hang_up();

  private:
    int fd_ = -1;
    bool silent_ = false;
    bool wire_ = false;
    std::string device_;
    std::uint8_t buffer_[4096];
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::uint8_t out_[4096];
    std::size_t out_len_ = 0;
};

// The nearest termios speed to what the UART's divisor gives, within 300..115200.
long line_speed_for_divisor(std::uint16_t divisor);

}  // namespace pc
