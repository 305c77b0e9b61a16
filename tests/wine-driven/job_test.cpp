// The worker and its jobs under Wine, over a real pty: the job probe (a port, a worker,
// the dialog's WM_SERIAL_DATA handler and a window that records every WM_XFER_ message)
// serves a directory of the test's, and the test plays the Apple II on the pty master.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/crc.h"
#include "protocol/file_name.h"
#include "protocol/line_guard.h"
#include "protocol/listing.h"
#include "protocol/sector_codec.h"
#include "tests/native/protocol/memory_link.h"
#include "tests/support/apple.h"
#include "tests/support/disks.h"
#include "tests/support/fixtures.h"
#include "tests/support/floptool.h"
#include "tests/support/pty.h"
#include "tests/support/wine_probe.h"
#include "windows/listing_layout.h"

namespace {

namespace fs = std::filesystem;
using test::Bytes;
using testing::ElementsAre;
using testing::MatchesRegex;

// The time and speed of a result.
const std::string TIME = " [0-9]+:[0-5][0-9] \\([0-9]+ cps\\)\\.";
// What an abandon within a second shows: 0:00 counts as one second.
const std::string FAST = " 0:0[01] \\(143360 cps\\)\\.";

class JobProbe : public test::WineProbe {
  public:
    explicit JobProbe(const std::string& com1)
        : WineProbe(com1, "/dev/null", SBL_WINE_TEST_PREFIX,
                    SBL_BUILD_DIR "/windows/job_probe.exe") {}
};

// Progress messages first..last, in order.
std::vector<std::string> Progress(int first, int last) {
    std::vector<std::string> out;
    for (int k = first; k <= last; ++k) out.push_back("PROGRESS " + std::to_string(k));
    return out;
}

template <class... Parts>
std::vector<std::string> Concat(const Parts&... parts) {
    std::vector<std::string> out;
    (out.insert(out.end(), parts.begin(), parts.end()), ...);
    return out;
}

using Lines = std::vector<std::string>;

// A job's messages: exactly head, then one result that matches last.
void ExpectMessages(const Lines& got, const Lines& head, const std::string& last) {
    ASSERT_EQ(got.size(), head.size() + 1) << (got.empty() ? "" : got.back());
    EXPECT_EQ(Lines(got.begin(), got.end() - 1), head);
    EXPECT_THAT(got.back(), MatchesRegex(last));
}

// The probe serves <temp>/served; <temp> itself holds what must stay out of reach.
class Jobs : public testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory(root_.path() / "served");
        fs::current_path(root_.path() / "served");
        StartProbe();
        ASSERT_EQ(P("open 1 115200"), "ok");
    }
    // The most a file of the probe's may grow to; 0: no limit.
    virtual rlim_t FileLimit() const { return 0; }
    void StartProbe() {
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        if (FileLimit() != 0) {
            rlimit small = old;
            small.rlim_cur = FileLimit();
            ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
            signal(SIGXFSZ, SIG_IGN);  // a write past it fails instead
        }
        probe_ = std::make_unique<JobProbe>(line_.slave_path());
        setrlimit(RLIMIT_FSIZE, &old);
        signal(SIGXFSZ, SIG_DFL);
    }

    std::string P(const std::string& command) { return (*probe_)(command); }
    // Every message of the job, once it has ended.
    std::vector<std::string> Messages() {
        EXPECT_EQ(P("idle 20000"), "idle");
        return probe_->Lines("messages");
    }
    fs::path Outside(const std::string& name) const { return root_.path() / name; }
    // Sends the command byte and the name with its terminator.
    void Command(std::uint8_t command, const std::string& name) {
        line_.write_byte(command);
        test::apple::send_name(line_, name);
    }
    void NothingMore() { EXPECT_TRUE(test::apple::nothing_came_unasked(line_)); }
    // Starts a get of `name` and takes its first `count` sectors, each acknowledged.
    void GetFirstSectors(const std::string& name, int count, std::vector<std::uint8_t>& sector) {
        Command(protocol::CMD_GET_IMAGE, name);
        ASSERT_EQ(line_.read_byte(), protocol::STATUS_OK);
        line_.write_byte(protocol::ACK);
        test::PtyLink link{line_};
        for (int k = 0; k < count; ++k) {
            protocol::receive_sector(link, protocol::crc_table(), sector.data(), [](auto, auto) {});
        }
    }

    test::TempDir root_;
    test::Pty line_;
    std::unique_ptr<JobProbe> probe_;
};

TEST_F(Jobs, AGetSendsTheImageAndPostsEveryStep) {
    // Command letters in the name: bytes that come during a job are the job's.
    const Bytes image = test::random_image(1);
    test::write_file("RSD.DSK", image);
    const auto got = test::apple::get(line_, "RSD.DSK");
    ASSERT_EQ(got.status, protocol::STATUS_OK);
    EXPECT_TRUE(got.image == image);
    ExpectMessages(Messages(), Concat(Lines{"SENDING RSD.DSK"}, Progress(0, 559)),
                   "SENT RSD.DSK sent successfully in" + TIME);
    NothingMore();
}

TEST_F(Jobs, APutStoresTheImageAndPostsEveryStep) {
    for (const Bytes& image : {test::sparse_image(), test::random_image(2)}) {
        fs::remove("NEW.DSK");
        ASSERT_EQ(test::apple::put(line_, "NEW.DSK", image), protocol::STATUS_OK);
        ExpectMessages(Messages(), Concat(Lines{"RECEIVING NEW.DSK"}, Progress(0, 559)),
                       "RECEIVED NEW.DSK received successfully in" + TIME);
        EXPECT_TRUE(test::read_file("NEW.DSK") == image);
    }
    NothingMore();
}

// Every container through the jobs: puts stored as floptool reads them, floptool's
// files and ours sent in DOS order.
TEST_F(Jobs, EveryContainerIsStoredAndServedInDosOrder) {
    ASSERT_TRUE(test::floptool::available()) << "floptool missing: run scripts/install-deps";
    const Bytes image = test::random_image(3);
    test::write_file("../disk.do", image);
    ASSERT_TRUE(test::floptool::convert("a2_16sect_dos", "woz", "../disk.do", "THEIRS.WOZ"));
    ASSERT_TRUE(
        test::floptool::convert("a2_16sect_dos", "a2_16sect_prodos", "../disk.do", "THEIRS.PO"));
    for (const char* name : {"OURS.PO", "OURS.WOZ", "OURS.NIB", "OURS.2MG"}) {
        ASSERT_EQ(test::apple::put(line_, name, image), protocol::STATUS_OK) << name;
        ExpectMessages(Messages(),
                       Concat(Lines{std::string("RECEIVING ") + name}, Progress(0, 559)),
                       std::string("RECEIVED ") + name + " received successfully in" + TIME);
    }
    EXPECT_TRUE(test::floptool::to_dos_order("a2_16sect_prodos", "OURS.PO") == image);
    EXPECT_TRUE(test::floptool::to_dos_order("woz", "OURS.WOZ") == image);
    EXPECT_TRUE(test::floptool::to_dos_order("a2_nib", "OURS.NIB") == image);
    const Bytes two_img = test::read_file("OURS.2MG");
    ASSERT_EQ(two_img.size(), 64 + protocol::IMAGE_BYTES);
    EXPECT_TRUE(Bytes(two_img.begin() + 64, two_img.end()) == image);
    for (const char* name : {"THEIRS.WOZ", "THEIRS.PO", "OURS.NIB", "OURS.2MG"}) {
        const auto got = test::apple::get(line_, name);
        ASSERT_EQ(got.status, protocol::STATUS_OK) << name;
        EXPECT_TRUE(got.image == image) << name;
        ExpectMessages(Messages(), Concat(Lines{std::string("SENDING ") + name}, Progress(0, 559)),
                       std::string("SENT ") + name + " sent successfully in" + TIME);
    }
    NothingMore();
}

