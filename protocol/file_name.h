// The file-name field that follows a get or put command.
#pragma once

#include <cstddef>
#include <cstdint>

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

}  // namespace protocol
