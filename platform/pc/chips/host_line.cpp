#include "platform/pc/chips/host_line.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace pc {

namespace {

struct Speed {
    long bits_per_second;
    speed_t code;
};
constexpr Speed SPEEDS[] = {{300, B300},     {600, B600},     {1200, B1200},    {1800, B1800},
                            {2400, B2400},   {4800, B4800},   {9600, B9600},    {19200, B19200},
                            {38400, B38400}, {57600, B57600}, {115200, B115200}};

PortState state_for_errno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return PortState::permission_denied;
        case EBUSY:
        case EWOULDBLOCK:
            return PortState::in_use;
        default:
            return PortState::missing;
    }
}

// Opens read/write, non-blocking, and takes the advisory lock; -1 with *state set.
int open_locked(const std::string& device, PortState* state) {
    if (device.empty()) {
        *state = PortState::missing;
        return -1;
    }
    const int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *state = state_for_errno(errno);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *state = state_for_errno(errno);
        ::close(fd);
        return -1;
    }
    *state = PortState::ready;
    return fd;
}

// A pty's slave: Linux numbers them from major 136 on; macOS names them /dev/ttysNNN.
bool is_pty(int fd, const std::string& device) {
#if defined(__linux__)
    (void)device;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
#else
    (void)fd;
    return device.rfind("/dev/ttys", 0) == 0;
#endif
}

speed_t speed_code(long bits_per_second) {
    for (const Speed& s : SPEEDS) {
        if (s.bits_per_second == bits_per_second) return s.code;
    }
    return B115200;  // line_speed_for_divisor gives only speeds of the table
}

void set_frame_bits(termios& tio, std::uint8_t lcr) {
    static constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag &= ~(CSIZE | CSTOPB | PARENB | PARODD);
    tio.c_cflag |= SIZES[lcr & 0x03];
    if (lcr & 0x04) tio.c_cflag |= CSTOPB;
    if (lcr & 0x08) {
        tio.c_cflag |= PARENB;
        if (!(lcr & 0x10)) tio.c_cflag |= PARODD;
    }
}

// Whether a character device is a terminal, found without opening it: Linux files each
// device under its class in sysfs. A pty's slave has no entry; open() asks isatty().
bool tty_class(const struct stat& st) {
#if defined(__linux__)
    char path[64];
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/subsystem", major(st.st_rdev),
                  minor(st.st_rdev));
    char target[256];
    const ssize_t n = ::readlink(path, target, sizeof target - 1);
    if (n <= 0) return true;
    target[n] = '\0';
    const char* name = std::strrchr(target, '/');
    return std::strcmp(name ? name + 1 : target, "tty") == 0;
#else
    (void)st;
    return true;
#endif
}

}  // namespace

long line_speed_for_divisor(std::uint16_t divisor) {
    // The chip divides by 65536 when the latch holds 0.
    const long wanted = 115200L / (divisor == 0 ? 65536L : divisor);
    long best = SPEEDS[0].bits_per_second;
    for (const Speed& s : SPEEDS) {
        if (std::labs(s.bits_per_second - wanted) < std::labs(best - wanted)) {
            best = s.bits_per_second;
        }
    }
    return best;
}

namespace {
// Whether another process holds an flock on the file (Linux lists them in /proc/locks
// as MAJOR:MINOR:INODE of the file's filesystem device, in hexadecimal).
bool locked_elsewhere(const struct stat& st) {
#if defined(__linux__)
    std::FILE* locks = std::fopen("/proc/locks", "r");
    if (!locks) return false;
    char line[256];
    bool held = false;
    while (!held && std::fgets(line, sizeof line, locks)) {
        unsigned maj = 0, min = 0;
        unsigned long inode = 0;
        char kind[16];
        if (std::sscanf(line, "%*[^:]: %15s %*s %*s %*d %x:%x:%lu", kind, &maj, &min, &inode) ==
            4) {
            held = std::strcmp(kind, "FLOCK") == 0 && inode == st.st_ino &&
                   maj == major(st.st_dev) && min == minor(st.st_dev);
        }
    }
    std::fclose(locks);
    return held;
#else
    (void)st;
    return false;
#endif
}
}  // namespace

PortState HostLine::probe_device(const std::string& device) {
    // Never opened here: opening a tty raises its modem lines.
    if (device.empty()) return PortState::missing;
    struct stat st;
    if (::stat(device.c_str(), &st) != 0) {
        return errno == EACCES ? PortState::permission_denied : PortState::missing;
    }
    if (::access(device.c_str(), R_OK | W_OK) != 0) return state_for_errno(errno);
    if (!S_ISCHR(st.st_mode) || !tty_class(st)) return PortState::not_serial;
    return locked_elsewhere(st) ? PortState::in_use : PortState::ready;
}

PortState HostLine::open(const std::string& device, const LineSettings& settings) {
    close();
    device_ = device;
    PortState state;
    const int fd = open_locked(device, &state);
    if (fd < 0) return state;
    if (!isatty(fd) || tcgetattr(fd, &found_) != 0) {
        ::close(fd);
        return PortState::not_serial;
    }
    ioctl(fd, TIOCEXCL);
    fd_ = fd;
    pty_ = is_pty(fd, device);
    const PortState applied = apply(settings, true);
    if (applied != PortState::ready) {
        close();
        return applied;
    }
    // Replies held back by a USB adapter cost a transfer up to its timer per sector.
    const host::LowLatency asked = host::enter_low_latency(fd_, serial_ioctl_);
    if (device != latency_device_) latency_ = {};
    latency_.owed = latency_.owed || asked.owed;
    latency_device_ = device;
    // What arrived before the port was programmed is not the program's: a freshly
    // programmed UART holds nothing.
    tcflush(fd_, TCIFLUSH);
    return PortState::ready;
}

