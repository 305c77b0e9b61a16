/*
 * Feeds file names through scripted links and checks what the protocol code stores, how it says
 * the name ended and how many bytes stay unread for the next command. The first tests call
 * read_file_name through a helper, for both name limits. The NameField tests call read_name_field
 * on links with a clock, where the time between bytes helps decide whether a name is whole, too
 * long or cut; what overflows goes to a NameOverflow. The last test builds such an overflow by
 * hand and has shown_name fit the name into a given width.
 */
#include "protocol/file_name.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// The buffer holds limit name bytes, the terminating NUL and the guard: 14 + 2 = 16 places for the
// DOS limit. The filler 0x55 is not zero, so a NUL in the buffer was written by read_file_name.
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
    // 0xC4 & 0x7F is 0x44, the letter D, and 0x80 & 0x7F is 0, which makes 0x80 a terminator like
    // 0x00. The terminator is taken from the link but not counted in the length: of the five bytes
    // in the first row four are read, three make the name and one is left.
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

// Sends each letter with its top bit set, 'A' as 0xC1, and no terminator. The reader has to stop
// by count: one read more would take the 0x41 from the caller.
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
    // The NUL goes in after the limit bytes and is not part of the length, so callers need limit +
    // 1 places.
    EXPECT_EQ(got.buffer[limit], '\0');
    EXPECT_EQ(got.buffer[limit + 1], kGuard);
    EXPECT_THAT(link.script, ElementsAre(0x41));
}

// The terminator counts towards the limit: with 14, thirteen letters and the NUL use it up and
// 0x06 stays on the link.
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
    using protocol::NameEnd;
    // The DOS field holds 14 bytes, so ABCDEFGHIJ.DSK fills it exactly and only what follows tells
    // whether it is whole: a NUL, or a line gone quiet. Its last byte comes at 13 * 87 = 1131 us,
    // and the D at 100000 us is long after the 5 ms of quiet, so it stays. Strings with a NUL
    // inside give their length, since std::string would otherwise stop there.
    const struct {
        const char* what;
        std::string sent;   // the name and what follows it at once
        std::string later;  // bytes after the line has been quiet (the next command)
        NameEnd end;
        std::string name;
        std::size_t left;  // bytes of sent and later still unread
    } cases[] = {
        {"short name", std::string("A.DSK\0D", 7), "", NameEnd::whole, "A.DSK", 1},
        {"full field and its NUL", std::string("ABCDEFGHIJ.DSK\0", 15), "D", NameEnd::whole,
         "ABCDEFGHIJ.DSK", 1},
        {"full field, no NUL", "ABCDEFGHIJ.DSK", "D", NameEnd::whole, "ABCDEFGHIJ.DSK", 1},
        {"longer name", std::string("ABCDEFGHIJKLMNDSJUNK\0", 21), "D", NameEnd::too_long,
         "ABCDEFGHIJKLMN", 1},
        {"longer name, then more", std::string("ABCDEFGHIJKLMNOP\0SX", 19), "", NameEnd::too_long,
         "ABCDEFGHIJKLMN", 2},
        // A longer name whose NUL never comes: whatever came within the gap was more of
        // it, and nothing is left to answer.
        {"longer name, no NUL", "ABCDEFGHIJKLMNDSJUNK", "D", NameEnd::cut, "ABCDEFGHIJKLMN", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        protocol_test::TimedScriptLink link(87, true);
        link.arrive(Bytes(c.sent.begin(), c.sent.end()), 0);
        link.arrive(Bytes(c.later.begin(), c.later.end()), 100000);
        char name[protocol::DOS_NAME_LIMIT + 1];
        protocol::NameOverflow rest;
        EXPECT_EQ(protocol::read_name_field(link, name, protocol::DOS_NAME_LIMIT, rest), c.end);
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(link.script.size(), c.left);
    }
}