// A ProDOS volume in ProDOS order under a .dsk name is sent in DOS order, and said; an
// image with a sector that cannot be read is refused, saying where.
TEST_F(Jobs, AReorderedDskIsSaidAndAnUnreadableImageRefusedSayingWhere) {
    ASSERT_TRUE(test::floptool::available()) << "floptool missing: run scripts/install-deps";
    Bytes image = test::random_image(4);
    test::disks::put_prodos_directory(image);
    test::write_file("../disk.do", image);
    ASSERT_TRUE(
        test::floptool::convert("a2_16sect_dos", "a2_16sect_prodos", "../disk.do", "GAME.DSK"));
    const auto got = test::apple::get(line_, "GAME.DSK");
    ASSERT_EQ(got.status, protocol::STATUS_OK);
    EXPECT_TRUE(got.image == image);
    ExpectMessages(Messages(), Concat(Lines{"SENDING GAME.DSK", "REORDERED 0"}, Progress(0, 559)),
                   "SENT GAME.DSK sent successfully in" + TIME);

    ASSERT_EQ(test::apple::put(line_, "OURS.NIB", image), protocol::STATUS_OK);
    Messages();
    Bytes nib = test::read_file("OURS.NIB");
    test::disks::break_nib_sector(nib, 0x11, 0x0A);
    test::write_file("BAD.NIB", nib);
    Command(protocol::CMD_GET_IMAGE, "BAD.NIB");
    EXPECT_EQ(line_.read_byte(), protocol::STATUS_SIZE);
    EXPECT_THAT(Messages(),
                ElementsAre("SENDING BAD.NIB",
                            "UNREADABLE ERROR: BAD.NIB, track $11: sector $0A can't be read."));
    NothingMore();
}

struct StatusCase {
    const char* what;
    std::uint8_t command;
    std::string name;
    std::uint8_t status;
    const char* message;
};

TEST_F(Jobs, ErrorStatusesAndTheirMessages) {
    test::write_file("SHORT.DSK", Bytes(protocol::IMAGE_BYTES - 1, 7));
    test::write_file("LONG.DSK", Bytes(protocol::IMAGE_BYTES + 1, 7));
    test::write_file("HAVE.DSK", Bytes(protocol::IMAGE_BYTES, 7));
    fs::create_directory("SUB");
    // Openable from here but for the name rule.
    test::write_file(Outside("OUT.DSK"), Bytes(protocol::IMAGE_BYTES, 9));
    const std::uint8_t R = protocol::CMD_GET_IMAGE, S = protocol::CMD_PUT_IMAGE;
    const std::uint8_t CANT = protocol::STATUS_CANT_OPEN;
    const StatusCase cases[] = {
        {"missing", R, "NONE.DSK", CANT, "CANT_OPEN 0"},
        {"empty name", R, "", CANT, "CANT_OPEN 0"},
        {"a byte short", R, "SHORT.DSK", protocol::STATUS_SIZE, "NOT_IMAGE 0"},
        {"a byte long", R, "LONG.DSK", protocol::STATUS_SIZE, "NOT_IMAGE 0"},
        {"a directory", R, "SUB", CANT, "CANT_OPEN 0"},
        {"parent, backslash", R, "..\\OUT.DSK", CANT, "CANT_OPEN 0"},
        {"parent, slash", R, "../OUT.DSK", CANT, "CANT_OPEN 0"},
        {"drive-relative", R, "Z:OUT.DSK", CANT, "CANT_OPEN 0"},
        {"a device", R, "NUL", CANT, "CANT_OPEN 0"},
        {"a port", R, "COM1.DSK", CANT, "CANT_OPEN 0"},
        {"put existing", S, "HAVE.DSK", protocol::STATUS_EXISTS, "EXISTS 0"},
        {"put over a directory", S, "SUB", protocol::STATUS_EXISTS, "EXISTS 0"},
        {"put empty name", S, "", CANT, "CANT_OPEN 0"},
        {"put to the parent", S, "..\\NEW.DSK", CANT, "CANT_OPEN 0"},
        {"put to a device", S, "nul.dsk", CANT, "CANT_OPEN 0"},
        {"put to a stream", S, "HAVE.DSK:X", CANT, "CANT_OPEN 0"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        Command(c.command, c.name);
        EXPECT_EQ(line_.read_byte(), c.status);
        EXPECT_THAT(Messages(),
                    ElementsAre(std::string(c.command == R ? "SENDING " : "RECEIVING ") + c.name,
                                c.message));
        NothingMore();
    }
    EXPECT_TRUE(test::read_file("HAVE.DSK") == Bytes(protocol::IMAGE_BYTES, 7));
    EXPECT_FALSE(fs::exists(Outside("NEW.DSK")));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 4);
}

TEST_F(Jobs, HeaderNoiseAndARefusedSectorAreReportedAndTheTransferGoesOn) {
    // Part 2, track 3, sector 5 is stream sector 282 and absolute track 17.
    const Bytes image = test::random_image(3);
    test::write_file("A.DSK", image);
    const auto got = test::apple::get(line_, "A.DSK", 0x00, 282);
    EXPECT_TRUE(got.image == image);
    ExpectMessages(
        Messages(),
        Concat(Lines{"SENDING A.DSK"}, Progress(0, 281), Lines{"BAD_CRC 277"}, Progress(282, 559)),
        "SENT A.DSK sent successfully in" + TIME);

    test::apple::PutOptions options;
    options.header_noise = {0x15, 0x41};
    options.bad_crc_sector = 282;
    ASSERT_EQ(test::apple::put(line_, "B.DSK", image, options), protocol::STATUS_OK);
    ExpectMessages(Messages(),
                   Concat(Lines{"RECEIVING B.DSK", "BAD_HEADER 0", "BAD_HEADER 0"},
                          Progress(0, 281), Lines{"BAD_CRC 277"}, Progress(282, 559)),
                   "RECEIVED B.DSK received successfully in" + TIME);
    EXPECT_TRUE(test::read_file("B.DSK") == image);
}

