#include "protocol/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using protocol::crc16;
using protocol::crc_table;

// The CRC as the remainder of a polynomial division: the message's bits, most
// significant first, followed by 16 zero bits, divided by x^16 + x^12 + x^5 + 1 one bit
// at a time. No table and no shortcut, so it cannot share a mistake with the code.
std::uint16_t remainder_of(const std::vector<std::uint8_t>& message) {
    std::uint32_t reg = 0;  // 17 bits: the remainder and the bit entering it
    auto feed = [&](int bit) {
        reg = (reg << 1) | static_cast<std::uint32_t>(bit);
        if (reg & 0x10000) reg ^= 0x11021;
    };
    for (std::uint8_t byte : message) {
        for (int b = 7; b >= 0; --b) feed((byte >> b) & 1);
    }
    for (int b = 0; b < 16; ++b) feed(0);
    return static_cast<std::uint16_t>(reg);
}

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

std::uint16_t table_crc(const std::vector<std::uint8_t>& message) {
    return crc16(crc_table(), message.data(), message.size());
}

TEST(Crc16, CheckValueOverTheNineDigits) {
    EXPECT_EQ(remainder_of(bytes_of("123456789")), 0x31C3);  // the division itself is right
    EXPECT_EQ(table_crc(bytes_of("123456789")), 0x31C3);
}

TEST(Crc16, NoBytesGiveZero) {
    EXPECT_EQ(crc16(crc_table(), nullptr, 0), 0x0000);
}

TEST(Crc16, EqualsTheDivisionOverSectors) {
    std::vector<std::vector<std::uint8_t>> sectors;
    sectors.emplace_back(256, 0x00);
    sectors.emplace_back(256, 0xFF);
    std::vector<std::uint8_t> ramp(256), noise(256);
    std::uint32_t seed = 12345;
    for (int i = 0; i < 256; ++i) {
        ramp[i] = static_cast<std::uint8_t>(i);
        seed = seed * 1103515245 + 12345;
        noise[i] = static_cast<std::uint8_t>(seed >> 16);
    }
    sectors.push_back(ramp);
    sectors.push_back(noise);
    for (const auto& s : sectors) {
        EXPECT_EQ(table_crc(s), remainder_of(s)) << "first byte " << int(s[0]);
    }
}

TEST(CrcTable, EntriesGivenForTheTable) {
    const auto& table = crc_table();
    EXPECT_EQ(table[0], 0x0000);
    EXPECT_EQ(table[1], 0x1021);
    EXPECT_EQ(table[128], 0x9188);
    EXPECT_EQ(table[255], 0x1EF0);
}

// Entry i is the CRC of the single byte i.
TEST(CrcTable, EveryEntryIsTheRemainderOfItsByte) {
    const auto& table = crc_table();
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(table[i], remainder_of({static_cast<std::uint8_t>(i)})) << "entry " << i;
    }
}

// The dialog edition fills a table of its own; whatever the table held before counts
// for nothing.
TEST(CrcTable, BuildOverwritesEveryEntry) {
    protocol::CrcTable table;
    table.fill(0xBEEF);
    protocol::build_crc_table(table);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(table[i], remainder_of({static_cast<std::uint8_t>(i)})) << "entry " << i;
    }
}

}  // namespace