// A name that stops coming before its end (a stray R or S, then the Apple II's next
// command seconds later) is cut once no byte has come for the gap, whatever the field.
TEST(NameField, ANameThatStopsBeforeItsEndIsCutAfterTheGap) {
    using protocol::NAME_GAP_US;
    using protocol::NameEnd;
    // The gap is counted from the last byte, not from the start: the B of AB comes at 87 us, so
    // the cut falls at 87 + NAME_GAP_US. The C at 4000000 us is still in time, and its NUL one
    // byte later ends the name at 4000087. A name over the field obeys the same gap.
    const struct {
        const char* what;
        std::string first;  // at 0
        std::uint64_t later_at;
        std::string later;
        NameEnd end;
        std::string name;
        std::uint64_t ends_at;  // on the link's clock
    } cases[] = {
        {"nothing after the command", "", 0, "", NameEnd::cut, "", NAME_GAP_US},
        {"part of a name, then nothing", "AB", 0, "", NameEnd::cut, "AB", 87 + NAME_GAP_US},
        {"the next command after the gap", "AB", 6000000, "D", NameEnd::cut, "AB",
         87 + NAME_GAP_US},
        {"a slow name within the gap", "AB", 4000000, std::string("C\0", 2), NameEnd::whole, "ABC",
         4000087},
        {"a longer name cut", std::string(20, 'L'), 0, "", NameEnd::cut, std::string(14, 'L'),
         19 * 87 + NAME_GAP_US},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        protocol_test::TimedScriptLink link(87, true);
        link.arrive(Bytes(c.first.begin(), c.first.end()), 0);
        link.arrive(Bytes(c.later.begin(), c.later.end()), c.later_at);
        char name[protocol::DOS_NAME_LIMIT + 1];
        protocol::NameOverflow rest;
        EXPECT_EQ(protocol::read_name_field(link, name, protocol::DOS_NAME_LIMIT, rest), c.end);
        EXPECT_EQ(std::string(name), c.name);
        EXPECT_EQ(link.now, c.ends_at);
        // What came after the gap is the next command, left for the command loop.
        EXPECT_EQ(link.script.size(), c.later_at > NAME_GAP_US ? c.later.size() : 0u);
    }
}

// Reset while the name comes (the dialog edition): the stopped link's zeros are no
// terminator, so the name is cut and nothing is to be acted on.
TEST(NameField, ANameCutByAStopIsNoName) {
    // The last of 256 bytes comes at 255 * 87 = 22185 us and the stop at 23272, while the reader
    // still waits for 5 ms of quiet. In the final row the NUL is in at 4 * 87 = 348 us, before the
    // stop at 1000, so that name stands.
    const struct {
        const char* what;
        std::string sent;
        std::uint64_t stop_at;
        protocol::NameEnd end;
    } cases[] = {
        {"stop before any name byte", "", 1000, protocol::NameEnd::cut},
        {"stop mid-name", "JUNK", 1000, protocol::NameEnd::cut},
        {"stop while the full field waits for quiet", std::string(256, 'F'), 256 * 87 + 1000,
         protocol::NameEnd::cut},
        {"stop in a longer name", std::string(300, 'F'), 290 * 87, protocol::NameEnd::cut},
        {"stop after the NUL", std::string("JUNK\0", 5), 1000, protocol::NameEnd::whole},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        protocol_test::StoppingTimedLink link(87, c.stop_at);
        link.arrive(Bytes(c.sent.begin(), c.sent.end()), 0);
        char name[protocol::WINDOWS_NAME_LIMIT + 1];
        protocol::NameOverflow rest;
        EXPECT_EQ(protocol::read_name_field(link, name, protocol::WINDOWS_NAME_LIMIT, rest), c.end);
        EXPECT_LE(link.now, c.stop_at) << "no wait runs on after the stop";
    }
}