void HostLine::close() {
    if (fd_ >= 0) {
        host::leave_low_latency(fd_, latency_, serial_ioctl_);
        tcsetattr(fd_, TCSANOW, &found_);
        ioctl(fd_, TIOCNXCL);
        ::close(fd_);  // drops the flock with the last descriptor
    }
    fd_ = -1;
    silent_ = false;
    head_ = tail_ = 0;
    out_len_ = 0;
}

void HostLine::hang_up() {
    if (fd_ < 0) return;
    // A device that is gone took its settings with it; one that only hung up keeps
    // the debt for its next open.
    host::leave_low_latency(fd_, latency_, serial_ioctl_);
    ::close(fd_);
    fd_ = -1;
    silent_ = true;  // bytes it sent before going are still handed on
}

PortState HostLine::configure(const LineSettings& settings) {
    if (fd_ < 0) return PortState::missing;
    const PortState applied = apply(settings, false);
    if (applied != PortState::ready) close();
    return applied;
}

void HostLine::drop_input() {
    if (fd_ >= 0) tcflush(fd_, TCIFLUSH);
    head_ = tail_ = 0;
}

PortState HostLine::apply(const LineSettings& settings, bool everything) {
    if (everything || settings.bits_per_second != applied_.bits_per_second ||
        settings.frame != applied_.frame) {
        termios wanted = found_;
        cfmakeraw(&wanted);
        wanted.c_cflag |= CLOCAL | CREAD;
        wanted.c_cflag &= ~CRTSCTS;
        wanted.c_iflag &= ~(IXON | IXOFF | IXANY);
        wanted.c_cc[VMIN] = 1;
        wanted.c_cc[VTIME] = 0;
        if (settings.frame >= 0) set_frame_bits(wanted, static_cast<std::uint8_t>(settings.frame));
        if (settings.bits_per_second != 0) {
            const speed_t code = speed_code(settings.bits_per_second);
            cfsetispeed(&wanted, code);
            cfsetospeed(&wanted, code);
        }
        termios got{};
        if (pty_) {
            // A pty has 8 data bits without parity whatever it is asked, and refuses
            // (EINVAL) a second request for what it cannot do.
            wanted.c_cflag &= ~(CSIZE | PARENB);
            wanted.c_cflag |= CS8;
        }
        if (tcsetattr(fd_, TCSANOW, &wanted) != 0 || tcgetattr(fd_, &got) != 0 ||
            !termios_taken(wanted, got)) {
            return PortState::refused;
        }
    }
    if (everything || settings.dtr != applied_.dtr || settings.rts != applied_.rts) {
        // A pty has no modem lines (ENOTTY/EINVAL): nothing to set, and no error.
        int on = (settings.dtr ? TIOCM_DTR : 0) | (settings.rts ? TIOCM_RTS : 0);
        int off = (settings.dtr ? 0 : TIOCM_DTR) | (settings.rts ? 0 : TIOCM_RTS);
        if (on) ioctl(fd_, TIOCMBIS, &on);
        if (off) ioctl(fd_, TIOCMBIC, &off);
    }
    applied_ = settings;
    return PortState::ready;
}

bool termios_taken(const termios& wanted, const termios& got) {
    constexpr tcflag_t CONTROL = CSIZE | CSTOPB | PARENB | PARODD | CLOCAL | CREAD | CRTSCTS;
    constexpr tcflag_t INPUT =
        IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY;
    constexpr tcflag_t LOCAL = ECHO | ECHONL | ICANON | ISIG | IEXTEN;
    return (wanted.c_cflag & CONTROL) == (got.c_cflag & CONTROL) &&
           (wanted.c_iflag & INPUT) == (got.c_iflag & INPUT) &&
           (wanted.c_lflag & LOCAL) == (got.c_lflag & LOCAL) &&
           (wanted.c_oflag & OPOST) == (got.c_oflag & OPOST) &&
           cfgetispeed(&wanted) == cfgetispeed(&got) && cfgetospeed(&wanted) == cfgetospeed(&got) &&
           wanted.c_cc[VMIN] == got.c_cc[VMIN] && wanted.c_cc[VTIME] == got.c_cc[VTIME];
}

int HostLine::next_byte() {
    if (head_ < tail_) return buffer_[head_++];
    if (fd_ < 0) return -1;
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n > 0) {
        head_ = 1;
        tail_ = static_cast<std::size_t>(n);
        return buffer_[0];
    }
    head_ = tail_ = 0;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) hang_up();
    return -1;
}

bool HostLine::send(std::uint8_t byte) {
    if (fd_ < 0) return true;
    if (out_len_ == sizeof out_) return false;
    out_[out_len_++] = byte;
    return true;
}

void HostLine::flush() {
    std::size_t done = 0;
    while (fd_ >= 0 && done < out_len_) {
        const ssize_t n = ::write(fd_, out_ + done, out_len_ - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            hang_up();
        }
    }
    if (fd_ < 0) {
        out_len_ = 0;
        return;
    }
    std::memmove(out_, out_ + done, out_len_ - done);
    out_len_ -= done;
}

}  // namespace pc
