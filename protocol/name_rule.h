// What a file name from the Apple II may reach. The name is used as a path relative to
// the current directory; this rule keeps it there and keeps it printable. Whether a
// symbolic link on the way leads outside is the platform's to check, when it opens.
//
// The rule here is what both editions share, for the platform's path syntax (DOS takes
// both slashes and has drives); an edition with stricter names of its own (reserved
// device names) refuses those after this rule has passed.
#pragma once

#include <cstddef>

namespace protocol {

// How a platform writes paths: its separators, and the mark of a drive (NUL: none).
struct PathSyntax {
    const char* separators = "/";
    char drive_mark = '\0';
};

enum class NameVerdict {
    allowed,
    empty,
    absolute,      // starts with a separator
    drive,         // names a drive
    parent,        // has a ".." component
    control_byte,  // 00-1F or 7F: the system refuses such names
};

constexpr bool is_control_byte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

constexpr bool is_separator(char c, const PathSyntax& syntax) {
    for (const char* s = syntax.separators; *s != '\0'; ++s) {
        if (c == *s) return true;
    }
    return false;
}

constexpr NameVerdict check_name(const char* name, const PathSyntax& syntax = {}) {
    if (name[0] == '\0') return NameVerdict::empty;
    if (is_separator(name[0], syntax)) return NameVerdict::absolute;
    for (const char* p = name; *p != '\0'; ++p) {
        if (is_control_byte(static_cast<unsigned char>(*p))) return NameVerdict::control_byte;
        if (syntax.drive_mark != '\0' && *p == syntax.drive_mark) return NameVerdict::drive;
    }
    for (const char* part = name; *part != '\0';) {
        std::size_t len = 0;
        while (part[len] != '\0' && !is_separator(part[len], syntax)) ++len;
        if (len == 2 && part[0] == '.' && part[1] == '.') return NameVerdict::parent;
        part += len;
        if (*part != '\0') ++part;
    }
    return NameVerdict::allowed;
}

constexpr bool name_allowed(const char* name, const PathSyntax& syntax = {}) {
    return check_name(name, syntax) == NameVerdict::allowed;
}

}  // namespace protocol