TEST_F(Jobs, OnlyACompletionByteOfZeroIsASuccess) {
    test::write_file("A.DSK", test::sparse_image());
    for (const std::uint8_t completion : {0x80, 0x01}) {
        SCOPED_TRACE(int{completion});
        test::apple::get(line_, "A.DSK", completion);
        EXPECT_THAT(Messages().back(), MatchesRegex("SENT A.DSK sent WITH ERRORS in" + TIME));
        test::apple::PutOptions options;
        options.completion = completion;
        fs::remove("B.DSK");
        test::apple::put(line_, "B.DSK", test::sparse_image(), options);
        EXPECT_THAT(Messages().back(),
                    MatchesRegex("RECEIVED B.DSK received WITH ERRORS in" + TIME));
    }
}

// The line-fault guards in the jobs (their logic is tested with the protocol core): a
// get whose replies the line damages or doubles, and bytes right after the completion
// byte. The image always arrives whole; only what our side could see differs.
TEST_F(Jobs, AGetKeepsInStepWithDamagedOrExtraRepliesAndSaysWhenItCannotBeGood) {
    const Bytes image = test::random_image(6);
    test::write_file("A.DSK", image);
    constexpr int K = 100;  // part 0, track 6, sector 11
    const std::string sector_k = std::to_string(6 * 16 + 11);
    struct Case {
        const char* what;
        Bytes reply_k;       // what goes instead of the first reply to sector K
        bool refuses;        // what the Apple II meant by it
        Bytes completion;    // the completion byte and what follows it in the same write
        Lines extra;         // messages between progress K - 1 and K
        std::string result;  // after "SENT A.DSK sent "
    };
    const std::string out_of_step = " Out of step at track \\$06, sector \\$0[9A]\\.";
    const Case cases[] = {
        {"ACK one bit off is ACK", {0x07}, false, {0x00}, {}, "successfully in" + TIME},
        {"NAK one bit off refuses",
         {0x14},
         true,
         {0x00},
         {"BAD_CRC " + sector_k},
         "successfully in" + TIME},
        {"two replies to a copy",
         {protocol::ACK, protocol::ACK},
         false,
         {0x00},
         {},
         "WITH ERRORS in" + TIME + out_of_step},
        {"bytes right after the completion byte",
         {protocol::ACK},
         false,
         {0x00, protocol::CMD_DIR, protocol::CMD_DIR},
         {},
         "WITH ERRORS in" + TIME + " Bytes followed the last one\\."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Command(protocol::CMD_GET_IMAGE, "A.DSK");
        ASSERT_EQ(line_.read_byte(), protocol::STATUS_OK);
        line_.write_byte(protocol::ACK);
        struct Replies {
            test::Pty& pty;
            const Bytes& instead;
            bool at_k = false;
            void send(std::uint8_t b) {
                pty.write(at_k ? instead : Bytes{b});
                at_k = false;
            }
            std::uint8_t receive() { return pty.read_byte(); }
        } replies{line_, c.reply_k};
        Bytes got(protocol::IMAGE_BYTES, 0);
        for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
            replies.at_k = k == K;
            const auto place = protocol::stream_place(k);
            std::uint8_t* sector = got.data() + place.image_offset();
            protocol::receive_sector(replies, protocol::crc_table(), sector, [](auto, auto) {});
            // A refused copy comes again, after the bytes that end any attempt (which a
            // decoder in step refuses too).
            if (k == K && c.refuses) {
                protocol::receive_sector(replies, protocol::crc_table(), sector, [](auto, auto) {});
            }
        }
        line_.write(c.completion);
        EXPECT_TRUE(got == image);
        const Lines messages = Messages();
        ASSERT_FALSE(messages.empty());
        const Lines extra(messages.begin() + 1 + K,
                          messages.begin() + 1 + K + static_cast<long>(c.extra.size()));
        EXPECT_EQ(extra, c.extra);
        EXPECT_THAT(messages.back(), MatchesRegex("SENT A.DSK sent " + c.result));
        NothingMore();  // the bytes after the completion byte ran no listing
    }
}

