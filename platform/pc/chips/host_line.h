// The host side of one COM port: the serial device or pty that SBL_COMn names, opened
// raw, non-blocking and exclusive (flock and TIOCEXCL). Only a terminal counts as a
// port. The device's termios is saved at open and put back at close, which every exit
// of the program reaches (the machine's destructor, or the break path's close_link).
// Settings are staged into one termios, set, and read back: a device that does not
// keep what was asked is refused (a pty is asked only for the 8 data bits without
// parity it always has; its own termios keeps stop bits and PARODD). Modem
// lines go to TIOCMBIS/TIOCMBIC (a pty has none; that is not an error). The open also
// asks the driver for low-latency mode (platform/serial_latency.h), and the close turns
// it off again if the open turned it on; a device that went away owes that to its next
// open, in case it is the same one and kept the mode.
//
// Host bytes are read in chunks into a small buffer that the board hands to the UART
// one at a time; transmit bytes are gathered and go to the device when the program next
// lets the devices run (a keyboard test or a wait), so a sector costs one write() rather
// than one per byte.
//
// When the device goes away (read() gives 0 or EIO, poll() reports a hang-up, write()
// fails) the line turns silent: its descriptor is closed and nothing polls or reads it
// any more; the machine opens it again when it comes back.
#pragma once

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pc/chips/line.h"
#include "platform/serial_latency.h"

namespace pc {

class HostLine : public Line {
  public:
    HostLine() = default;
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;
    ~HostLine() override { close(); }

    PortState open(const std::string& device, const LineSettings& settings) override;
    void close() override;
    // A character device that could be a terminal, we may read and write, locked by no
    // other program.
    PortState probe(const std::string& device) const override { return probe_device(device); }
    static PortState probe_device(const std::string& device);
    PortState configure(const LineSettings& settings) override;
    void drop_input() override;

    bool live() const override { return fd_ >= 0; }
    bool wire() const override { return fd_ >= 0 && !pty_; }
    bool silent() const override { return silent_; }
    const std::string& device() const override { return device_; }

    int next_byte() override;
    bool has_buffered() const override { return head_ < tail_; }
    bool send(std::uint8_t byte) override;
    void flush() override;
    bool output_pending() const override { return out_len_ > 0; }

    int descriptor() const override { return fd_; }
    void hang_up() override;

    // The ioctl that low-latency mode goes through (tests stand in for a driver).
    void set_serial_ioctl(host::SerialIoctl io) { serial_ioctl_ = io; }

  private:
    // Stages, sets and reads back what changed (everything: all of it).
    PortState apply(const LineSettings& settings, bool everything);

    int fd_ = -1;
    bool silent_ = false;
    bool pty_ = false;
    std::string device_;
    termios found_{};  // as the device was when we opened it
    host::SerialIoctl serial_ioctl_ = host::system_ioctl;
    host::LowLatency latency_;  // what to put back on latency_device_
    std::string latency_device_;
    LineSettings applied_;
    std::uint8_t buffer_[4096];
    std::size_t head_ = 0;
    std::size_t tail_ = 0;
    std::uint8_t out_[4096];
    std::size_t out_len_ = 0;
};

// The nearest termios speed to what the UART's divisor gives, within 300..115200.
long line_speed_for_divisor(std::uint16_t divisor);

// Whether the device kept the settings that were set: got is what it reads back.
bool termios_taken(const termios& wanted, const termios& got);

}  // namespace pc
