/*
 * Reads and rewrites sections of Wine's text registry files, tells whether a Wine server is
 * serving a prefix, and makes per-run copies of a prefix. The registry functions work on text
 * passed in and returned, so loading and saving the file is the caller's job; read_ports and
 * write_ports are thin layers over read_section and write_section. copy_prefix walks the source
 * tree with nftw, whose callback copy_entry finds the source, the target and the error text
 * through thread-local pointers. Failures in writing registry text or in copying are thrown as
 * std::runtime_error, while the reading functions give nullopt and the server check gives false.
 */
#include "platform/wine/wine_prefix.h"

#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace wine {

namespace {

const char* const PORTS = "Software\\Wine\\Ports";

// Blank lines come back as empty strings, which the section functions need because a blank line
// ends a section. A final newline adds no extra element: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// A key as its section header starts in the file: backslashes doubled.
std::string header_of(const std::string& key) {
    std::string out = "[";
    for (char c : key) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out + "]";
}

// The header includes its closing bracket, so a subkey such as Ports\\Sub does not match Ports.
// The space form is a header followed by its time stamp.
bool is_section_header(const std::string& line, const std::string& header) {
    return line.rfind(header + " ", 0) == 0 || line == header;
}

// A registry string: backslash and quote escaped, anything beyond ASCII as \x{hex}
// of its code point, as Wine writes them.
std::string reg_string(const std::string& utf8) {
    std::string out = "\"";
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            if (c == '\\' || c == '"') out += '\\';
            if (c < 0x20 || c == 0x7F) throw std::runtime_error("control byte in a path");
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // Number of continuation bytes after this lead byte; -1 marks a continuation byte standing
        // where a character should start.
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        if (extra < 0 || i + extra >= utf8.size()) {
            throw std::runtime_error("path is not UTF-8");
        }
        // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or
        // three continuation bytes. For C3 A9, C3 leaves 3, and (3 << 6) | 0x29 is E9, written as
        // \x{00e9}.
        unsigned code = c & (0x3F >> extra);
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(utf8[i + k]);
            if ((cc & 0xC0) != 0x80) throw std::runtime_error("path is not UTF-8");
            code = (code << 6) | (cc & 0x3F);
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\x{%04x}", code);
        out += buf;
        i += extra + 1;
    }
    return out + "\"";
}

// The reverse of the decoding in reg_string: E9 becomes C0 | 3 and 80 | 29, the bytes C3 A9.
void append_utf8(std::string* out, unsigned long code) {
    if (code < 0x80) {
        *out += static_cast<char>(code);
    } else if (code < 0x800) {
        *out += static_cast<char>(0xC0 | (code >> 6));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *out += static_cast<char>(0xE0 | (code >> 12));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *out += static_cast<char>(0xF0 | (code >> 18));
        *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Reads back a quoted registry string from position `at` (the opening quote).
std::optional<std::string> parse_reg_string(const std::string& line, std::size_t* at) {
    // `at` moves past the closing quote only on success; on nullopt it stays where it was.
    if (*at >= line.size() || line[*at] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = *at + 1; i < line.size(); ++i) {
        if (line[i] == '"') {
            *at = i + 1;
            return out;
        }
        // Tested before the plain escape below, which would otherwise drop the backslash and keep
        // "x{" as text. An escaped backslash followed by "x{" does not match here, since its
        // second character is another backslash.
        if (line.compare(i, 3, "\\x{") == 0) {
            const std::size_t close = line.find('}', i);
            if (close == std::string::npos) return std::nullopt;
            append_utf8(&out, std::strtoul(line.c_str() + i + 3, nullptr, 16));
            i = close;
            continue;
        }
        // Steps over the backslash so that the next character is taken literally; an escaped quote
        // therefore does not end the string.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        out += line[i];
    }
    return std::nullopt;
}

}  // namespace

std::string prefix_path() {
    // An empty variable counts as unset.
    if (const char* p = std::getenv("SBL_WINEPREFIX"); p != nullptr && *p != '\0') {
        // A trailing slash would put the runs' copies (PREFIX-n) inside the prefix.
        std::string path(p);
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return path;
    }
    // Only an absolute path is accepted; a relative one falls through to HOME.
    if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x == '/') {
        return std::string(x) + "/sorbel/wine";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/sorbel/wine";
}

// Only the first matching section is read, up to its blank line. A section without string values
// gives an empty map, which callers can tell from the nullopt of a missing one.
std::optional<Values> read_section(const std::string& reg, const std::string& key) {
    const std::string header = header_of(key);
    const std::vector<std::string> lines = split_lines(reg);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_section_header(lines[i], header)) continue;
        Values values;
        for (std::size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j) {
            std::size_t at = 0;
            const auto name = parse_reg_string(lines[j], &at);
            // Skips lines that do not open with a quoted name, such as #time. A value that is not
            // a plain quoted string, such as dword:, is passed over below.
            if (!name || at >= lines[j].size() || lines[j][at] != '=') continue;
            ++at;
            const auto value = parse_reg_string(lines[j], &at);
            if (value) values[*name] = *value;
        }
        return values;
    }
    return std::nullopt;
}

