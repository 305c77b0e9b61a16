// DOS file services over POSIX. Handles are file descriptors. Names resolve beneath the
// current directory: a symbolic link is followed only while it stays inside (a trusted
// file server's default), one leading outside is as good as missing. The search lists
// what a get could open: regular files, such links to regular files included;
// everything else and dot files stay out of it.
//
// The directory is a long-name one seen through DOS, as a DOS PC sees a disk with long
// names: the search gives each file's short name (short_names.h), and a name given to
// open, create or test for matches an entry when case is ignored or when it is that
// entry's short name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif
#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/services/short_names.h"
#include "platform/pc_contract.h"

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

// A directory's entries ("." and ".." aside) with their short names.
struct Directory {
    std::vector<std::string> names;
    std::vector<std::string> shorts;
};

// Reads the directory at dir, a path beneath the current one ("" for the current one
// itself). One that cannot be read has no entries.
Directory read_directory(const std::string& dir) {
    Directory found;
    const int fd =
        open_beneath(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return found;
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return found;
    }
    while (const dirent* entry = readdir(d)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") found.names.emplace_back(name);
    }
    closedir(d);
    found.shorts = short_names(found.names);
    return found;
}

// A name as DOS takes it, turned into the path of what it means: each component that
// one entry of its directory answers to (case aside, or as its short name) becomes that
// entry's own name; others stay as given.
struct Resolved {
    std::string path;
    int last = NO_ENTRY;    // the entry the last component found, NO_ENTRY or AMBIGUOUS
    bool reachable = true;  // false: a directory on the way could be more than one
};

Resolved resolve(const char* name) {
    Resolved r;
    for (const char* part = name;;) {
        const char* end = std::strchr(part, '/');
        const std::string_view component(
            part, end ? static_cast<std::size_t>(end - part) : std::strlen(part));
        int found = NO_ENTRY;
        std::string_view real = component;
        if (!component.empty() && component != "." && component != "..") {
            const Directory dir = read_directory(r.path);
            found = find_entry(dir.names, dir.shorts, component);
            if (found >= 0) {
                r.path += dir.names[static_cast<std::size_t>(found)];
                real = {};
            }
        }
        r.path += real;
        if (!end) {
            r.last = found;
            return r;
        }
        if (found == AMBIGUOUS) r.reachable = false;
        r.path += '/';
        part = end + 1;
    }
}

}  // namespace

// The whole directory is read when the search starts: the short names depend on all of
// its names. Plain files are picked as the search goes.
struct FindState {
    Directory dir;
    std::size_t next = 0;
};

ffblk::ffblk() : ff_name{}, ff_fsize(0) {}
ffblk::~ffblk() = default;

bool getcwd(char* buf, std::size_t size) {
    return size > 0 && ::getcwd(buf, size) != nullptr;
}

int findfirst(const char* pattern, ffblk* block) {
    block->state.reset();
    if (std::strcmp(pattern, "*.*") != 0) return -1;
    const int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;  // the current directory is gone or unreadable
    ::close(fd);
    block->state = std::make_unique<FindState>();
    Directory& dir = block->state->dir;
    dir = read_directory("");
    // In name order, as a tidy DOS directory gives them, not the host's hash order. The
    // names shown are short forms in capitals, so the order is blind to case.
    std::vector<std::size_t> order(dir.names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return dir.shorts[a] < dir.shorts[b]; });
    Directory sorted;
    for (const std::size_t i : order) {
        sorted.names.push_back(std::move(dir.names[i]));
        sorted.shorts.push_back(std::move(dir.shorts[i]));
    }
    dir = std::move(sorted);
    return findnext(block);
}

int findnext(ffblk* block) {
    if (!block->state) return -1;
    FindState& search = *block->state;
    while (search.next < search.dir.names.size()) {
        const std::size_t i = search.next++;
        const std::string& name = search.dir.names[i];
        if (name[0] == '.') continue;
        // The search runs in the current directory, where names resolve as a get's do.
        const int fd = open_beneath(name.c_str(), O_PATH | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        const bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        ::close(fd);
        if (!regular) continue;
        const std::string& short_name = search.dir.shorts[i];
        std::memcpy(block->ff_name, short_name.c_str(), short_name.size() + 1);
        block->ff_fsize = static_cast<long>(st.st_size);
        return 0;
    }
    block->state.reset();
    return -1;
}

bool entry_exists(const char* name) {
    const Resolved r = resolve(name);
    if (!r.reachable) return false;
    if (r.last != NO_ENTRY) return true;  // one entry or more answer to it
    const int fd = open_beneath(r.path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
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
    const Resolved r = resolve(name);
    if (!r.reachable || r.last == AMBIGUOUS) return -1;  // which file is meant is unknown
    // O_NONBLOCK keeps a FIFO or a device from blocking the open itself.
    const int fd = open_beneath(r.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    const Resolved r = resolve(name);
    if (!r.reachable || r.last != NO_ENTRY) {
        // An entry answers to the name, case aside or as a short name: DOS names know no
        // case, so a new one of that name would be the same name.
        *error = r.reachable ? OpenError::exists : OpenError::cant_open;
        return -1;
    }
    const int fd = open_beneath(
        r.path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        *error = OpenError::none;
        return fd;
    }
    // Only EEXIST means something is there: "NEW/" (EISDIR) or a loop of links on the
    // way (ELOOP) name nothing that exists.
    *error = errno == EEXIST ? OpenError::exists : OpenError::cant_open;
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

namespace {
std::uint8_t part_memory[PART_MEMORY_BYTES];
}  // namespace

void far_put(std::size_t offset, const void* from, std::size_t length) {
    std::memcpy(part_memory + offset, from, length);
}

void far_get(std::size_t offset, void* to, std::size_t length) {
    std::memcpy(to, part_memory + offset, length);
}

bool dos_seek(int handle, long offset) {
    return lseek(handle, offset, SEEK_SET) == offset;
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
