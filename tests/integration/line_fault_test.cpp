// build/sbl behind build/line_relay, served to build/a2client: one hand-made line fault
// per case, each reproducing one way the two sides used to fall out of step. For each:
// what the Apple II side ends with, the server's result line, what is left on disk.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <utility>

#include "protocol/sector_codec.h"
#include "tests/support/apple.h"
#include "tests/support/fixtures.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;
using test::Bytes;

const std::string BUILD = SBL_BUILD_DIR;

struct Outcome {
    int status;
    std::string client;  // the client's messages
    std::string screen;  // everything the server drew
};

Outcome session(const test::TempDir& dir, const std::string& relay, const std::string& args) {
    const std::string server =
        BUILD + "/line_relay --log relay.log " + relay + " -- " + BUILD + "/sbl 1 115200";
    // The server reads the client's closing q at READY., after it has drawn its result.
    const std::string command = "cd " + test::quoted(dir.path().string()) + " && " + BUILD +
                                "/a2client --serve " + test::quoted(server) +
                                " --screen-log screen.log " + args + " 2>&1";
    Outcome r{};
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.client.append(buf, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    const Bytes screen = test::read_file(dir.path() / "screen.log");
    r.screen.assign(screen.begin(), screen.end());
    return r;
}

bool shows(const Outcome& r, const std::string& text) {
    return r.screen.find(text) != std::string::npos;
}

// Where each stream sector's clean copy starts among the sender's data bytes.
struct Stream {
    std::vector<long> start;  // 561 entries: the last is the end of sector 559
    std::vector<Bytes> copy;
};

Stream stream_of(const Bytes& image) {
    Stream s;
    long at = 0;
    for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
        Bytes copy = test::apple::coded(image.data() + protocol::stream_place(k).image_offset());
        s.start.push_back(at);
        at += static_cast<long>(copy.size());
        s.copy.push_back(std::move(copy));
    }
    s.start.push_back(at);
    return s;
}

// The first nonzero code byte from index `from` in sector k's copy, as a data index.
long nonzero_code_byte(const Stream& s, int k, std::size_t from, std::uint8_t* value) {
    for (std::size_t i = from; i < s.copy[k].size() - 2; ++i) {
        if (s.copy[k][i] != 0) {
            *value = s.copy[k][i];
            return s.start[k] + static_cast<long>(i);
        }
    }
    return -1;
}

std::string hex(std::uint8_t b) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X", b);
    return buf;
}

class LineFault : public ::testing::Test {
  protected:
    void SetUp() override {
        image = test::random_image(250);
        test::write_file("local.img", image);
        test::write_file("G.DSK", image);
        stream = stream_of(image);
    }
    test::TempDir dir;
    Bytes image;
    Stream stream;
};

// A delta read as a run start makes the Apple II's decoder finish sector 250 early and
// answer while the copy is still coming; it then decodes the rest as a new attempt.
// After the refusal the server ends that attempt, so the copy that follows starts where
// the decoder starts: the disk arrives whole.
TEST_F(LineFault, GetARunStartInSector250StillEndsByteExact) {
    std::uint8_t value = 0;
    const long at = nonzero_code_byte(stream, 250, 10, &value);
    ASSERT_GE(at, 0);
    const Outcome r = session(dir, "--xor-data " + std::to_string(at) + ":" + hex(value),
                              "--timeout 20 get G.DSK back.img drawn 'G.DSK sent'");
    ASSERT_EQ(r.status, 0) << r.client;
    EXPECT_TRUE(test::read_file("back.img") == image);
    EXPECT_NE(r.client.find("sector 250 (track 15, sector 5): bad CRC"), std::string::npos)
        << r.client;
    EXPECT_TRUE(shows(r, "G.DSK sent")) << "a result line";
}

// An inserted data byte on a get: the same recovery.
TEST_F(LineFault, GetAnInsertedByteStillEndsByteExact) {
    const Outcome r = session(dir, "--insert-data " + std::to_string(stream.start[300] + 7) + ":00",
                              "--timeout 20 get G.DSK back.img");
    ASSERT_EQ(r.status, 0) << r.client;
    EXPECT_TRUE(test::read_file("back.img") == image);
}

// The Apple II's ACK one bit off is still an ACK: no resend for it to take as the next
// sector.
TEST_F(LineFault, GetAnAckTurnedTo07IsAnAck) {
    const Outcome r =
        session(dir, "--xor-reply 100:01", "--timeout 20 get G.DSK back.img drawn 'G.DSK sent '");
    ASSERT_EQ(r.status, 0) << r.client;
    EXPECT_TRUE(test::read_file("back.img") == image);
    EXPECT_TRUE(shows(r, "G.DSK sent successfully")) << r.client;
}