// Everything but # lines directly under the header is replaced, including values that are not
// strings. An existing header keeps its own stamp; `now` is used only for a section that has to be
// added.
std::string write_section(const std::string& reg, const std::string& key, const Values& values,
                          long long now) {
    const std::string header = header_of(key);
    std::vector<std::string> entries;
    for (const auto& [name, value] : values)
        entries.push_back(reg_string(name) + "=" + reg_string(value));
    std::vector<std::string> lines = split_lines(reg);
    std::vector<std::string> out;
    bool placed = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.push_back(lines[i]);
        if (!is_section_header(lines[i], header)) continue;
        // Keep the header and its #time line; replace the values up to the blank line.
        std::size_t j = i + 1;
        while (j < lines.size() && !lines[j].empty() && lines[j][0] == '#')
            out.push_back(lines[j++]);
        while (j < lines.size() && !lines[j].empty()) ++j;
        out.insert(out.end(), entries.begin(), entries.end());
        // The loop's ++i then lands on the blank line at j, which is copied as usual and keeps the
        // next section apart.
        i = j - 1;
        placed = true;
    }
    if (!placed) {
        // Sections are separated by a blank line, so one is added unless the text is empty or
        // already ends with one.
        if (!out.empty() && !out.back().empty()) out.emplace_back();
        out.push_back(header + " " + std::to_string(now));
        out.insert(out.end(), entries.begin(), entries.end());
    }
    std::string text;
    for (const std::string& line : out) text += line + "\n";
    return text;
}

std::optional<PortMap> read_ports(const std::string& system_reg) {
    const auto values = read_section(system_reg, PORTS);
    if (!values) return std::nullopt;
    PortMap ports;
    for (const auto& [name, path] : *values) {
        // Four characters are the least that leave something after "COM"; COM7 gives 7.
        if (name.size() >= 4 && name.compare(0, 3, "COM") == 0)
            ports[std::atoi(name.c_str() + 3)] = path;
    }
    return ports;
}

std::string write_ports(const std::string& system_reg, const PortMap& ports, long long now) {
    Values values;
    for (const auto& [n, path] : ports) values["COM" + std::to_string(n)] = path;
    return write_section(system_reg, PORTS, values, now);
}

namespace {

// Whether some process holds a write lock on the file.
bool locked(const std::string& path) {
    // Without O_CREAT the question never creates a lock file; a file that cannot be opened counts
    // as not locked.
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // Zeroed start and length, with SEEK_SET, cover the whole file. F_GETLK takes no lock: it sets
    // l_type to F_UNLCK when nothing conflicts. Locks held by this process itself are not
    // reported.
    struct flock query {};
    query.l_type = F_WRLCK;
    query.l_whence = SEEK_SET;
    const bool held = fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
    close(fd);
    return held;
}

}  // namespace

