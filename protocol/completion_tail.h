// What may follow the completion byte (line_guard.h says how the guards work together).
//
// The peer may send its next command at once, even in the same write: a batch client
// does. What else can follow it is the rest of a shifted stream: a put whose peer is one
// copy behind sends its last copy, whose first byte we took for the completion byte.
// Such a tail is no command: it is longer than one, or goes on after a name's
// terminator, or it is not a command at all; and the completion byte with it decodes as
// a sector with a good CRC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/crc.h"
#include "protocol/line_timing.h"
#include "protocol/link.h"
#include "protocol/sector_codec.h"

namespace protocol {

// True when first and bytes[0..n) together are exactly one coded sector with a good CRC.
template <ByteLink L>
bool decodes_as_copy(L& link, const CrcTable& table, std::uint8_t first, const std::uint8_t* bytes,
                     std::size_t n) {
    std::size_t used = 0;
    bool first_taken = false;
    const auto next = [&](std::uint8_t& b) {
        if (!first_taken) {
            first_taken = true;
            b = first;
            return true;
        }
        if (used == n) return false;
        b = bytes[used++];
        return true;
    };
    std::uint8_t sector[SECTOR_BYTES];
    return decode_sector(link, table, sector, next).outcome == DecodeResult::good && used == n;
}

// After the completion byte: true when a tail followed it, which is then dropped until
// the line is quiet. A command, or the start of one, is left unread for the command
// loop. With nothing to see it waits as long as the other guards' quiet.
template <TailLink L>
bool completion_tail(L& link, const CrcTable& table, std::uint8_t completion) {
    std::uint8_t seen[LONGEST_COMMAND];
    const std::size_t n = look_until_quiet(link, seen);
    if (n == 0) return false;
    if (command_shaped(seen, n) && !decodes_as_copy(link, table, completion, seen, n)) return false;
    discard_until_quiet(link, quiet_us(link));
    return true;
}

}  // namespace protocol
