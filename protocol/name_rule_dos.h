// What a file name from the Apple II may name under MS-DOS, besides the shared rule
// (name_rule.h): DOS keeps 8.3 names and quietly cuts or rewrites any other, so a name
// that is not a DOS name as given would open a file of another name ("GAMEDISK1.DSK"
// opens GAMEDISK.DSK). And a device name (CON, NUL, COM1...) opens the device, in any
// directory and with any extension. Both are names that cannot be opened.
//
// SBL.COM applies it; the console edition on Linux keeps long names (the listing shows
// their short aliases, which pass this rule). Pure logic, tested natively.
#pragma once

#include <cstddef>
#include <cstring>

namespace protocol {

namespace dos_name_detail {

inline constexpr std::size_t BASE_MAX = 8;
inline constexpr std::size_t EXTENSION_MAX = 3;

// Printable 7-bit characters DOS takes in a name; lower case stands for upper case.
inline bool is_name_char(char c) {
    if (c <= ' ' || c > '~') return false;
    return std::strchr("\"*+,./:;<=>?[\\]|", c) == nullptr;
}

inline char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// CON, PRN, AUX, NUL, CLOCK$, COM1-9, LPT1-9 (a base of len characters at part).
inline bool is_device(const char* part, std::size_t len) {
    char word[BASE_MAX + 1] = {};
    for (std::size_t i = 0; i < len; ++i) word[i] = upper(part[i]);
    static constexpr const char* DEVICES[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
    for (const char* device : DEVICES) {
        if (std::strcmp(word, device) == 0) return true;
    }
    return len == 4 && (std::strncmp(word, "COM", 3) == 0 || std::strncmp(word, "LPT", 3) == 0) &&
           word[3] >= '1' && word[3] <= '9';
}

// One component: 1 to 8 name characters, then optionally a dot and at most 3 more.
inline bool is_dos_component(const char* part, std::size_t len) {
    std::size_t base = 0;
    while (base < len && part[base] != '.') ++base;
    if (base == 0 || base > BASE_MAX || is_device(part, base)) return false;
    for (std::size_t i = 0; i < base; ++i) {
        if (!is_name_char(part[i])) return false;
    }
    if (base == len) return true;
    const std::size_t extension = len - base - 1;
    if (extension > EXTENSION_MAX) return false;
    for (std::size_t i = base + 1; i < len; ++i) {
        if (!is_name_char(part[i])) return false;  // a second dot among them
    }
    return true;
}

}  // namespace dos_name_detail

// True when every component of name (between / or \) is a DOS name as given and none
// names a device. Run after the shared rule, which refuses roots, drives and "..".
inline bool dos_name_allowed(const char* name) {
    for (const char* part = name;;) {
        std::size_t len = 0;
        while (part[len] != '\0' && part[len] != '/' && part[len] != '\\') ++len;
        if (!dos_name_detail::is_dos_component(part, len)) return false;
        if (part[len] == '\0') return true;
        part += len + 1;
    }
}

}  // namespace protocol
