// Preloaded by bench/turnaround.sh into build/sbl and into build/a2client: records when
// each one's read()s and write()s on the line happen (CLOCK_MONOTONIC, shared by both),
// so the bench can tell the server's own time from the pty's. The server's line is the
// device SBL_COM1 names; the client's (SBL_TIMING_CLIENT set) the first pty master it
// makes, which --serve makes for the line. The log (SBL_TIMING_LOG) is written when
// the program ends normally.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

namespace {

struct Event {
    std::int64_t ns;  // a write's start, a read's end
    char kind;        // 'R' or 'W'
    std::uint16_t length;
    std::uint8_t first;
    std::uint8_t last;
};

constexpr std::size_t CAPACITY = 1 << 20;
Event events[CAPACITY];
std::size_t count = 0;
int line_fd = -1;

std::int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void note(char kind, std::int64_t ns, const void* data, ssize_t n) {
    if (n <= 0 || count == CAPACITY) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    events[count++] =
        Event{ns, kind, static_cast<std::uint16_t>(n > 65535 ? 65535 : n), bytes[0], bytes[n - 1]};
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int track(const char* path, int fd) {
    const char* com = getenv("SBL_COM1");
    if (getenv("SBL_TIMING_CLIENT") != nullptr) return fd;
    if (fd >= 0 && com != nullptr && strcmp(path, com) == 0) line_fd = fd;
    return fd;
}

__attribute__((destructor)) void dump() {
    const char* name = getenv("SBL_TIMING_LOG");
    if (name == nullptr) return;
    std::FILE* out = std::fopen(name, "w");
    if (out == nullptr) return;
    for (std::size_t i = 0; i < count; ++i) {
        const Event& e = events[i];
        std::fprintf(out, "%lld %c %u %02X %02X\n", static_cast<long long>(e.ns), e.kind, e.length,
                     e.first, e.last);
    }
    std::fclose(out);
}

}  // namespace

extern "C" {

int posix_openpt(int flags) {
    static auto real = next<int (*)(int)>("posix_openpt");
    static bool first = true;
    const int fd = real(flags);
    if (first && fd >= 0 && getenv("SBL_TIMING_CLIENT") != nullptr) line_fd = fd;
    first = false;
    return fd;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    static auto real = next<int (*)(const char*, int, ...)>("open");
    return track(path, real(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, int));
    va_end(args);
    static auto real = next<int (*)(const char*, int, ...)>("open64");
    return track(path, real(path, flags, mode));
}

int close(int fd) {
    static auto real = next<int (*)(int)>("close");
    if (fd == line_fd) line_fd = -1;
    return real(fd);
}

ssize_t read(int fd, void* buffer, size_t size) {
    static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t n = real(fd, buffer, size);
    if (fd == line_fd) note('R', now_ns(), buffer, n);
    return n;
}

ssize_t write(int fd, const void* buffer, size_t size) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    const std::int64_t start = fd == line_fd ? now_ns() : 0;
    const ssize_t n = real(fd, buffer, size);
    if (fd == line_fd) note('W', start, buffer, n);
    return n;
}
}
