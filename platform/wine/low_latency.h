// Low-latency mode for the devices the launcher maps, for as long as SBL.EXE runs.
// Wine's serial driver never asks for it, so the launcher does, once per device before
// the program starts, and turns it off again when the object goes (only where it turned
// it on, and only on the same device node). Devices that refuse (a pty), are absent or
// are held by another program are left alone; nothing is said. Only ports that SBL_COMn
// names are touched: the defaults are built-in ports (no adapter to hold replies back),
// and opening a tty raises its modem lines for that moment.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/serial_latency.h"

namespace wine {

class LowLatencyPorts {
  public:
    // devices: the host devices of the mapped ports.
    explicit LowLatencyPorts(const std::vector<std::string>& devices,
                             host::SerialIoctl io = host::system_ioctl);
    ~LowLatencyPorts();
    LowLatencyPorts(const LowLatencyPorts&) = delete;
    LowLatencyPorts& operator=(const LowLatencyPorts&) = delete;

    // The devices low-latency mode was turned on for.
    std::vector<std::string> owed() const;

  private:
    struct Port {
        std::string device;
        dev_t rdev;
        host::LowLatency mode;
    };
    host::SerialIoctl io_;
    std::vector<Port> ports_;
};

// The devices that SBL_COM1 to SBL_COM9 name.
std::vector<std::string> mapped_devices();

}  // namespace wine
