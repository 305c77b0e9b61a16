// Low-latency mode and the adapter's reply delay (Linux; elsewhere nothing happens).
//
// A USB serial adapter may hold what it receives for up to its latency timer (FTDI's:
// 16 ms) before the host sees it, and every sector of a transfer waits for a one-byte
// reply: 560 replies, each late by up to that much. A driver that can shorten the hold
// does so when asked for low-latency mode (TIOCSSERIAL with ASYNC_LOW_LATENCY); a
// usb-serial port whose chip has a timer shows it in sysfs as `latency_timer`. A device
// that has neither (a pty, a built-in port) is left alone, and nothing is said.
//
// The ioctl goes through a function the caller may pass, so tests can stand in for a
// driver; sysfs is read under sysfs_root(), which SBL_SYSFS_ROOT moves for tests.
#pragma once

#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/serial.h>
#include <sys/sysmacros.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace host {

using SerialIoctl = int (*)(int fd, unsigned long request, void* arg);

inline int system_ioctl(int fd, unsigned long request, void* arg) {
    return ::ioctl(fd, request, arg);
}

// What enter_low_latency changed on one device, so that leave_low_latency can put it
// back. Nothing is owed when the device refused or was in low-latency mode already.
struct LowLatency {
    bool owed = false;
};

// Asks the device's driver for low-latency mode. Refusal (a pty: ENOTTY) is silent.
inline LowLatency enter_low_latency(int fd, SerialIoctl io = system_ioctl) {
    LowLatency mode;
#if defined(__linux__)
    serial_struct s{};
    if (fd < 0 || io(fd, TIOCGSERIAL, &s) != 0) return mode;
    if (s.flags & ASYNC_LOW_LATENCY) return mode;
    s.flags |= ASYNC_LOW_LATENCY;
    mode.owed = io(fd, TIOCSSERIAL, &s) == 0;
#else
    (void)fd;
    (void)io;
#endif
    return mode;
}

// Turns low-latency mode off again if enter_low_latency turned it on; leaves the rest
// of the driver's settings as they are now. False when something was owed and the
// device would not take it back (gone, or hung up); the debt is kept then.
inline bool leave_low_latency(int fd, LowLatency& mode, SerialIoctl io = system_ioctl) {
    if (!mode.owed) return true;
#if defined(__linux__)
    serial_struct s{};
    if (fd < 0 || io(fd, TIOCGSERIAL, &s) != 0) return false;
    s.flags = static_cast<int>(static_cast<unsigned>(s.flags) & ~unsigned{ASYNC_LOW_LATENCY});
    if (io(fd, TIOCSSERIAL, &s) != 0) return false;
#else
    (void)fd;
    (void)io;
#endif
    mode.owed = false;
    return true;
}

// Where sysfs is mounted: SBL_SYSFS_ROOT when set (tests), else /sys.
inline std::string sysfs_root() {
    const char* root = std::getenv("SBL_SYSFS_ROOT");
    return root && *root ? root : "/sys";
}

struct LatencyTimer {
    int ms = 0;
    std::string path;  // the sysfs file, for the hint
};

// The latency timer of the usb-serial port behind a device node (through links such as
// /dev/serial/by-id), read from ROOT/dev/char/MAJOR:MINOR/device/latency_timer: the
// tty's own folder (the one class/tty/NAME leads to), whose `device` is the port.
// Nothing when the device or the file is not there (most drivers have no timer).
inline std::optional<LatencyTimer> latency_timer(const std::string& device,
                                                 const std::string& root = sysfs_root()) {
#if defined(__linux__)
    struct stat st {};
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) {
        return std::nullopt;
    }
    LatencyTimer timer;
    timer.path = root + "/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                 std::to_string(minor(st.st_rdev)) + "/device/latency_timer";
    std::FILE* f = std::fopen(timer.path.c_str(), "r");
    if (!f) return std::nullopt;
    const bool read = std::fscanf(f, "%d", &timer.ms) == 1;
    std::fclose(f);
    if (!read || timer.ms < 0) return std::nullopt;
    return timer;
#else
    (void)device;
    (void)root;
    return std::nullopt;
#endif
}

// Above this the hold shows in a transfer's time.
inline constexpr int LOW_LATENCY_MS = 1;

// One line on lowering the timer for good (a udev rule does it at every plug-in; see
// the README).
inline std::string lowering_hint(const LatencyTimer& timer) {
    return "to lower it, as root: echo 1 > " + timer.path;
}

}  // namespace host