// A name longer than the field is kept for its refusal: its length and its end.
TEST(NameField, ALongerNameIsNotedWithItsLengthAndEnd) {
    constexpr std::size_t T = protocol::NameOverflow::TAIL;
    // One byte over the field, a tail just filled, a tail with its oldest byte overwritten, and a
    // name far longer.
    for (const std::size_t length : {std::size_t{15}, 14 + T, 15 + T, std::size_t{300}}) {
        SCOPED_TRACE(length);
        std::string full;
        for (std::size_t i = 0; i < length; ++i) full += static_cast<char>('A' + i % 26);
        protocol_test::TimedScriptLink link(87, true);
        const std::string sent = full + std::string("\0D", 2);
        link.arrive(Bytes(sent.begin(), sent.end()), 0);
        char name[protocol::DOS_NAME_LIMIT + 1];
        protocol::NameOverflow rest;
        rest.length = 999;  // whatever it held before is replaced
        EXPECT_EQ(protocol::read_name_field(link, name, protocol::DOS_NAME_LIMIT, rest),
                  protocol::NameEnd::too_long);
        EXPECT_EQ(rest.length, length);
        // tail is a ring in which byte i of the whole name sits at i % TAIL. With a length of 15
        // only byte 14 is kept; with 15 + T, byte 14 + T has replaced byte 14, so the check starts
        // at 15.
        const std::size_t kept = std::min(length - protocol::DOS_NAME_LIMIT, rest.TAIL);
        for (std::size_t i = length - kept; i < length; ++i) {
            EXPECT_EQ(rest.tail[i % rest.TAIL], full[i]) << i;
        }
        EXPECT_EQ(link.script.size(), 1u) << "the next command stays";
    }
    protocol_test::TimedScriptLink link(87, true);
    link.arrive(Bytes{'A', 0}, 0);
    char name[protocol::DOS_NAME_LIMIT + 1];
    protocol::NameOverflow rest;
    rest.length = 999;
    EXPECT_EQ(protocol::read_name_field(link, name, protocol::DOS_NAME_LIMIT, rest),
              protocol::NameEnd::whole);
    EXPECT_EQ(rest.length, 0u) << "a name within the field has no overflow";
}

TEST(NameField, ANameIsShownWholeOrWithItsMiddleLeftOut) {
    // Builds by hand what read_name_field leaves for a name over the limit. The length starts at
    // the limit because a byte's place in the ring follows its position in the whole name.
    const auto overflow = [](const std::string& full, std::size_t limit) {
        protocol::NameOverflow rest;
        if (full.size() <= limit) return rest;
        rest.length = limit;
        for (std::size_t i = limit; i < full.size(); ++i) rest.add(full[i]);
        return rest;
    };
    std::string abc;
    for (int i = 0; i < 60; ++i) abc += static_cast<char>('a' + i % 26);
    constexpr std::size_t T = protocol::NameOverflow::TAIL;
    // A row of 30 has room for 14 characters of the field, three dots and the last 13. Of 31
    // characters, the four from 14 to 17 give way to the dots, since 31 - 13 = 18. With a row of
    // 300 the tail sets the bound: 15 + T characters lose just byte 14, which is no longer kept.
    const struct {
        const char* what;
        std::string full;
        std::size_t limit;
        std::size_t width;
        std::string shown;
    } cases[] = {
        {"within the field", "A.DSK", 14, 30, "A.DSK"},
        {"over the field, within the row", "LongNameNoSpaces.dsk", 14, 30, "LongNameNoSpaces.dsk"},
        {"exactly the row", abc.substr(0, 30), 14, 30, abc.substr(0, 30)},
        {"one over the row", abc.substr(0, 31), 14, 30,
         abc.substr(0, 14) + "..." + abc.substr(31 - 13, 13)},
        {"longer than what is kept", abc, 14, 30, abc.substr(0, 14) + "..." + abc.substr(60 - 13)},
        {"all that is kept, when the row has room", abc.substr(0, 14 + T), 14, 300,
         abc.substr(0, 14 + T)},
        {"more than is kept, when the row has room", abc.substr(0, 15 + T), 14, 300,
         abc.substr(0, 14) + "..." + abc.substr(15, T)},
        {"a whole field", std::string(256, 'W'), 256, 256 + 3 + T, std::string(256, 'W')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const protocol::NameOverflow rest = overflow(c.full, c.limit);
        const std::string field = c.full.substr(0, std::min(c.limit, c.full.size()));
        // One place more than the width for the NUL, which shown_name leaves out of the length it
        // returns.
        std::vector<char> out(c.width + 1, '\x55');
        EXPECT_EQ(protocol::shown_name(field.c_str(), rest, out.data(), c.width), c.shown.size());
        EXPECT_EQ(std::string(out.data()), c.shown);
        EXPECT_LE(c.shown.size(), c.width);
    }
}