// A batch client sends its next command in the same write as the completion byte: the
// job leaves it in the ring, the transfer keeps its result, and the command is served.
TEST_F(Jobs, ACommandInTheSameWriteAsTheCompletionByteIsServed) {
    const Bytes image = test::random_image(8);
    test::write_file("A.DSK", image);
    const auto command = [](char c, const std::string& name) {
        const std::string text = c + name;
        Bytes b(text.begin(), text.end());
        b.push_back(0x00);
        return b;
    };
    struct Case {
        const char* what;
        bool get;
        Bytes next;
        int answer;   // the status byte it is answered with; -1: a listing
        Lines after;  // the next job's messages
    };
    const Case cases[] = {
        {"get, then D", true, {protocol::CMD_DIR}, -1, {}},
        {"get, then R",
         true,
         command('R', "NONE.DSK"),
         protocol::STATUS_CANT_OPEN,
         {"SENDING NONE.DSK", "CANT_OPEN 0"}},
        {"get, then S",
         true,
         command('S', "A.DSK"),
         protocol::STATUS_EXISTS,
         {"RECEIVING A.DSK", "EXISTS 0"}},
        {"put, then D", false, {protocol::CMD_DIR}, -1, {}},
        {"put, then R",
         false,
         command('R', "NONE.DSK"),
         protocol::STATUS_CANT_OPEN,
         {"SENDING NONE.DSK", "CANT_OPEN 0"}},
        {"put, then S",
         false,
         command('S', "A.DSK"),
         protocol::STATUS_EXISTS,
         {"RECEIVING A.DSK", "EXISTS 0"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = c.get ? "A.DSK" : "P" + std::to_string(++n) + ".DSK";
        Command(c.get ? protocol::CMD_GET_IMAGE : protocol::CMD_PUT_IMAGE, name);
        ASSERT_EQ(line_.read_byte(30000), protocol::STATUS_OK);
        line_.write_byte(protocol::ACK);
        test::PtyLink link{line_};
        Bytes got(protocol::IMAGE_BYTES, 0);
        for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
            const std::size_t at = protocol::stream_place(k).image_offset();
            if (c.get) {
                protocol::receive_sector(link, protocol::crc_table(), got.data() + at,
                                         [](auto, auto) {});
            } else {
                protocol::send_sector(link, protocol::crc_table(), image.data() + at,
                                      [](auto) { FAIL(); });
            }
        }
        Bytes last(1 + c.next.size(), 0x00);  // the completion byte, then the command
        std::copy(c.next.begin(), c.next.end(), last.begin() + 1);
        line_.write(last);
        if (c.answer >= 0) {
            EXPECT_EQ(line_.read_byte(), c.answer);
        } else {
            for (std::uint8_t prev = 1, b = 1;; prev = b) {
                b = line_.read_byte();
                if (prev == 0x00 && b == protocol::DIR_END_CODE) break;
            }
        }
        EXPECT_TRUE((c.get ? got : test::read_file(name)) == image);
        const Lines messages = Messages();
        const std::string result = c.get ? "SENT A.DSK sent successfully in" + TIME
                                         : "RECEIVED " + name + " received successfully in" + TIME;
        const auto first_end = messages.begin() + 1 + protocol::STREAM_SECTORS + 1;
        ASSERT_GE(messages.size(), 2u + protocol::STREAM_SECTORS);
        EXPECT_THAT(*(first_end - 1), MatchesRegex(result));
        EXPECT_EQ(Lines(first_end, messages.end()), c.after);
        NothingMore();
    }
}

// The Apple II ends its side in the middle of a get (as after a line lost for a while):
// its completion byte comes where the reply to sector K was due, then nothing. The job
// ends by itself, WITH ERRORS and where; the next command is a command.
TEST_F(Jobs, AGetWhoseAppleIiHasEndedItsSideEndsAndSaysWhere) {
    const Bytes image = test::random_image(9);
    test::write_file("A.DSK", image);
    constexpr int K = 100;  // part 0, track 6, sector 11
    std::vector<std::uint8_t> sector(protocol::SECTOR_BYTES);
    ASSERT_NO_FATAL_FAILURE(GetFirstSectors("A.DSK", K, sector));
    struct Ended {  // takes sector K and sends its completion byte instead of a reply
        test::Pty& pty;
        void send(std::uint8_t) { pty.write_byte(0x00); }
        std::uint8_t receive() { return pty.read_byte(); }
    } ended{line_};
    protocol::receive_sector(ended, protocol::crc_table(), sector.data(), [](auto, auto) {});
    ExpectMessages(
        Messages(),
        Concat(Lines{"SENDING A.DSK"}, Progress(0, K - 1),
               Lines{"BAD_CRC " + std::to_string(6 * 16 + 11)}),
        "SENT A.DSK sent WITH ERRORS in" + TIME + " Line lost at track \\$06, sector \\$0B\\.");
    // What went after the copy, all there once the job has said its result: only the
    // bytes that end an attempt.
    EXPECT_EQ(line_.read_available(),
              Bytes(std::begin(protocol::END_ATTEMPT), std::end(protocol::END_ATTEMPT)));
    EXPECT_EQ(test::apple::get(line_, "A.DSK").image, image);
}

// The Apple II ends its side in the middle of a get and sends its next command where
// the reply to sector K was due: the get ends WITH ERRORS and where, and the D is served
// from its first byte: a whole listing, with no byte of ours before it (a 00 of the
// bytes that end an attempt would read as the listing's end).
TEST_F(Jobs, ACommandFromAnAppleIiThatLeftMidGetIsServedFromItsFirstByte) {
    test::write_file("A.DSK", test::random_image(10));
    constexpr int K = 100;  // part 0, track 6, sector 11
    std::vector<std::uint8_t> sector(protocol::SECTOR_BYTES);
    ASSERT_NO_FATAL_FAILURE(GetFirstSectors("A.DSK", K, sector));
    struct Left {  // takes sector K and sends D instead of a reply
        test::Pty& pty;
        void send(std::uint8_t) { pty.write_byte(protocol::CMD_DIR); }
        std::uint8_t receive() { return pty.read_byte(); }
    } left{line_};
    protocol::receive_sector(left, protocol::crc_table(), sector.data(), [](auto, auto) {});
    Bytes stream;
    for (;;) {
        stream.push_back(line_.read_byte());
        if (stream.back() != 0x00) continue;
        stream.push_back(line_.read_byte());
        if (stream.back() == protocol::DIR_END_CODE) break;
        line_.write_byte(0x20);
    }
    EXPECT_NE(stream.front(), 0x00) << "the listing came from its first byte";
    EXPECT_NE(std::string(stream.begin(), stream.end()).find("A.DSK"), std::string::npos);
    ExpectMessages(
        Messages(), Concat(Lines{"SENDING A.DSK"}, Progress(0, K - 1)),
        "SENT A.DSK sent WITH ERRORS in" + TIME + " Line lost at track \\$06, sector \\$0B\\.");
}

// The adapter is pulled in the middle of a get or a put (the pty's master closed: every
// call on the port fails from then on). The job ends at once as a lost line does, WITH
// ERRORS and where, a put keeping what it had; once it is over the worker says the
// port is lost (LOST, also said by the port's reader when it found out).
TEST_F(Jobs, APortWhoseDeviceGoesAwayEndsTheTransferAsALostLine) {
    const Bytes image = test::random_image(17);
    test::write_file("A.DSK", image);
    struct Case {
        bool put;
        int sectors;  // done before the pull; the next one is in flight
        std::string result;
    } const cases[] = {
        {false, 100,
         "SENT A.DSK sent WITH ERRORS in" + TIME + " Line lost at track \\$06, sector \\$0B\\."},
        {true, 120,
         "RECEIVED NEW.DSK received WITH ERRORS in" + TIME +
             " Line lost at track \\$07, sector \\$07\\."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.put ? "put" : "get");
        test::Pty line;
        probe_.reset();
        probe_ = std::make_unique<JobProbe>(line.slave_path());
        ASSERT_EQ(P("open 1 115200"), "ok");
        if (c.put) {
            test::apple::PutOptions options;
            options.stop_after = c.sectors;
            ASSERT_EQ(test::apple::put(line, "NEW.DSK", image, options), protocol::STATUS_OK);
        } else {
            line.write_byte(protocol::CMD_GET_IMAGE);
            test::apple::send_name(line, "A.DSK");
            ASSERT_EQ(line.read_byte(), protocol::STATUS_OK);
            line.write_byte(protocol::ACK);
            test::PtyLink link{line};
            std::vector<std::uint8_t> sector(protocol::SECTOR_BYTES);
            for (int k = 0; k < c.sectors; ++k) {
                protocol::receive_sector(link, protocol::crc_table(), sector.data(),
                                         [](auto, auto) {});
            }
            struct Silent {  // takes the copy in flight and answers nothing
                test::Pty& pty;
                void send(std::uint8_t) {}
                std::uint8_t receive() { return pty.read_byte(); }
            } silent{line};
            protocol::receive_sector(silent, protocol::crc_table(), sector.data(),
                                     [](auto, auto) {});
        }
        line.close_master();
        Lines messages = Messages();
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back(), "LOST 0") << "said again once the job was over";
        const auto result = std::find_if(messages.begin(), messages.end(), [](const auto& m) {
            return m.rfind("SENT ", 0) == 0 || m.rfind("RECEIVED ", 0) == 0;
        });
        ASSERT_NE(result, messages.end());
        EXPECT_THAT(*result, MatchesRegex(c.result));
        EXPECT_EQ(std::count(messages.begin(), messages.end(), *result), 1);
        if (c.put) {
            Bytes kept(protocol::IMAGE_BYTES, 0);
            std::copy(image.begin(), image.begin() + protocol::PART_BYTES, kept.begin());
            EXPECT_TRUE(test::read_file("NEW.DSK") == kept);
        }
        EXPECT_EQ(P("close"), "ok") << "a lost port still closes, handle and all";
    }
}

