/*
 * Pins down the bytes that frame a directory listing and the number of screen lines its header
 * takes up. Each case runs a protocol call against a fresh scripted link and compares what the
 * link recorded, so no state passes between cases. The header and the end mark wait for no reply:
 * their links have an empty script, where a receive would throw.
 */
#include "protocol/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "protocol/protocol.h"
#include "tests/native/protocol/memory_link.h"

namespace {

using protocol_test::Bytes;
using protocol_test::ScriptedLink;
using testing::ElementsAre;
using testing::ElementsAreArray;

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct HeaderCase {
    std::size_t path_len;
    bool carriage_return;
    int start_lines;
};

TEST(ListingFraming, HeaderRuleAndStartingLineCount) {
    // 13 + length a multiple of 40 (27, 67): the screen has wrapped, no carriage return.
    const HeaderCase cases[] = {
        {0, true, 2},  {3, true, 2},  {26, true, 2},  {27, false, 3},
        {28, true, 3}, {66, true, 3}, {67, false, 4}, {107, false, 5},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE("path of " + std::to_string(c.path_len) + " characters");
        std::string path;
        for (std::size_t i = 0; i < c.path_len; ++i) path += static_cast<char>('a' + i % 26);
        ScriptedLink link;
        protocol::send_listing_header(link, path.c_str());
        // The 40 dashes follow the carriage return, or the path directly when that fills the 40th
        // column: 13 + 27 = 40 sends none, 13 + 26 = 39 sends one.
        const std::string expected =
            "DIRECTORY OF " + path + (c.carriage_return ? "\r" : "") + std::string(40, '-');
        EXPECT_THAT(link.sent, ElementsAreArray(bytes_of(expected)));
        // Two lines plus one for each 40 characters filled: 66 gives 79 / 40 = 1, so 3, and 67
        // gives 80 / 40 = 2, so 4.
        EXPECT_EQ(protocol::listing_start_lines(c.path_len), c.start_lines);
    }
}

TEST(ListingFraming, PauseSendsZeroOneAndOnlyAZeroReplyEndsTheListing) {
    const struct {
        std::uint8_t reply;
        bool goes_on;
    } cases[] = {{0x00, false}, {0x80, true}, {0x01, true}, {0xFF, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int{c.reply});
        ScriptedLink link({c.reply, 0x44});
        EXPECT_EQ(protocol::pause_listing(link), c.goes_on);
        EXPECT_THAT(link.sent, ElementsAre(0x00, 0x01));
        EXPECT_THAT(link.script, ElementsAre(0x44));  // exactly one reply byte read
    }
}

TEST(ListingFraming, EndIsZeroZero) {
    ScriptedLink link;
    protocol::send_dir_end(link);
    EXPECT_THAT(link.sent, ElementsAre(0x00, 0x00));
}

}  // namespace