bool server_running(const std::string& prefix) {
    struct stat st;
    // stat follows links, so a prefix reached through a symlink yields the device and inode of the
    // real directory, which form the server directory's name.
    if (stat(prefix.c_str(), &st) != 0) return false;
    // The server holds a write lock on the lock file in its directory while it runs;
    // asking about the lock never disturbs it, however busy its socket is. Upstream
    // Wine keeps that directory in /tmp/.wine-UID; Debian's in a directory of random
    // name, under the runtime directory or /tmp, that PREFIX/wineserver names.
    char leaf[64];
    // Device 0x802 and inode 0x1a2b give "/server-802-1a2b/lock". Two full 64-bit numbers need 46
    // characters and the terminator, so 64 is enough.
    std::snprintf(leaf, sizeof leaf, "/server-%llx-%llx/lock",
                  static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    const std::string uid = std::to_string(getuid());
    std::vector<std::string> dirs = {"/tmp/.wine-" + uid};
    std::ifstream named(prefix + "/wineserver");
    std::string name;
    if (std::getline(named, name) && !name.empty() && name.find('/') == std::string::npos) {
        if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && *run == '/') {
            dirs.push_back(std::string(run) + "/" + name);
        }
        // Often the same directory as the one above; asking twice does no harm, and this covers an
        // environment without XDG_RUNTIME_DIR.
        dirs.push_back("/run/user/" + uid + "/" + name);
        dirs.push_back("/tmp/" + name);
    }
    for (const std::string& dir : dirs) {
        if (locked(dir + leaf)) return true;
    }
    return false;
}

// Trailing slashes go first, so "/a/p/" with n = 2 gives "/a/p-2" beside the prefix rather than
// "/a/p/-2" inside it.
std::string run_prefix(const std::string& prefix, int n) {
    std::string path = prefix;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return n <= 1 ? path : path + "-" + std::to_string(n);
}

namespace {

// A file that cannot be opened reads as empty text, with no error.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Wine's own files, the bulk of a prefix (some hundred megabytes): written only when
// Wine itself is updated, so copies share them.
bool shared_in_copies(const std::string& relative) {
    // `relative` must come without a leading slash. The trailing slashes here keep a sibling such
    // as system32x from matching.
    for (const char* dir :
         {"drive_c/windows/system32/", "drive_c/windows/syswow64/", "drive_c/windows/winsxs/"}) {
        if (relative.rfind(dir, 0) == 0) return true;
    }
    return false;
}

void copy_bytes(const std::string& from, const std::string& to, mode_t mode) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw std::runtime_error("cannot read " + from + ": " + std::strerror(errno));
    // O_EXCL makes an existing target an error, so the copy must go into a fresh tree. The umask
    // still applies to the mode.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (out < 0) {
        close(in);
        throw std::runtime_error("cannot write " + to + ": " + std::strerror(errno));
    }
    char buffer[1 << 16];
    bool good = true;
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 || write(out, buffer, static_cast<std::size_t>(n)) != n) {
            good = false;
            break;
        }
    }
    close(in);
    // close comes first in the condition so that it runs even after a failed copy; it can also
    // report a write error that was delayed until then.
    if (close(out) != 0 || !good) throw std::runtime_error("cannot copy " + from + " to " + to);
}

// nftw has no room for a caller's state.
thread_local const std::string* g_from = nullptr;
// Set by copy_prefix just before its walk and cleared after it; copy_entry uses them unchecked.
// Being per thread, they do not mix between copies on different threads.
thread_local const std::string* g_to = nullptr;
thread_local std::string* g_error = nullptr;

