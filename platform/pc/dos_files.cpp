// DOS file services over POSIX. Handles are file descriptors. Names resolve beneath the
// current directory: a symbolic link is followed only while it stays inside (a trusted
// file server's default), one leading outside is as good as missing. The search lists
// what a get could open: regular files, such links to regular files included;
// everything else and dot files stay out of it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/pc/dos.h"

namespace pc {

#ifndef O_PATH
#define O_PATH O_RDONLY  // enough to stat what the name leads to
#endif

namespace {

// Whether path, resolved, lies in the current directory or below it.
bool resolves_inside(const char* path) {
    char here[PATH_MAX];
    char there[PATH_MAX];
    if (!::getcwd(here, sizeof here) || !::realpath(path, there)) return false;
    const std::size_t n = std::strlen(here);
    return std::strncmp(here, there, n) == 0 && (there[n] == '\0' || there[n] == '/' || n == 1);
}

// open() with the name resolved beneath the current directory; a link leading outside
// fails with EXDEV.
int open_beneath(const char* name, int flags, mode_t mode = 0) {
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_BENEATH;
    const long got = ::syscall(SYS_openat2, AT_FDCWD, name, &how, sizeof how);
    if (got >= 0 || errno != ENOSYS) return static_cast<int>(got);
#endif
    // Without openat2: check what the directory part and, when it is followed, the name
    // itself resolve to. A race with a link changed in between is left open here.
    std::string dir = name;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : dir.substr(0, slash + 1);
    if (!resolves_inside(dir.c_str())) {
        errno = EXDEV;
        return -1;
    }
    const int fd = ::open(name, flags, mode);
    if (fd >= 0 && !(flags & (O_NOFOLLOW | O_CREAT)) && !resolves_inside(name)) {
        ::close(fd);
        errno = EXDEV;
        return -1;
    }
    return fd;
}

}  // namespace

struct FindState {
    DIR* dir = nullptr;
    ~FindState() {
        if (dir) closedir(dir);
    }
};

ffblk::ffblk() : ff_name{}, ff_fsize(0) {}
ffblk::~ffblk() = default;

bool getcwd(char* buf, std::size_t size) {
    return size > 0 && ::getcwd(buf, size) != nullptr;
}

int findfirst(const char* pattern, ffblk* block) {
    block->state.reset();
    if (std::strcmp(pattern, "*.*") != 0) return -1;
    DIR* dir = opendir(".");
    if (!dir) return -1;
    block->state = std::make_unique<FindState>();
    block->state->dir = dir;
    return findnext(block);
}

int findnext(ffblk* block) {
    if (!block->state) return -1;
    DIR* dir = block->state->dir;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // The search runs in the current directory, where names resolve as a get's do.
        const int fd = open_beneath(entry->d_name, O_PATH | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (!regular) continue;
        const std::size_t length = std::strlen(entry->d_name);
        if (length >= sizeof block->ff_name) continue;
        std::memcpy(block->ff_name, entry->d_name, length + 1);
        block->ff_fsize = static_cast<long>(st.st_size);
        return 0;
    }
    block->state.reset();
    return -1;
}

bool entry_exists(const char* name) {
    const int fd = open_beneath(name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

long time_seconds() {
    return static_cast<long>(std::time(nullptr));
}

std::uint64_t uclock() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000u +
           static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

int dos_open_read(const char* name) {
    // O_NONBLOCK keeps a FIFO or a device from blocking the open itself.
    const int fd = open_beneath(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int dos_create_new(const char* name, OpenError* error) {
    // A file past RLIMIT_FSIZE must give a short write, not end the program.
    static const bool file_size_signal_ignored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)file_size_signal_ignored;
    const int fd =
        open_beneath(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *error = OpenError::none;
        return fd;
    }
    *error = (errno == EEXIST || errno == EISDIR || errno == ELOOP) ? OpenError::exists
                                                                    : OpenError::cant_open;
    return -1;
}

long dos_read(int handle, void* buf, std::size_t len) {
    auto* p = static_cast<char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::read(handle, p + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            return done > 0 ? static_cast<long>(done) : -1;
        }
    }
    return static_cast<long>(done);
}

long dos_write(int handle, const void* buf, std::size_t len) {
    const auto* p = static_cast<const char*>(buf);
    std::size_t done = 0;
    while (done < len) {
        const ssize_t n = ::write(handle, p + done, len - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == ENOSPC || errno == EFBIG)) {
            break;  // disk full: as on DOS, fewer bytes written and no error
        } else {
            return done > 0 ? static_cast<long>(done) : -1;
        }
    }
    return static_cast<long>(done);
}

bool dos_rewind(int handle) {
    return lseek(handle, 0, SEEK_SET) == 0;
}

long dos_file_length(int handle) {
    struct stat st;
    return fstat(handle, &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

bool dos_commit(int handle) {
    int r;
    do {
        r = fsync(handle);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

void dos_close(int handle) {
    if (handle >= 0) ::close(handle);
}

}  // namespace pc