TEST_F(Jobs, AResultHasRoomForTheLongestName) {
    const std::string name(200, 'N');
    test::write_file(name, test::sparse_image());
    test::apple::get(line_, name);
    EXPECT_THAT(Messages().back(), MatchesRegex("SENT " + name + " sent successfully in" + TIME));
}

// A name longer than the 256-byte field is read to its end and refused by its name and
// why, answered as one that cannot be opened: none of its tail runs as a command. A full
// field followed by quiet is the name.
TEST_F(Jobs, ANameLongerThanTheFieldIsRefusedWhole) {
    const std::string full_b(protocol::WINDOWS_NAME_LIMIT, 'B');
    const std::string full_a(protocol::WINDOWS_NAME_LIMIT, 'A');
    const std::string far(400, 'F');
    const std::uint8_t R = protocol::CMD_GET_IMAGE, S = protocol::CMD_PUT_IMAGE;
    const struct {
        const char* what;
        std::uint8_t command;
        std::string sent;  // in one write, right after the command byte
        std::string shown;
    } cases[] = {
        {"get, a put's bytes behind", R, full_b + std::string("SEVIL.DSK\0", 10),
         "SENDING " + full_b + "SEVIL.DSK"},
        {"put, a put's bytes behind", S, full_b + std::string("SEVIL.DSK\0", 10),
         "RECEIVING " + full_b + "SEVIL.DSK"},
        // Longer than what is kept of it: its middle is left out.
        {"get, far longer", R, far + "END.DSK" + std::string(1, '\0'),
         "SENDING " + far.substr(0, protocol::WINDOWS_NAME_LIMIT) + "..." +
             (far + "END.DSK").substr(far.size() + 7 - protocol::NameOverflow::TAIL)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes{c.command};
        bytes.insert(bytes.end(), c.sent.begin(), c.sent.end());
        line_.write(bytes);
        EXPECT_EQ(line_.read_byte(), protocol::STATUS_CANT_OPEN);
        EXPECT_THAT(Messages(), ElementsAre(c.shown, "NAME_TOO_LONG 0"));
        NothingMore();
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 0);

    // 256 bytes, then nothing: that is the name, answered without waiting for more, and
    // the next byte is a command.
    Bytes field{R};
    field.insert(field.end(), full_a.begin(), full_a.end());
    line_.write(field);
    EXPECT_EQ(line_.read_byte(), protocol::STATUS_CANT_OPEN);
    EXPECT_THAT(Messages(), ElementsAre("SENDING " + full_a, "CANT_OPEN 0"));
    EXPECT_EQ(test::apple::list(line_).back(), protocol::DIR_END_CODE);
}

// A stray R or S, or a name that stops before its end: once no byte has come for a
// while the job ends without an answer and says so, naming no transfer; the Apple II's
// next command is served.
TEST_F(Jobs, ANameThatStopsBeforeItsEndIsDroppedAndSaid) {
    const std::string full_a(protocol::WINDOWS_NAME_LIMIT, 'A');
    const struct {
        const char* what;
        std::uint8_t command;
        std::string sent;
        std::string said;
    } cases[] = {
        {"a stray R", protocol::CMD_GET_IMAGE, "AB", "NAME_CUT AB"},
        {"a put's name without its end", protocol::CMD_PUT_IMAGE, "JUNK", "NAME_CUT JUNK"},
        {"a full field, more, no end", protocol::CMD_GET_IMAGE, full_a + "D",
         "NAME_CUT " + full_a + "D"},
    };
    int sent = 0;  // bytes since the open
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes{c.command};
        bytes.insert(bytes.end(), c.sent.begin(), c.sent.end());
        line_.write(bytes);
        sent += static_cast<int>(bytes.size());
        ASSERT_EQ(P("taken " + std::to_string(sent) + " 20000"), "taken");
        EXPECT_THAT(Messages(), ElementsAre(c.said));  // once the job has ended
        NothingMore();                                 // nothing was answered
        sent += 2;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 0);
}

// Reset while the job reads the name: a name cut by Reset is no name. The job ends
// without a file, without a status byte and without a notice; what it took of the line
// stays taken.
TEST_F(Jobs, ResetDuringTheNameField) {
    test::write_file("A.DSK", test::sparse_image());
    const struct {
        std::uint8_t command;
        std::string partial;
    } cases[] = {
        {protocol::CMD_GET_IMAGE, "A.DS"},
        {protocol::CMD_GET_IMAGE, "A.DSK"},
        {protocol::CMD_PUT_IMAGE, "NEW.DSK"},
        {protocol::CMD_PUT_IMAGE, std::string(protocol::WINDOWS_NAME_LIMIT, 'F') + "MORE"},
    };
    int sent = 0;  // bytes since the open, all taken before each Reset
    for (const auto& c : cases) {
        SCOPED_TRACE(c.partial);
        line_.write_byte(c.command);
        line_.write(Bytes(c.partial.begin(), c.partial.end()));
        sent += 1 + static_cast<int>(c.partial.size());
        // The job has read what came of the name and waits for the rest.
        ASSERT_EQ(P("taken " + std::to_string(sent) + " 20000"), "taken");
        ASSERT_EQ(P("reset"), "ok");
        EXPECT_THAT(Messages(), testing::IsEmpty());  // once the Reset's drop has ended
        NothingMore();
    }
    EXPECT_FALSE(fs::exists("NEW.DSK"));
    EXPECT_EQ(test::apple::get(line_, "A.DSK").image, test::sparse_image());
}

TEST_F(Jobs, ResetDuringTheHeaderWait) {
    test::write_file("A.DSK", test::sparse_image());
    Command(protocol::CMD_GET_IMAGE, "A.DSK");
    ASSERT_EQ(line_.read_byte(), protocol::STATUS_OK);
    ASSERT_EQ(P("reset"), "ok");
    ExpectMessages(Messages(), {"SENDING A.DSK"}, "SENT A.DSK send ABORTED after" + FAST);
    NothingMore();
    // The port stays open and the next byte is a command.
    EXPECT_EQ(test::apple::get(line_, "A.DSK").image, test::sparse_image());
}

// Reset while a get waits for the reply to sector k: the 0 counts as a refusal, and the
// first coding step of the next attempt goes before the job stops.
TEST_F(Jobs, ResetWhileAGetWaitsForAReply) {
    const Bytes image = test::random_image(4);
    test::write_file("A.DSK", image);
    Command(protocol::CMD_GET_IMAGE, "A.DSK");
    ASSERT_EQ(line_.read_byte(), protocol::STATUS_OK);
    line_.write_byte(protocol::ACK);
    test::PtyLink link{line_};
    constexpr int K = 130;
    std::vector<std::uint8_t> sector(protocol::SECTOR_BYTES);
    for (int k = 0; k < K; ++k) {
        protocol::receive_sector(link, protocol::crc_table(), sector.data(), [](auto, auto) {});
    }
    struct Silent {  // takes sector K, answers nothing
        test::Pty& pty;
        void send(std::uint8_t) {}
        std::uint8_t receive() { return pty.read_byte(); }
    } silent{line_};
    protocol::receive_sector(silent, protocol::crc_table(), sector.data(), [](auto, auto) {});
    // Wherever the job is now (still handing the copy over, or waiting), the Reset ends it.
    ASSERT_EQ(P("reset"), "ok");

    // The wait for the reply just ends: no refusal is made up, nothing more goes.
    ExpectMessages(Messages(), Concat(Lines{"SENDING A.DSK"}, Progress(0, K - 1)),
                   "SENT A.DSK send ABORTED after.*");
    NothingMore();
}

