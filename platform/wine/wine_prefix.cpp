#include "platform/wine/wine_prefix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
        const int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
        if (extra < 0 || i + extra >= utf8.size()) {
            throw std::runtime_error("path is not UTF-8");
        }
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
    if (*at >= line.size() || line[*at] != '"') return std::nullopt;
    std::string out;
    for (std::size_t i = *at + 1; i < line.size(); ++i) {
        if (line[i] == '"') {
            *at = i + 1;
            return out;
        }
        if (line.compare(i, 3, "\\x{") == 0) {
            const std::size_t close = line.find('}', i);
            if (close == std::string::npos) return std::nullopt;
            append_utf8(&out, std::strtoul(line.c_str() + i + 3, nullptr, 16));
            i = close;
            continue;
        }
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        out += line[i];
    }
    return std::nullopt;
}

}  // namespace

std::string prefix_path() {
    if (const char* p = std::getenv("SBL_WINEPREFIX"); p != nullptr && *p != '\0') return p;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x != nullptr && *x == '/') {
        return std::string(x) + "/sorbel/wine";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/sorbel/wine";
}

std::optional<Values> read_section(const std::string& reg, const std::string& key) {
    const std::string header = header_of(key);
    const std::vector<std::string> lines = split_lines(reg);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!is_section_header(lines[i], header)) continue;
        Values values;
        for (std::size_t j = i + 1; j < lines.size() && !lines[j].empty(); ++j) {
            std::size_t at = 0;
            const auto name = parse_reg_string(lines[j], &at);
            if (!name || at >= lines[j].size() || lines[j][at] != '=') continue;
            ++at;
            const auto value = parse_reg_string(lines[j], &at);
            if (value) values[*name] = *value;
        }
        return values;
    }
    return std::nullopt;
}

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
        i = j - 1;
        placed = true;
    }
    if (!placed) {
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
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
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
    if (stat(prefix.c_str(), &st) != 0) return false;
    // The server holds a write lock on the lock file in its directory while it runs;
    // asking about the lock never disturbs it, however busy its socket is. Upstream
    // Wine keeps that directory in /tmp/.wine-UID; Debian's in a directory of random
    // name, under the runtime directory or /tmp, that PREFIX/wineserver names.
    char leaf[64];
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
        dirs.push_back("/run/user/" + uid + "/" + name);
        dirs.push_back("/tmp/" + name);
    }
    for (const std::string& dir : dirs) {
        if (locked(dir + leaf)) return true;
    }
    return false;
}

}  // namespace wine