// Our NAK turned to 14 is still a refusal to the Apple II; an inserted byte makes our
// decoder finish early, and the NAK waits for the end of the copy.
TEST_F(LineFault, PutANakTurnedTo14AndAnInsertedByteEndByteExact) {
    std::uint8_t value = 0;
    const long at = nonzero_code_byte(stream, 200, 3, &value);
    const Outcome r = session(
        dir,
        "--xor-data " + std::to_string(at) + ":40 --xor-reply 200:01" +
            // sector 200 went twice by then
            " --insert-data " +
            std::to_string(stream.start[400] + 20 + static_cast<long>(stream.copy[200].size())) +
            ":33",
        "--timeout 20 put local.img P.DSK drawn 'P.DSK received '");
    ASSERT_EQ(r.status, 0) << r.client;
    EXPECT_TRUE(test::read_file("P.DSK") == image);
    EXPECT_TRUE(shows(r, "P.DSK received successfully"));
}

// Our ACK turned to 07 is a refusal to the Apple II, which sends the sector again; we
// had taken it, so every later sector lands one place off. Our side cannot see that
// until the end, where the Apple II's last sector follows what we took for its
// completion byte: the result says WITH ERRORS, and the Apple II is left waiting.
TEST_F(LineFault, PutAnAckTurnedTo07IsNoticedAtTheEnd) {
    const Outcome r = session(dir, "--xor-reply 100:01", "--timeout 3 put local.img P.DSK");
    EXPECT_EQ(r.status, 3) << "the Apple II waits for a reply to its 561st copy\n" << r.client;
    const Bytes got = test::read_file("P.DSK");
    ASSERT_EQ(got.size(), image.size());
    EXPECT_FALSE(got == image);
    EXPECT_TRUE(shows(r, "P.DSK received WITH ERRORS")) << r.client;
    EXPECT_TRUE(shows(r, "Bytes followed"));
}

// The protocol lets the Apple II send its next command the moment its completion byte
// is out: here in the same write. The command is served (the client's session ends well:
// a listing read to its end, a second transfer exact), and no result says WITH ERRORS.
// The first result is wiped by the next command at once; tests/native/dos reads it as it
// was drawn. (What does mark a result there, the rest of a shifted copy, is the case
// above.)
struct NextCommand {
    std::string name;
    std::string transfer;     // get or put, the transfer that ends
    std::string next;         // the command in the same write as its completion byte
    std::string next_result;  // the second transfer's result; empty after dir
};

class CommandAtOnce : public ::testing::TestWithParam<NextCommand> {
  protected:
    test::TempDir dir;
};