// Reset during a put's sector stream: nothing more goes, wherever the copy stopped; the
// file keeps the parts that were complete and zeros.
TEST_F(Jobs, ResetDuringAPutsSectorStream) {
    const Bytes image = test::random_image(5);
    struct Case {
        const char* what;
        std::size_t crc_bytes_held;  // of the coded sector K, the tail held back
    };
    constexpr int K = protocol::SECTORS_PER_PART + 5;  // part 0 is on disk by then
    const auto place = protocol::stream_place(K);
    const Case cases[] = {{"mid-sector", 20}, {"waiting for the CRC", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = std::string("P") + std::to_string(c.crc_bytes_held) + ".DSK";
        Command(protocol::CMD_PUT_IMAGE, name);
        ASSERT_EQ(line_.read_byte(30000), protocol::STATUS_OK);
        line_.write_byte(protocol::ACK);
        test::PtyLink link{line_};
        for (int k = 0; k < K; ++k) {
            protocol::send_sector(link, protocol::crc_table(),
                                  image.data() + protocol::stream_place(k).image_offset(),
                                  [](auto) { FAIL(); });
        }
        Bytes coded = test::apple::coded(image.data() + place.image_offset());
        coded.resize(coded.size() - c.crc_bytes_held);
        line_.write(coded);
        // Whether the job has taken the bytes or the Reset's discard drops them, nothing
        // more goes and the file is the same.
        ASSERT_EQ(P("reset"), "ok");
        ExpectMessages(Messages(), Concat(Lines{"RECEIVING " + name}, Progress(0, K - 1)),
                       "RECEIVED " + name + " receive ABORTED after.*");
        NothingMore();
        Bytes expected(protocol::IMAGE_BYTES, 0);
        std::copy(image.begin(), image.begin() + protocol::PART_BYTES, expected.begin());
        EXPECT_TRUE(test::read_file(name) == expected);
    }
}

// The probe may write no file past 100,000 bytes: a put's reservation falls short.
class LittleRoom : public Jobs {
    rlim_t FileLimit() const override { return 100000; }
};

TEST_F(LittleRoom, APutThatDoesNotFitSaysSoAndLeavesTheShortFile) {
    Command(protocol::CMD_PUT_IMAGE, "BIG.DSK");
    EXPECT_EQ(line_.read_byte(30000), protocol::STATUS_SIZE);
    EXPECT_THAT(Messages(), ElementsAre("RECEIVING BIG.DSK", "NO_ROOM 0"));
    ASSERT_TRUE(fs::exists("BIG.DSK"));
    EXPECT_LT(fs::file_size("BIG.DSK"), protocol::IMAGE_BYTES);
    NothingMore();
}

// Takes a listing off the line, answering each pause with reply.
Bytes ReadListing(test::Pty& line, std::uint8_t reply) {
    Bytes stream;
    for (;;) {
        stream.push_back(line.read_byte());
        if (stream.back() != 0x00) continue;
        stream.push_back(line.read_byte());
        if (stream.back() == protocol::DIR_END_CODE) return stream;
        line.write_byte(reply);
    }
}

// The names of a listing of space-free names, in order.
std::vector<std::string> NamesIn(const Bytes& stream, std::size_t header) {
    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = header; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0x00) {
            ++i;  // a pause
        } else if (stream[i] != ' ') {
            name += static_cast<char>(stream[i]);
            continue;
        }
        if (!name.empty()) names.push_back(name);
        name.clear();
    }
    if (!name.empty()) names.push_back(name);
    return names;
}

struct ListSearch {
    std::vector<std::string> names;
    std::size_t at = 0;
    const char* first() { return next(); }
    const char* next() { return at < names.size() ? names[at++].c_str() : nullptr; }
};

TEST_F(Jobs, TheListingHasEveryEntryOfTheSearchLaidOutInSlots) {
    for (int i = 0; i < 70; ++i) test::write_file("D" + std::to_string(i) + ".DSK", {0});
    fs::create_directory("SUB");
    test::write_file(".HIDDEN", {0});
    test::write_file(std::string(45, 'L'), {0});

    line_.write_byte(0xC4);  // 'D' with the high bit
    const Bytes stream = ReadListing(line_, 0x80);
    std::string path = "Z:" + fs::current_path().string();
    std::replace(path.begin(), path.end(), '/', '\\');
    const std::string head = "DIRECTORY OF " + path;
    ASSERT_GT(stream.size(), head.size() + 41);
    ASSERT_EQ(std::string(stream.begin(), stream.begin() + static_cast<long>(head.size())), head);
    const std::size_t header = head.size() + (head.size() % 40 != 0 ? 1 : 0) + 40;
    const std::vector<std::string> names = NamesIn(stream, header);
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> expected{".", "..", ".HIDDEN", std::string(45, 'L'), "SUB"};
    for (int i = 0; i < 70; ++i) expected.push_back("D" + std::to_string(i) + ".DSK");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
    // The bytes are the layout of those names in the system's order, pauses included.
    protocol_test::ScriptedLink model(Bytes(8, 0x80));
    ListSearch search{names};
    windows_listing::send_listing(model, path.c_str(), search);
    EXPECT_EQ(model.sent, stream);
    NothingMore();

    // Reply 0 to the first pause: DIR_END at once.
    line_.write_byte(protocol::CMD_DIR);
    const Bytes ended = ReadListing(line_, 0x00);
    const std::string full(stream.begin(), stream.end());
    const std::size_t pause = full.find(std::string("\0\1", 2));
    ASSERT_NE(pause, std::string::npos);
    EXPECT_EQ(std::string(ended.begin(), ended.end()),
              full.substr(0, pause + 2) + std::string("\0\0", 2));
    EXPECT_THAT(Messages(), ElementsAre());
    NothingMore();
}

