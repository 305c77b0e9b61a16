/*
 * Computes the CRC look-up table bit by bit at run time.
 */
#include "protocol/crc.h"

namespace protocol {

void build_crc_table(CrcTable& table) {
    for (unsigned i = 0; i < table.size(); ++i) {
        std::uint16_t value = static_cast<std::uint16_t>(i << 8);
        for (int step = 0; step < 8; ++step) {
            // Saved before the shift drops it: entry 1 is 0x8000 after seven steps, then 0x1021.
            const bool carry = (value & 0x8000) != 0;
            value = static_cast<std::uint16_t>(value << 1);
            if (carry) value ^= 0x1021;
        }
        table[i] = value;
    }
}

const CrcTable& crc_table() {
    // Static, so the returned reference outlives the call.
    static const CrcTable table = [] {
        CrcTable t{};
        build_crc_table(t);
        return t;
    }();
    return table;
}

}  // namespace protocol
