// Preloaded into Wine's processes by the sblwin launcher. Three small jobs, each
// limited to what the dialog edition needs of a serial device under Wine:
//
//  - Modem lines on a pty. A pty has no DTR or RTS, so Wine's TIOCMGET/TIOCMSET
//    fail and EscapeCommFunction(SETDTR) reports ERROR_NOT_SUPPORTED. On a pty the
//    shim answers the modem-line ioctls from remembered state instead; every other
//    device and request goes to the real ioctl.
//  - Exclusive ports. Wine lets two CreateFile calls share one COM device; the
//    console edition locks its device with flock, so the shim takes the same lock
//    when the wineserver opens a COM port for read and write, and fails the open with
//    EACCES (ERROR_ACCESS_DENIED) when another program holds it.
//  - Hidden host ports. Wine hands every /dev/ttyS*, ttyUSB* and ttyACM* it finds to a
//    COM number the registry does not map; the launcher maps the ports itself, so
//    those probes are told the device is not there.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

// Unix98 pty slaves use majors 136 to 143.
bool is_pty(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned m = major(st.st_rdev);
    return m >= 136 && m <= 143;
}

// Remembered modem lines, per pty device (a descriptor may be duplicated).
struct Lines {
    dev_t device;
    int bits;
};
Lines g_lines[64];
int g_line_count = 0;
std::mutex g_lines_lock;

int& lines_of(dev_t device) {
    for (int i = 0; i < g_line_count; ++i) {
        if (g_lines[i].device == device) return g_lines[i].bits;
    }
    const int slot = g_line_count < 64 ? g_line_count++ : 63;
    g_lines[slot] = {device, 0};
    return g_lines[slot].bits;
}

// Answers a modem-line request on a pty; false when the request is not one.
bool modem_request(int fd, unsigned long request, void* arg, int* result) {
    if (request != TIOCMGET && request != TIOCMSET && request != TIOCMBIS && request != TIOCMBIC) {
        return false;
    }
    if (arg == nullptr || !is_pty(fd)) return false;
    struct stat st;
    fstat(fd, &st);
    std::lock_guard<std::mutex> hold(g_lines_lock);
    int& bits = lines_of(st.st_rdev);
    int* value = static_cast<int*>(arg);
    switch (request) {
        case TIOCMGET:
            *value = bits;
            break;
        case TIOCMSET:
            bits = *value;
            break;
        case TIOCMBIS:
            bits |= *value;
            break;
        case TIOCMBIC:
            bits &= ~*value;
            break;
    }
    *result = 0;
    return true;
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

bool is_host_serial(const char* path) {
    return path != nullptr && (starts_with(path, "/dev/ttyS") || starts_with(path, "/dev/ttyUSB") ||
                               starts_with(path, "/dev/ttyACM"));
}

// The wineserver opens a port as PREFIX/dosdevices/comN.
bool is_com_link(const char* path) {
    if (path == nullptr) return false;
    const char* at = strstr(path, "/dosdevices/com");
    if (at == nullptr) return false;
    at += strlen("/dosdevices/com");
    if (*at < '0' || *at > '9') return false;
    while (*at >= '0' && *at <= '9') ++at;
    return *at == '\0';
}

// After a successful open: lock a COM port opened for writing, or give it back.
int lock_port(const char* path, int flags, int fd) {
    if (fd < 0 || (flags & O_ACCMODE) != O_RDWR || !is_com_link(path)) return fd;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

// A modem-line request on a pty is answered here; anything else goes to `real`.
int forward_ioctl(int (*real)(int, unsigned long, ...), int fd, unsigned long request, void* arg) {
    int result;
    if (modem_request(fd, request, arg, &result)) return result;
    return real(fd, request, arg);
}

mode_t mode_arg(int flags, va_list args) {
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    static auto real = next<int (*)(int, unsigned long, ...)>("ioctl");
    return forward_ioctl(real, fd, request, arg);
}

#if !defined(__LP64__)
// 32-bit glibc built for 64-bit time routes ioctl here.
int __ioctl_time64(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    static auto real = next<int (*)(int, unsigned long, ...)>("__ioctl_time64");
    return forward_ioctl(real != nullptr ? real : next<int (*)(int, unsigned long, ...)>("ioctl"),
                         fd, request, arg);
}
#endif

int access(const char* path, int mode) {
    if (is_host_serial(path)) {
        errno = ENOENT;
        return -1;
    }
    static auto real = next<int (*)(const char*, int)>("access");
    return real(path, mode);
}

#define SBL_OPEN(name)                                                  \
    int name(const char* path, int flags, ...) {                        \
        va_list args;                                                   \
        va_start(args, flags);                                          \
        const mode_t mode = mode_arg(flags, args);                      \
        va_end(args);                                                   \
        static auto real = next<int (*)(const char*, int, ...)>(#name); \
        return lock_port(path, flags, real(path, flags, mode));         \
    }
#define SBL_OPENAT(name)                                                     \
    int name(int dir, const char* path, int flags, ...) {                    \
        va_list args;                                                        \
        va_start(args, flags);                                               \
        const mode_t mode = mode_arg(flags, args);                           \
        va_end(args);                                                        \
        static auto real = next<int (*)(int, const char*, int, ...)>(#name); \
        return lock_port(path, flags, real(dir, path, flags, mode));         \
    }

SBL_OPEN(open)
SBL_OPEN(open64)
SBL_OPENAT(openat)
SBL_OPENAT(openat64)

}  // extern "C"