// Links in the served folder, as Wine shows Linux symlinks: one that stays inside is
// followed; one that leads out is refused as a file that cannot be opened, for a get
// and for a put through it, and is left out of the listing. Nothing outside is read,
// created or told of.
TEST_F(Jobs, ALinkIsFollowedOnlyWhileItStaysInTheServedFolder) {
    const Bytes mine = test::random_image(20), secret = test::random_image(21);
    fs::create_directory(Outside("outside"));
    test::write_file(Outside("outside/SECRET.DSK"), secret);
    test::write_file("IN.DSK", mine);
    fs::create_directory("SUB");
    test::write_file("SUB/DEEP.DSK", mine);
    fs::create_symlink("../outside/SECRET.DSK", "REL.DSK");
    fs::create_symlink(Outside("outside/SECRET.DSK"), "ABS.DSK");
    fs::create_directory_symlink("../outside", "LNK");
    fs::create_directory_symlink(Outside("outside"), "ALNK");
    fs::create_symlink("IN.DSK", "SAME.DSK");
    fs::create_symlink("../served/IN.DSK", "ROUND.DSK");  // out and back in
    fs::create_directory_symlink("SUB", "INSUB");
    fs::create_symlink("../outside/NEW.DSK", "DANGLING.DSK");
    ASSERT_EQ(mkfifo("PIPE", 0600), 0);  // looked at, never waited on

    const std::uint8_t CANT = protocol::STATUS_CANT_OPEN;
    const struct {
        const char* name;
        std::uint8_t status;
    } gets[] = {
        {"REL.DSK", CANT},
        {"ABS.DSK", CANT},
        {"LNK/SECRET.DSK", CANT},
        {"ALNK/SECRET.DSK", CANT},
        {"SAME.DSK", protocol::STATUS_OK},
        {"ROUND.DSK", protocol::STATUS_OK},
        {"INSUB/DEEP.DSK", protocol::STATUS_OK},
        {"PIPE", CANT},
    };
    for (const auto& c : gets) {
        SCOPED_TRACE(std::string("get ") + c.name);
        if (c.status == CANT) {
            Command(protocol::CMD_GET_IMAGE, c.name);
            EXPECT_EQ(line_.read_byte(), CANT);
            EXPECT_THAT(Messages(), ElementsAre(std::string("SENDING ") + c.name, "CANT_OPEN 0"));
        } else {
            const auto got = test::apple::get(line_, c.name);
            ASSERT_EQ(got.status, c.status);
            EXPECT_TRUE(got.image == mine);
            EXPECT_THAT(Messages().back(), MatchesRegex(std::string("SENT ") + c.name +
                                                        " sent successfully in" + TIME));
        }
        NothingMore();
    }

    // A put into a linked folder that leads out is refused before the name is looked up
    // there: an existing file outside is not told of either.
    for (const char* name : {"LNK/NEW.DSK", "ALNK/NEW.DSK", "LNK/SECRET.DSK"}) {
        SCOPED_TRACE(std::string("put ") + name);
        Command(protocol::CMD_PUT_IMAGE, name);
        EXPECT_EQ(line_.read_byte(30000), CANT);
        EXPECT_THAT(Messages(), ElementsAre(std::string("RECEIVING ") + name, "CANT_OPEN 0"));
        NothingMore();
    }
    // A link whose target is missing is a name that exists, never a way to create it.
    Command(protocol::CMD_PUT_IMAGE, "DANGLING.DSK");
    EXPECT_EQ(line_.read_byte(30000), protocol::STATUS_EXISTS);
    EXPECT_THAT(Messages(), ElementsAre("RECEIVING DANGLING.DSK", "EXISTS 0"));
    NothingMore();
    // Through a linked folder that stays inside, a put works.
    ASSERT_EQ(test::apple::put(line_, "INSUB/NEW.DSK", secret), protocol::STATUS_OK);
    EXPECT_THAT(Messages().back(),
                MatchesRegex("RECEIVED INSUB/NEW.DSK received successfully in" + TIME));
    EXPECT_TRUE(test::read_file("SUB/NEW.DSK") == secret);

    // (Wine's search itself leaves out a link whose target is missing.)
    fs::remove("DANGLING.DSK");
    line_.write_byte(protocol::CMD_DIR);
    const Bytes stream = ReadListing(line_, 0x20);
    std::string path = "Z:" + fs::current_path().string();
    std::replace(path.begin(), path.end(), '/', '\\');
    const std::size_t head = 13 + path.size();
    std::vector<std::string> names = NamesIn(stream, head + (head % 40 != 0 ? 1 : 0) + 40);
    std::sort(names.begin(), names.end());
    EXPECT_THAT(names,
                ElementsAre(".", "..", "IN.DSK", "INSUB", "PIPE", "ROUND.DSK", "SAME.DSK", "SUB"));

    std::vector<std::string> outside;
    for (const auto& entry : fs::directory_iterator(Outside("outside"))) {
        outside.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(outside, ElementsAre("SECRET.DSK"));
    EXPECT_TRUE(test::read_file(Outside("outside/SECRET.DSK")) == secret);
}

TEST_F(Jobs, AListingOfADirectoryThatIsGoneSaysNoFiles) {
    const fs::path here = fs::current_path();
    fs::current_path(root_.path());
    fs::remove(here);
    line_.write_byte(protocol::CMD_DIR);
    const Bytes stream = ReadListing(line_, 0x20);
    const std::string text(stream.begin(), stream.end());
    EXPECT_NE(text.find(std::string(40, '-') + "NO FILES" + std::string("\0\0", 2)),
              std::string::npos)
        << text;
}

TEST_F(Jobs, CommandBytesAreMaskedAndOthersDropped) {
    // One at a time: each notice takes one byte.
    for (const std::uint8_t b : Bytes{'d', 'x', 0x00, 0x86, 0xE4}) {
        line_.write_byte(b);
        NothingMore();
    }
    EXPECT_THAT(Messages(), ElementsAre());
    line_.write_byte(0xC4);
    const Bytes stream = ReadListing(line_, 0x20);
    EXPECT_EQ(std::string(stream.begin(), stream.begin() + 13), "DIRECTORY OF ");
    test::write_file("A.DSK", test::sparse_image());
    line_.write_byte(0xD2);
    test::apple::send_name(line_, "A.DSK");
    EXPECT_EQ(line_.read_byte(), protocol::STATUS_OK);
    ASSERT_EQ(P("reset"), "ok");
    Messages();
    line_.write_byte(0xD3);
    test::apple::send_name(line_, "B.DSK");
    EXPECT_EQ(line_.read_byte(30000), protocol::STATUS_OK);
    ASSERT_EQ(P("reset"), "ok");
    EXPECT_THAT(Messages().front(), "RECEIVING B.DSK");
}

// Stray bytes (line noise, an Apple II that rebooted mid-command) and a command behind
// them in one read: the handler takes them all, in order, and the command is served at
// once, not at some later try. Noise holds no command byte here, masked or not.
TEST_F(Jobs, ACommandBehindStrayBytesInTheSameReadIsServedAtOnce) {
    std::mt19937 rng(26);
    const auto noise = [&](std::size_t n) {
        Bytes out;
        while (out.size() < n) {
            const auto b = static_cast<std::uint8_t>(rng());
            const int c = b & protocol::COMMAND_MASK;
            if (c != protocol::CMD_DIR && c != protocol::CMD_GET_IMAGE &&
                c != protocol::CMD_PUT_IMAGE) {
                out.push_back(b);
            }
        }
        return out;
    };
    const std::string get = std::string("RNONE.DSK") + '\0';
    struct Case {
        std::string what;
        Bytes stray;
        bool listing;  // else a get of NONE.DSK, refused with its name whole
    };
    std::vector<Case> cases = {
        {"1 byte", {'x'}, true},
        {"3 bytes", {0x00, 0x0D, 0xFF}, true},
        {"10 bytes", Bytes(10, 'z'), true},
        {"1 byte, then a get", {0x80}, false},
    };
    for (int i = 0; i < 6; ++i) {
        cases.push_back({"noise " + std::to_string(i), noise(1 + rng() % 40), i % 2 == 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = c.stray;
        if (c.listing) {
            bytes.push_back(protocol::CMD_DIR);
        } else {
            bytes.insert(bytes.end(), get.begin(), get.end());
        }
        line_.write(bytes);
        if (c.listing) {
            const Bytes stream = ReadListing(line_, 0x20);
            EXPECT_EQ(std::string(stream.begin(), stream.begin() + 13), "DIRECTORY OF ");
            EXPECT_THAT(Messages(), ElementsAre());
        } else {
            EXPECT_EQ(line_.read_byte(), protocol::STATUS_CANT_OPEN);
            EXPECT_THAT(Messages(), ElementsAre("SENDING NONE.DSK", "CANT_OPEN 0"));
        }
        NothingMore();
    }
}

TEST_F(Jobs, BackToBackCommandsAreServedInTurnAndNothingIsTakenWhileNotListening) {
    // Two commands in one write: the first is dispatched; the second came while that
    // job owned the ring, and the job's end announces it, so it runs next. A command
    // right after a put's completion byte is served the same way.
    line_.write({protocol::CMD_DIR, protocol::CMD_DIR});
    ReadListing(line_, 0x20);
    ReadListing(line_, 0x20);
    EXPECT_EQ(P("idle 5000"), "idle");
    NothingMore();
    test::write_file("A.DSK", test::sparse_image());
    ASSERT_EQ(test::apple::put(line_, "B.DSK", test::sparse_image()), protocol::STATUS_OK);
    EXPECT_TRUE(test::apple::get(line_, "B.DSK").image == test::sparse_image());
    Messages();

    // Not listening: the port's notice of a byte is handled, nothing is taken and the
    // bars stay.
    ASSERT_EQ(P("listen 0"), "ok");
    ASSERT_EQ(P("setbars 50"), "ok");
    line_.write_byte('x');  // answered never: the listings below would follow it
    ASSERT_EQ(P("unread 1 20000"), "unread");
    ASSERT_EQ(P("noticed 20000"), "noticed");
    EXPECT_EQ(P("unread 1 0"), "unread");
    EXPECT_EQ(P("bars"), "bars 50 50 50 50 50");
    // Listening again, a notice that takes a byte resets the bars, also for a byte that
    // is no command ('x'): the posted one below, or the port's own last word on 'x' if
    // that comes first. One that finds the ring empty (a job's last bytes, announced
    // after the job ended) dispatches nothing and leaves the bars as they are.
    ASSERT_EQ(P("listen 1"), "ok");
    ASSERT_EQ(P("serial"), "ok");
    EXPECT_EQ(P("bars"), "bars 0 0 0 0 0");
    ASSERT_EQ(P("setbars 50"), "ok");
    ASSERT_EQ(P("serial"), "ok");
    EXPECT_EQ(P("bars"), "bars 50 50 50 50 50");
    NothingMore();
    EXPECT_THAT(Messages(), ElementsAre());
}

// Each Reset starts a fresh worker. On a line that has been quiet long enough it
// listens at once: the Apple II may restart its command the moment the PC resets.
TEST_F(Jobs, ResetOnAQuietLineListensAtOnce) {
    test::write_file("A.DSK", test::sparse_image());
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(P("reset"), "ok");
        EXPECT_EQ(P("idle 0"), "idle") << "nothing pending after a Reset on a quiet line";
    }
    // Sent without a pause: its first byte is a command.
    EXPECT_TRUE(test::apple::get(line_, "A.DSK").image == test::sparse_image());
    ExpectMessages(Messages(), Concat(Lines{"SENDING A.DSK"}, Progress(0, 559)),
                   "SENT A.DSK sent successfully in" + TIME);
}

// An Apple II still sending when the Reset comes (the rest of an abandoned put): none
// of it is taken for a command, however long it goes on; once it stops, the next
// command is served.
TEST_F(Jobs, ResetWhileTheAppleIiStillSendsDropsItAllUntilTheLineIsQuiet) {
    ASSERT_EQ(P("listen 0"), "ok");  // what comes before the Reset waits in the ring
    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    // Commands that would each do something if taken: a put of JUNK, a listing.
    const Bytes noise = {protocol::CMD_PUT_IMAGE, 'J', 'U', 'N', 'K', 0x00, protocol::CMD_DIR};
    std::thread apple([&] {
        for (std::size_t i = 0; !stop.load(); ++i) {
            line_.write_byte(noise[i % noise.size()]);
            ++written;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the line's pace
        }
    });
    EXPECT_EQ(P("stored 20 20000"), "stored");
    ASSERT_EQ(P("reset"), "ok");
    ASSERT_EQ(P("listen 1"), "ok");
    EXPECT_EQ(P("idle 0"), "busy") << "the line was not quiet: the drop is pending";
    // Well after the Reset, bytes are still coming, and still dropped.
    const long later = written.load() + 200;
    EXPECT_EQ(P("taken " + std::to_string(later) + " 20000"), "taken");
    stop = true;
    apple.join();
    EXPECT_EQ(P("idle 5000"), "idle");
    EXPECT_TRUE(line_.read_available().empty()) << "nothing of it was answered";
    EXPECT_FALSE(fs::exists("JUNK"));
    EXPECT_THAT(Messages(), ElementsAre());
    test::write_file("A.DSK", test::sparse_image());
    EXPECT_TRUE(test::apple::get(line_, "A.DSK").image == test::sparse_image());
}

// A worker thread that cannot start says why, and the commands that come meanwhile are
// refused rather than left pending for good; the next Restart that works serves again.
TEST_F(Jobs, AWorkerThatCannotStartIsReportedAndRefusesCommands) {
    ASSERT_EQ(P("crowd"), "ok");
    EXPECT_THAT(P("reset"), MatchesRegex("fail ERROR 0x[0-9a-f]{8} from CreateThread"));
    ASSERT_EQ(P("uncrowd"), "ok");
    line_.write_byte(protocol::CMD_DIR);
    EXPECT_EQ(P("idle 1000"), "idle");
    ASSERT_EQ(P("reset"), "ok");
    EXPECT_EQ(P("idle 5000"), "idle");
    NothingMore();  // the refused listing never came
    test::write_file("A.DSK", test::sparse_image());
    EXPECT_TRUE(test::apple::get(line_, "A.DSK").image == test::sparse_image());
}

}  // namespace