TEST_P(CommandAtOnce, IsServedAndTheTransferKeepsItsResult) {
    const NextCommand& c = GetParam();
    const Bytes image = test::random_image(251);
    test::write_file("local.img", image);
    test::write_file("G.DSK", image);
    // The result of the command that follows, whatever it says, once it is on screen.
    const std::string drawn =
        c.next_result.empty()
            ? ""
            : " drawn '" + c.next_result.substr(0, c.next_result.rfind(' ') + 1) + "'";
    const Outcome r = session(dir, "", "--timeout 20 --batch " + c.transfer + " " + c.next + drawn);
    ASSERT_EQ(r.status, 0) << r.client;
    ASSERT_TRUE(shows(r, "READY.")) << "the server's screen was drawn\n" << r.screen;
    if (c.next_result.empty()) {
        EXPECT_NE(r.client.find("G.DSK"), std::string::npos) << "the listing\n" << r.client;
    } else {
        EXPECT_TRUE(shows(r, c.next_result)) << r.screen;
        EXPECT_FALSE(shows(r, "WITH ERRORS")) << r.screen;
    }
    // What each transfer stores: the last word of a get or a put.
    for (const std::string& command : {c.transfer, c.next}) {
        if (command == "dir") continue;
        const std::string made = command.substr(command.rfind(' ') + 1);
        ASSERT_TRUE(fs::exists(made)) << made;
        EXPECT_TRUE(test::read_file(made) == image) << made;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandAtOnce,
    testing::Values(NextCommand{"get_then_dir", "get G.DSK back.img", "dir", ""},
                    NextCommand{"get_then_get", "get G.DSK back.img", "get G.DSK again.img",
                                "G.DSK sent successfully"},
                    NextCommand{"get_then_put", "get G.DSK back.img", "put local.img Q.DSK",
                                "Q.DSK received successfully"},
                    NextCommand{"put_then_dir", "put local.img P.DSK", "dir", ""},
                    NextCommand{"put_then_get", "put local.img P.DSK", "get P.DSK again.img",
                                "P.DSK sent successfully"},
                    NextCommand{"put_then_put", "put local.img P.DSK", "put local.img Q.DSK",
                                "Q.DSK received successfully"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

// The Apple II ends its side in the middle of a get (its user gave up, or it lost the
// line for a while) and sends its next command once the copy on its way has come (it
// drops that for a moment): where a reply was due, behind its completion byte, after a
// silence within the reply wait, or after one long enough that the bytes ending an
// attempt went out meanwhile. The next command is served from its first byte: a whole
// listing (never the filler's 00 00 read as its end), or a second get. (The get's
// own result, WITH ERRORS and "Line lost", is wiped by the next command at once; the
// case below and the guard's tests read it.)
struct LeftMidGet {
    std::string name;
    std::string args;  // a2client options and commands
    bool listing;      // the next command is dir (else a second get)
};

class LostLine : public ::testing::TestWithParam<LeftMidGet> {
  protected:
    test::TempDir dir;
};

TEST_P(LostLine, TheNextCommandIsServedFromItsFirstByte) {
    const LeftMidGet& c = GetParam();
    const Bytes image = test::random_image(252);
    test::write_file("G.DSK", image);
    const Outcome r = session(dir, "", "--timeout 60 --dir-raw listing.bin " + c.args);
    ASSERT_EQ(r.status, 0) << r.client;
    if (c.listing) {
        const Bytes listing = test::read_file("listing.bin");
        const std::string text(listing.begin(), listing.end());
        EXPECT_NE(text.find("G.DSK"), std::string::npos) << r.client;
        ASSERT_GE(listing.size(), 2u);
        EXPECT_EQ(listing[listing.size() - 2], 0x00);
        EXPECT_EQ(listing.back(), 0x00);
    } else {
        // The fault applies to the second get too: it stops at the same place, after
        // 50 good sectors of a get begun from its first byte.
        const std::string stopped = "stopped after sector 50 as asked";
        const std::size_t first = r.client.find(stopped);
        ASSERT_NE(first, std::string::npos) << r.client;
        EXPECT_NE(r.client.find(stopped, first + 1), std::string::npos) << r.client;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LostLine,
    testing::Values(LeftMidGet{"dir_where_the_reply_was_due",
                               "--stop-after 50 --hold 200 get G.DSK back.img dir", true},
                    LeftMidGet{"dir_behind_its_completion_byte",
                               "--stop-after 50 --hold 200 get G.DSK back.img raw 00 dir", true},
                    LeftMidGet{"a_get_where_the_reply_was_due",
                               "--stop-after 50 --hold 200 get G.DSK back.img get G.DSK again.img "
                               "dir",  // the second get stops too: its line is lost as well
                               false},
                    LeftMidGet{"dir_after_a_silence_within_the_reply_wait",
                               "--stop-after 50 --hold 2000 get G.DSK back.img dir", true},
                    LeftMidGet{"dir_after_the_attempt_was_ended",
                               "--stop-after 50 --hold 8000 get G.DSK back.img dir", true}),
    [](const auto& info) { return info.param.name; });

// An Apple II that falls silent for good in the middle of a get is not waited for for
// ever: after half a minute of unanswered attempt-ending rounds the get ends by itself,
// and the server listens again (a command sent later is served).
TEST(LostLineForGood, AGetEndsByItselfAndTheServerListensAgain) {
    test::TempDir dir;
    test::write_file("G.DSK", test::random_image(253));
    const Outcome r = session(dir, "",
                              "--timeout 60 --dir-raw listing.bin --stop-after 50 --hold 45000 get "
                              "G.DSK back.img dir");
    ASSERT_EQ(r.status, 0) << r.client;
    EXPECT_TRUE(shows(r, "G.DSK sent WITH ERRORS")) << r.screen;
    EXPECT_TRUE(shows(r, "Line lost at track $03")) << r.screen;  // the row wraps after it
    const Bytes listing = test::read_file("listing.bin");
    EXPECT_NE(std::string(listing.begin(), listing.end()).find("G.DSK"), std::string::npos)
        << r.client;
}
