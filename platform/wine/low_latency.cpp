/*
 * Switches serial devices to low-latency mode on construction and back on destruction. Each end
 * opens a device just long enough for the ioctls, so only the records in ports_ link the two, not
 * an open descriptor. mapped_devices builds the list of paths from the environment.
 */
#include "platform/wine/low_latency.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/com_device.h"
#include "platform/wine/wine_prefix.h"

namespace wine {

namespace {

// Opened only for the ioctl: non-blocking, so a port without carrier does not hang,
// and without taking the console edition's lock.
int open_device(const std::string& device, dev_t* rdev) {
    struct stat st {};
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return -1;
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) *rdev = st.st_rdev;
    return fd;
}

}  // namespace

LowLatencyPorts::LowLatencyPorts(const std::vector<std::string>& devices, host::SerialIoctl io)
    : io_(io) {
    for (const std::string& device : devices) {
        dev_t rdev = 0;
        const int fd = open_device(device, &rdev);
        if (fd < 0) continue;
        const host::LowLatency mode = host::enter_low_latency(fd, io_);
        ::close(fd);
        // A device listed twice gets one record: the second pass finds the flag already set and
        // owes nothing.
        if (mode.owed) ports_.push_back({device, rdev, mode});
    }
}

LowLatencyPorts::~LowLatencyPorts() {
    for (Port& p : ports_) {
        dev_t rdev = 0;
        const int fd = open_device(p.device, &rdev);
        if (fd < 0) continue;  // unplugged: the setting went with the device
        // After a replug the same path may lead to another device number, whose settings were
        // never changed here.
        if (rdev == p.rdev) host::leave_low_latency(fd, p.mode, io_);
        ::close(fd);
    }
}

std::vector<std::string> LowLatencyPorts::owed() const {
    std::vector<std::string> out;
    for (const Port& p : ports_) out.push_back(p.device);
    return out;
}

std::vector<std::string> mapped_devices() {
    std::vector<std::string> out;
    for (int n = 1; n <= MAX_COM; ++n) {
        // A variable set but empty counts too; open_device turns down an empty path.
        if (std::getenv(("SBL_COM" + std::to_string(n)).c_str())) {
            out.push_back(host::com_device(n));
        }
    }
    return out;
}

}  // namespace wine