int copy_entry(const char* path, const struct stat* st, int type, struct FTW*) {
    // With a source of "/a/p", the path "/a/p/dosdevices" leaves "/dosdevices", and the root
    // itself leaves an empty string.
    const std::string relative = std::string(path).substr(g_from->size());
    // A run links its own ports; the copy starts with none.
    if (relative == "/sorbel-ports" || relative.rfind("/sorbel-ports/", 0) == 0) return 0;
    const std::string target = *g_to + relative;
    // nftw is a C function, so the exception is caught here: its text goes to g_error and the
    // return of 1 stops the walk.
    try {
        if (type == FTW_D) {
            // The root already exists, made by copy_prefix. The walk reports a directory before
            // its contents, so parents are there in time.
            if (!relative.empty() && mkdir(target.c_str(), st->st_mode & 07777) != 0) {
                throw std::runtime_error("cannot make " + target + ": " + std::strerror(errno));
            }
        } else if (type == FTW_SL) {
            char link[PATH_MAX];
            // readlink adds no terminator, so the length n bounds the string. The link's text is
            // copied unchanged, and a relative link thus resolves within the copy.
            const ssize_t n = readlink(path, link, sizeof link - 1);
            if (n < 0 || symlink(std::string(link, static_cast<std::size_t>(n)).c_str(),
                                 target.c_str()) != 0) {
                throw std::runtime_error("cannot copy the link " + target);
            }
        } else if (type == FTW_F) {
            // When hard linking fails, for instance across file systems, the file is copied
            // instead. Here link is the system call; the array of that name exists only in the
            // branch above.
            if (!(shared_in_copies(relative.substr(1)) && link(path, target.c_str()) == 0)) {
                copy_bytes(path, target, st->st_mode);
            }
        }
    } catch (const std::runtime_error& e) {
        *g_error = e.what();
        return 1;
    }
    return 0;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) {
    return remove(path) == 0 ? 0 : 1;
}

void remove_tree(const std::string& dir) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) return;
    // FTW_DEPTH visits contents before their directory, which must be empty to be removed.
    // FTW_PHYS removes symlinks themselves; without it the walk would follow a drive link out of
    // the prefix and delete what it points at.
    if (nftw(dir.c_str(), remove_entry, 32, FTW_DEPTH | FTW_PHYS) != 0) {
        throw std::runtime_error("cannot remove " + dir + ": " + std::strerror(errno));
    }
}

}  // namespace

void copy_prefix(const std::string& from, const std::string& to) {
    // A target inside the source would make the walk run into its own output.
    if (to.rfind(from + "/", 0) == 0) throw std::runtime_error(to + " lies inside " + from);
    // Wine stamps a prefix with the setup it was made or last updated by.
    const std::string stamp = "/.update-timestamp";
    struct stat st;
    if (stat((to + "/system.reg").c_str(), &st) == 0 &&
        read_all(to + stamp) == read_all(from + stamp)) {
        return;
    }
    const std::string fresh = to + ".new";
    const std::string old = to + ".old";
    // Clears what an interrupted earlier call left behind; copy_entry fails on names that already
    // exist.
    remove_tree(fresh);
    remove_tree(old);
    if (mkdir(fresh.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + fresh + ": " + std::strerror(errno));
    }
    std::string error;
    g_from = &from;
    g_to = &fresh;
    g_error = &error;
    const int failed = nftw(from.c_str(), copy_entry, 32, FTW_PHYS);
    g_from = g_to = nullptr;
    g_error = nullptr;
    if (failed != 0) {
        // A failed cleanup is swallowed so that the error that stopped the copy is the one thrown.
        try {
            remove_tree(fresh);
        } catch (const std::runtime_error&) {
        }
        // The text is empty when nftw itself failed rather than copy_entry.
        throw std::runtime_error(error.empty() ? "cannot copy " + from : error);
    }
    // An out-of-date copy makes way for the new one.
    if (stat(to.c_str(), &st) == 0 && rename(to.c_str(), old.c_str()) != 0) {
        throw std::runtime_error("cannot replace " + to + ": " + std::strerror(errno));
    }
    if (rename(fresh.c_str(), to.c_str()) != 0) {
        throw std::runtime_error("cannot make " + to + ": " + std::strerror(errno));
    }
    // Done last, once the new copy is in place; an exception from here does not undo it.
    remove_tree(old);
}

}  // namespace wine
