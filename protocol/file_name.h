// The file-name field that follows a get or put command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/line_guard.h"
#include "protocol/link.h"

namespace protocol {

// Reads at most limit bytes, each masked to 7 bits; the first 0 ends the name and is
// not kept. Bytes beyond the limit are left unread for the caller's next read.
// name must hold limit + 1 bytes; it is always NUL-terminated. Returns the length.
template <ByteLink L>
std::size_t read_file_name(L& link, char* name, std::size_t limit) {
    for (std::size_t i = 0; i < limit; ++i) {
        const char c = static_cast<char>(link.receive() & 0x7F);
        name[i] = c;
        if (c == '\0') return i;
    }
    name[limit] = '\0';
    return limit;
}

// The name field as a whole: false when the name is longer than limit bytes. The peer
// sends the name and its NUL and then waits for our answer, so a name that fills the
// field is followed by its NUL at once (taken), or by nothing before the line is quiet;
// anything else is more of a longer name, and it is taken up to its NUL or until the
// line is quiet, so none of it is read as a command.
template <TimedLink L>
bool read_name_field(L& link, char* name, std::size_t limit) {
    if (read_file_name(link, name, limit) < limit) return true;
    if (!link.wait_byte(quiet_us(link))) return true;
    if ((link.receive() & 0x7F) == 0) return true;
    while (link.wait_byte(quiet_us(link))) {
        if ((link.receive() & 0x7F) == 0) break;
    }
    return false;
}

}  // namespace protocol
