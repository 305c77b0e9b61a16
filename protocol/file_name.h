// The file-name field that follows a get or put command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/line_timing.h"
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

// The Apple II sends its name at once, behind the command byte. A name that stops this
// long before its end was begun by noise (a stray R or S), or its line went down: the
// bytes that come next are the Apple II's next command, not more of the name.
inline constexpr std::uint32_t NAME_GAP_US = 5000000;

// How a name field ended.
enum class NameEnd {
    whole,     // by its NUL, or a full field and then nothing before the line was quiet
    too_long,  // longer than the field, read to its NUL: answered as a name not opened
    cut,       // stopped before its NUL (no byte for NAME_GAP_US, or the link stopped):
               // nothing is answered, since the Apple II asked for nothing we can tell
};

// What came of a name beyond the field, so that its refusal can show it: the whole
// name's length, and its last TAIL characters (character i at tail[i % TAIL]).
struct NameOverflow {
    static constexpr std::size_t TAIL = 16;
    std::size_t length = 0;  // 0: nothing came beyond the field
    char tail[TAIL] = {};

    void add(char c) {
        tail[length % TAIL] = c;
        ++length;
    }
};

// The name field as a whole, into name (limit + 1 bytes, always NUL-terminated). The
// peer sends the name and its NUL and then waits for our answer, so a name that fills
// the field is followed by its NUL at once (taken), or by nothing before the line is
// quiet; anything else is more of a longer name, taken up to its NUL so none of it is
// read as a command, and noted in rest.
template <TimedLink L>
NameEnd read_name_field(L& link, char* name, std::size_t limit, NameOverflow& rest) {
    rest.length = 0;
    name[limit] = '\0';
    for (std::size_t i = 0;; ++i) {
        const bool full = i == limit;
        if (i < limit) name[i] = '\0';  // so that a name cut here ends here
        if (!link.wait_byte(full ? quiet_us(link) : NAME_GAP_US)) {
            return full && !link_stopped(link) ? NameEnd::whole : NameEnd::cut;
        }
        const char c = static_cast<char>(link.receive() & 0x7F);
        if (link_stopped(link)) return NameEnd::cut;  // its zeros are no terminator
        if (c == '\0') return i > limit ? NameEnd::too_long : NameEnd::whole;
        if (i < limit) name[i] = c;
        if (full) rest.length = limit;
        if (i >= limit) rest.add(c);
    }
}

// The name that field and rest hold, for a screen: whole when it has at most width
// characters and all of them were kept, else the field, "..." and as many of its last
// characters as fit. out holds width + 1 bytes; width leaves room for the field, the
// dots and one more character. Returns the length written.
inline std::size_t shown_name(const char* field, const NameOverflow& rest, char* out,
                              std::size_t width) {
    std::size_t n = 0;
    for (; field[n] != '\0'; ++n) out[n] = field[n];
    const std::size_t kept = n;
    const std::size_t total = rest.length;
    if (total > kept) {
        std::size_t from = kept;
        if (total > width || total - kept > NameOverflow::TAIL) {
            const std::size_t room = width - 3 - kept;
            from = total - (room < NameOverflow::TAIL ? room : NameOverflow::TAIL);
            for (int dot = 0; dot < 3; ++dot) out[n++] = '.';
        }
        for (std::size_t i = from; i < total; ++i) out[n++] = rest.tail[i % NameOverflow::TAIL];
    }
    out[n] = '\0';
    return n;
}

}  // namespace protocol
