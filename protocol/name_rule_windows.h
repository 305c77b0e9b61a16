// What a file name from the Apple II may reach on Windows: an entry of the current
// directory or below it, and never a device.
//
// Windows gives a name more ways out than POSIX: both separators, drive letters ("C:x"
// is relative to C:'s own current directory), ':' streams, UNC and device namespaces
// (which begin with a separator), and the reserved device names, which open a device
// in any directory and with any extension ("nul.dsk", "COM1.txt"). It also drops
// trailing dots and spaces from a component, so ".. " is "..". Pure logic, so it is
// tested natively beside the other name rules.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "protocol/name_rule.h"

namespace protocol {

namespace windows_name_detail {

inline char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// A component made of dots and spaces only, other than ".": after Windows drops the
// trailing ones it is ".." or nothing, which is never a file of this directory.
inline bool is_dot_component(const char* part, std::size_t len) {
    if (len == 1 && part[0] == '.') return false;
    for (std::size_t i = 0; i < len; ++i) {
        if (part[i] != '.' && part[i] != ' ') return false;
    }
    return true;
}

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (and the console's CONIN$ and CONOUT$) name a
// device whatever follows the first dot, and with trailing spaces.
inline bool is_device_component(const char* part, std::size_t len) {
    std::size_t base = 0;
    while (base < len && part[base] != '.') ++base;
    while (base > 0 && part[base - 1] == ' ') --base;
    char word[8] = {};
    if (base < 3 || base > 7) return false;
    for (std::size_t i = 0; i < base; ++i) word[i] = upper(part[i]);
    for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (std::strcmp(word, device) == 0) return true;
    }
    return base == 4 && (std::strncmp(word, "COM", 3) == 0 || std::strncmp(word, "LPT", 3) == 0) &&
           word[3] >= '1' && word[3] <= '9';
}

}  // namespace windows_name_detail

// True when name may be opened or created: the shared rule (name_rule.h), and not
// absolute either way (no leading separator, no drive letter, no ':' anywhere), no ".."
// component (nor one that Windows reads as ".."), no component that names a device,
// and a last component that names an entry, not the directory itself.
inline bool windows_name_allowed(const char* name) {
    using namespace windows_name_detail;
    // Both separators; ':' anywhere is a drive or a stream.
    if (!name_allowed(name, PathSyntax{"\\/", ':'})) return false;
    for (const char* part = name;;) {
        std::size_t len = 0;
        while (part[len] != '\0' && !is_separator(part[len])) ++len;
        if (is_dot_component(part, len) || is_device_component(part, len)) return false;
        if (part[len] == '\0') return !(len == 1 && part[0] == '.');  // the directory itself
        part += len + 1;
    }
}

}  // namespace protocol
