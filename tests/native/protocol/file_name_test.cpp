#include "protocol/file_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "tests/native/protocol/memory_link.h"

namespace {

using protocol_test::Bytes;
using protocol_test::ScriptedLink;
using testing::ElementsAre;

constexpr char kGuard = '\x7E';

// Reads a name into a buffer of limit + 1 bytes with a guard byte after it.
struct ReadName {
    std::size_t length;
    std::string name;  // up to the first NUL
    std::vector<char> buffer;
};

ReadName read(ScriptedLink& link, std::size_t limit) {
    std::vector<char> buffer(limit + 2, '\x55');
    buffer[limit + 1] = kGuard;
    const std::size_t length = protocol::read_file_name(link, buffer.data(), limit);
    return {length, std::string(buffer.data()), buffer};
}

struct NameCase {
    const char* what;
    Bytes field;
    std::string name;
    std::size_t left;  // bytes still unread after the name
};

TEST(FileName, EndsAtTheFirstByteWhoseLowSevenBitsAreZero) {
    const NameCase cases[] = {
        {"0x00 ends the name", {'D', 'O', 'S', 0x00, 0x06}, "DOS", 1},
        {"0x80 ends the name", {'D', 'O', 'S', 0x80, 0x06}, "DOS", 1},
        {"top bit cleared on every byte", {0xC4, 0xCF, 0xD3, 0xAE, 0xB3, 0x00}, "DOS.3", 0},
        {"top bit cleared on some bytes", {'a', 0xE2, 'c', 0x80}, "abc", 0},
        {"empty name: terminator first", {0x00, 'X'}, "", 1},
        {"empty name: 0x80 first", {0x80}, "", 0},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLink link(c.field);
        const ReadName got = read(link, protocol::DOS_NAME_LIMIT);
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.length, c.name.size());
        EXPECT_EQ(link.script.size(), c.left);
    }
}

class NameLimit : public testing::TestWithParam<std::size_t> {};

TEST_P(NameLimit, LimitBytesWithoutTerminatorAreTheWholeNameAndTheNextStaysUnread) {
    const std::size_t limit = GetParam();
    Bytes field;
    std::string expected;
    for (std::size_t i = 0; i < limit; ++i) {
        const char c = static_cast<char>('A' + i % 26);
        expected += c;
        field.push_back(static_cast<std::uint8_t>(c | 0x80));
    }
    field.push_back(0x41);  // beyond the limit: the caller's next read meets it
    ScriptedLink link(field);
    const ReadName got = read(link, limit);
    EXPECT_EQ(got.length, limit);
    EXPECT_EQ(got.name, expected);
    EXPECT_EQ(got.buffer[limit], '\0');
    EXPECT_EQ(got.buffer[limit + 1], kGuard);
    EXPECT_THAT(link.script, ElementsAre(0x41));
}

TEST_P(NameLimit, TerminatorAsTheLastAllowedByteEndsTheName) {
    const std::size_t limit = GetParam();
    Bytes field(limit - 1, 'N');
    field.push_back(0x00);
    field.push_back(0x06);
    ScriptedLink link(field);
    const ReadName got = read(link, limit);
    EXPECT_EQ(got.length, limit - 1);
    EXPECT_EQ(got.name, std::string(limit - 1, 'N'));
    EXPECT_EQ(got.buffer[limit + 1], kGuard);
    EXPECT_THAT(link.script, ElementsAre(0x06));
}

INSTANTIATE_TEST_SUITE_P(FileName, NameLimit,
                         testing::Values(protocol::DOS_NAME_LIMIT, protocol::WINDOWS_NAME_LIMIT),
                         [](const auto& info) { return "limit_" + std::to_string(info.param); });

}  // namespace

// The name field as a whole, on a line at 115,200 bps (87 us a byte, quiet after 5 ms).
TEST(NameField, AFullFieldIsWholeOnlyWhenNoMoreNameFollows) {
    const struct {
        const char* what;
        std::string sent;   // the name and what follows it at once
        std::string later;  // bytes after the line has been quiet (the next command)
        bool whole;
        std::string name;
        std::size_t left;  // bytes of sent and later still unread
    } cases[] = {
        {"short name", std::string("A.DSK\0D", 7), "", true, "A.DSK", 1},
        {"full field and its NUL", std::string("ABCDEFGHIJ.DSK\0", 15), "D", true, "ABCDEFGHIJ.DSK",
         1},
        {"full field, no NUL", "ABCDEFGHIJ.DSK", "D", true, "ABCDEFGHIJ.DSK", 1},
        {"longer name", std::string("ABCDEFGHIJKLMNDSJUNK\0", 21), "D", false, "ABCDEFGHIJKLMN", 1},
        {"longer name, no NUL", "ABCDEFGHIJKLMNDSJUNK", "D", false, "ABCDEFGHIJKLMN", 1},
        {"longer name, then more", std::string("ABCDEFGHIJKLMNOP\0SX", 19), "", false,
         "ABCDEFGHIJKLMN", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        protocol_test::TimedScriptLink link(87, true);
        link.arrive(Bytes(c.sent.begin(), c.sent.end()), 0);
        link.arrive(Bytes(c.later.begin(), c.later.end()), 100000);
        char name[protocol::DOS_NAME_LIMIT + 1];
        EXPECT_EQ(protocol::read_name_field(link, name, protocol::DOS_NAME_LIMIT), c.whole);
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(link.script.size(), c.left);
    }
}
