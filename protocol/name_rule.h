// What a file name from the Apple II may reach. The name is used as a path relative to
// the current directory; this rule keeps it there and keeps it printable. Whether a
// symbolic link on the way leads outside is the platform's to check, when it opens.
//
// The rule here is what both editions share; an edition with stricter names of its own
// (drive letters, reserved device names) refuses those after this rule has passed.
#pragma once

#include <cstddef>

namespace protocol {

enum class NameVerdict {
    allowed,
    empty,
    absolute,      // starts with '/'
    parent,        // has a ".." component
    control_byte,  // 00-1F or 7F: the system refuses such names
};

constexpr bool is_control_byte(unsigned char c) {
    return c < 0x20 || c == 0x7F;
}

constexpr NameVerdict check_name(const char* name) {
    if (name[0] == '\0') return NameVerdict::empty;
    if (name[0] == '/') return NameVerdict::absolute;
    for (const char* p = name; *p != '\0'; ++p) {
        if (is_control_byte(static_cast<unsigned char>(*p))) return NameVerdict::control_byte;
    }
    for (const char* part = name; *part != '\0';) {
        std::size_t len = 0;
        while (part[len] != '\0' && part[len] != '/') ++len;
        if (len == 2 && part[0] == '.' && part[1] == '.') return NameVerdict::parent;
        part += len;
        if (*part == '/') ++part;
    }
    return NameVerdict::allowed;
}

constexpr bool name_allowed(const char* name) {
    return check_name(name) == NameVerdict::allowed;
}

}  // namespace protocol
