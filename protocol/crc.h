// CRC-16/XMODEM (poly 0x1021, init 0, no reflection, no final XOR), table-driven.
// The CRC of a sector covers its 256 plain bytes and travels low byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace protocol {

using CrcTable = std::array<std::uint16_t, 256>;

// Fills a table: entry i is i << 8 run through eight shift-and-XOR steps.
void build_crc_table(CrcTable& table);

// The table, built on first use and shared by everything in the process.
const CrcTable& crc_table();

// One byte more into a running CRC: one table look-up.
inline std::uint16_t crc16_update(const CrcTable& table, std::uint16_t crc, std::uint8_t byte) {
    return static_cast<std::uint16_t>((crc << 8) ^ table[(crc >> 8) ^ byte]);
}

// CRC of len bytes starting from 0.
inline std::uint16_t crc16(const CrcTable& table, const std::uint8_t* data, std::size_t len) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < len; ++i) crc = crc16_update(table, crc, data[i]);
    return crc;
}

}  // namespace protocol
