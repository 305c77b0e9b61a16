// Preloaded by the tests into a program that opens a pty as its port: the pty plays a
// serial driver with low-latency mode. TIOCGSERIAL answers from the pty's remembered
// flags (none at first), and every TIOCSSERIAL is kept and written down, one line to
// the file SBL_TEST_SERIAL_LOG names: "pts/N low latency on" or "... off". Every other
// device and request goes to the real ioctl.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <mutex>

namespace {

struct Remembered {
    dev_t device;
    int flags;
};
Remembered g_ptys[64];
int g_count = 0;
std::mutex g_lock;

int& flags_of(dev_t device) {
    for (int i = 0; i < g_count; ++i) {
        if (g_ptys[i].device == device) return g_ptys[i].flags;
    }
    const int slot = g_count < 64 ? g_count++ : 63;
    g_ptys[slot] = {device, 0};
    return g_ptys[slot].flags;
}

void note(dev_t device, bool on) {
    const char* path = getenv("SBL_TEST_SERIAL_LOG");
    if (!path) return;
    char line[64];
    const int n = snprintf(line, sizeof line, "pts/%u low latency %s\n",
                           minor(device) + (major(device) - 136) * 256, on ? "on" : "off");
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, static_cast<size_t>(n)) != n) {
    }
    close(fd);
}

bool pty_device(int fd, dev_t* device) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    *device = st.st_rdev;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    dev_t device;
    if ((request == TIOCGSERIAL || request == TIOCSSERIAL) && arg && pty_device(fd, &device)) {
        std::lock_guard<std::mutex> hold(g_lock);
        auto* s = static_cast<serial_struct*>(arg);
        int& flags = flags_of(device);
        if (request == TIOCGSERIAL) {
            memset(s, 0, sizeof *s);
            s->flags = flags;
        } else {
            flags = s->flags;
            note(device, (flags & ASYNC_LOW_LATENCY) != 0);
        }
        return 0;
    }
    using Real = int (*)(int, unsigned long, ...);
    static Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "ioctl"));
    return real(fd, request, arg);
}
