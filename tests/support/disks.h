// Disk fixtures the container tests share: a ProDOS volume's key block, and a .nib
// sector broken on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "protocol/protocol.h"
#include "tests/support/fixtures.h"

namespace test::disks {

// Makes the DOS-order `disk` hold a ProDOS volume: the volume directory's key block,
// block 2, whose first half is sector 11 of track 0.
inline void put_prodos_directory(Bytes& disk) {
    std::uint8_t* b = disk.data() + 11 * protocol::SECTOR_BYTES;
    const std::uint8_t header[] = {0, 0, 3, 0, 0xF5, 'G', 'A', 'M', 'E', 'S'};
    std::memcpy(b, header, sizeof header);
    b[0x23] = 0x27;  // entry length
    b[0x24] = 0x0D;  // entries per block
    b[0x29] = 280 & 0xFF;
    b[0x2A] = 280 >> 8;
}

constexpr std::size_t NIB_TRACK = 6656;

// The offset of the n-th address field (D5 AA 96) of a .nib's track; 0 when none.
inline std::size_t nib_address_field(const Bytes& nib, int track, int n) {
    for (std::size_t i = track * NIB_TRACK; i + 2 < (track + 1) * NIB_TRACK; ++i) {
        if (nib[i] == 0xD5 && nib[i + 1] == 0xAA && nib[i + 2] == 0x96 && n-- == 0) return i;
    }
    return 0;
}

// One data nibble of DOS sector `logical` of `track` changed, so its checksum fails: in
// a .nib as our writer lays it out (physical sectors in order, the address field, 8
// syncs, then the data field's D5 AA AD).
inline void break_nib_sector(Bytes& nib, int track, int logical) {
    constexpr int PHYSICAL[16] = {0, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 15};
    const std::size_t field = nib_address_field(nib, track, PHYSICAL[logical]);
    nib[field + 14 + 8 + 3 + 50] ^= 0x01;
}

}  // namespace test::disks
