/*
 * Pins crc16 and its shared table to known values, and compares a freshly built table with the
 * shared one.
 */
#include "protocol/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

using protocol::crc16;
using protocol::crc_table;

TEST(Crc16, CheckValueOverTheNineDigits) {
    const char* digits = "123456789";
    // The length 9 leaves out the terminating zero.
    EXPECT_EQ(crc16(crc_table(), reinterpret_cast<const std::uint8_t*>(digits), 9), 0x31C3);
}

TEST(Crc16, NoBytesGiveZero) {
    EXPECT_EQ(crc16(crc_table(), nullptr, 0), 0x0000);
}

TEST(CrcTable, KnownEntries) {
    const auto& table = crc_table();
    EXPECT_EQ(table[0], 0x0000);
    EXPECT_EQ(table[1], 0x1021);
    EXPECT_EQ(table[128], 0x9188);
    EXPECT_EQ(table[255], 0x1EF0);
}

TEST(CrcTable, BuildFillsTheSameTableAsTheSharedOne) {
    protocol::CrcTable table;
    // Filled with a nonzero pattern first, so an entry the build skips shows up, even one that
    // should be 0.
    table.fill(0xBEEF);
    protocol::build_crc_table(table);
    EXPECT_EQ(table, crc_table());
}

}  // namespace
