// The command line: what it accepts and the mistakes it turns away.
#include "tools/a2client/cli.h"

#include <gtest/gtest.h>

#include "tools/a2client/errors.h"

namespace a2client {
namespace {

using Args = std::vector<std::string>;

// One command line mixes both option forms, "--device X" and "--pace=19200", with six commands and
// their operands, so an operand taken by the wrong word would shift everything after it.
TEST(Cli, OptionsThenCommandsInOrder) {
    const Config c = parse_command_line({"--device",
                                         "/dev/pts/9",
                                         "--pace=19200",
                                         "--nak",
                                         "559",
                                         "--header-noise",
                                         "86,0x20",
                                         "--name-terminator",
                                         "80",
                                         "--timeout",
                                         "0",
                                         "dir",
                                         "get",
                                         "A.DSK",
                                         "a.dsk",
                                         "put",
                                         "b.dsk",
                                         "B.DSK",
                                         "raw",
                                         "44,0",
                                         "sleep",
                                         "10",
                                         "expect-silence",
                                         "20"});
    EXPECT_EQ(c.device, "/dev/pts/9");
    EXPECT_EQ(c.pace, 19200);
    EXPECT_EQ(c.session.line_bps, 19200);  // the paced line, not --speed
    // 559 is the highest sector number taken: a disk has 560, counted from 0, and 560 is among the
    // mistakes turned away below.
    EXPECT_EQ(c.session.nak, 559);
    EXPECT_EQ(c.session.header_noise, (Bytes{0x86, 0x20}));
    // Byte values are read as hex even without a prefix, so "80" gives 0x80 (128), while --nak,
    // --pace and the times are decimal.
    EXPECT_EQ(c.session.name_terminator, 0x80);
    EXPECT_EQ(c.session.timeout_ms, 0);
    // Fatal on a mismatch, because the lines below index up to commands[5].
    ASSERT_EQ(c.commands.size(), 6u);
    EXPECT_EQ(c.commands[1].kind, Command::Kind::Get);
    // Operands keep the order they were typed in. For get that is the server's disk and then the
    // local file; for put it is the local file and then the server's disk.
    EXPECT_EQ(c.commands[1].first, "A.DSK");
    EXPECT_EQ(c.commands[1].second, "a.dsk");
    EXPECT_EQ(c.commands[2].first, "b.dsk");
    EXPECT_EQ(c.commands[2].second, "B.DSK");
    // A single digit is a whole byte: "44,0" gives 0x44, 0x00.
    EXPECT_EQ(c.commands[3].bytes, (Bytes{0x44, 0x00}));
    EXPECT_EQ(c.commands[5].ms, 20);
}

TEST(Cli, TurnsAwayMistakes) {
    const Args bad[] = {
        {"dir"},                                   // no connection
        {"--device", "d", "--serve", "s", "dir"},  // two connections
        {"--device", "d", "get", "A"},             // missing operand
        {"--device", "d", "fetch"},                // unknown command
        {"--device", "d", "--bogus", "dir"},       // unknown option
        {"--device", "d", "raw", "100"},           // not a byte
        {"--device", "d", "raw", "1B,"},           // empty list item
        {"--device", "d", "--nak", "560"},         // no such sector
        {"--device", "d", "--stop-after", "-1"},
        {"--device", "d", "--com", "10"},
        {"--device", "d", "key", "1B"},  // no terminal of ours
        {"--serve", "s", "--terminal", "inherit", "key", "1B"},
        {"--device", "d", "drawn", "READY."},  // no screen to watch
        {"--serve", "s", "--terminal", "inherit", "drawn", "READY."},
        {"--serve", "s", "drawn"},
        {"--serve", "s", "--terminal", "tty"},
        {"--device", "d", "--stats=1"},  // a flag takes no value
        {"--device"},
        {"--device", "d", "--peer", "e", "dir"},  // --peer is for loopback
        {"--serve", "s", "loopback"},
        {"--device", "d", "loopback", "dir"},  // loopback stands alone
        {"--device", "d", "--pace", "9600", "loopback"},
        {"--device", "d", "--speed", "110", "loopback"},  // not a speed it checks
    };
    for (const Args& a : bad) {
        try {
            // The result is dropped because a throw is the expected way out; the next line is
            // reached only when the mistake was accepted.
            parse_command_line(a);
            // Not fatal, so the remaining rows are still tried, and the printed arguments tell
            // which row got through.
            ADD_FAILURE() << "accepted: " << ::testing::PrintToString(a);
        } catch (const ClientError& e) {
            // Only ClientError is caught; another exception type would leave the loop and fail the
            // test.
            EXPECT_EQ(e.status(), EXIT_USAGE);
        }
    }
}

TEST(Cli, LoopbackTakesAPeerASeedAndTheSpeedThatMustBeClean) {
    const Config c = parse_command_line(
        {"--device", "d", "--peer", "e", "--seed", "7", "--speed", "9600", "loopback"});
    EXPECT_TRUE(c.loopback);
    EXPECT_EQ(c.peer, "e");
    EXPECT_EQ(c.seed, 7u);
    EXPECT_EQ(c.speed, 9600);
    // The word loopback sets a flag and adds no command to the list.
    EXPECT_TRUE(c.commands.empty());
    // Without --speed, the speed that must be clean is 115200.
    EXPECT_EQ(parse_command_line({"--device", "d", "loopback"}).speed, 115200);
}

TEST(Cli, HexBytes) {
    // The 0x prefix is optional, letters may be of either case, and one or two digits will do.
    EXPECT_EQ(parse_hex_byte("0x1B"), 0x1B);
    EXPECT_EQ(parse_hex_byte("1b"), 0x1B);
    EXPECT_EQ(parse_hex_byte("0"), 0x00);
    EXPECT_EQ(parse_hex_list("1B,0C,ff"), (Bytes{0x1B, 0x0C, 0xFF}));
    // The length limit counts digits after the prefix, so "0x1B" passes at four characters while
    // "123" and "0x123" fail with three digits. A prefix with no digits, or a sign, is refused
    // too.
    for (const char* bad : {"", "0x", "g1", "123", "0x123", "-1"}) {
        EXPECT_THROW(parse_hex_byte(bad), ClientError) << bad;
    }
}

}  // namespace
}  // namespace a2client
