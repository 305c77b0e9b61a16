// Gets and puts: the bytes that arrive, the files left behind and the screen.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "tests/native/dos/session.h"
#include "tests/support/case_name.h"

namespace {

using test::Bytes;
using test::DosSession;
namespace apple = test::apple;
namespace fs = std::filesystem;

// Plays whole transfers between the program and an Apple II and checks the bytes that crossed the
// line, the files left in a temporary folder, and the message and part rows on the screen. The
// Apple II side is mostly a function handed to session.run, which runs it on a second thread once
// READY. shows and has Q pressed after it has returned. Its results may be read after run, which
// joins that thread, and session.row then gives the screen as it stood just before Q. Triggers and
// watch_row must be set before run.
std::string marks(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\u25A0";
    return s;
}

// The five part rows are 12 to 16 and count the parts from 1. A finished row begins with 56
// squares, as many as the dots it starts out with, and must also say "OK".
void expect_finished_part_rows(const DosSession& session) {
    for (int p = 0; p < 5; ++p) {
        const std::string row = session.row(12 + p);
        const std::string expected_start = "   Part " + std::to_string(p + 1) + ": " + marks(56);
        EXPECT_EQ(row.rfind(expected_start, 0), 0u) << row;
        EXPECT_NE(row.find("OK"), std::string::npos) << row;
    }
}

TEST(Get, SendsTheImageByteForByte) {
    test::TempDir dir;
    for (const Bytes& image : {test::random_image(7), test::sparse_image()}) {
        fs::remove("DISK.DSK");
        test::write_file("DISK.DSK", image);
        DosSession session;
        apple::GetResult got;
        EXPECT_EQ(session.run({"1", "115200"},
                              [&](test::Pty& pty) { got = apple::get(pty, "DISK.DSK"); }),
                  0);
        EXPECT_EQ(got.status, protocol::STATUS_OK);
        EXPECT_TRUE(got.image == image);
        expect_finished_part_rows(session);
        // The pattern accepts 0:00 to 0:09, since the pty is not held to the line speed: at 115200
        // bps and 10 bits a byte, the 143,360 bytes of an image would take about 12 seconds.
        EXPECT_TRUE(std::regex_match(
            session.row(20),
            std::regex(R"(File DISK\.DSK sent successfully in 0:0\d \(\d+ cps\)\.)")))
            << session.row(20);
    }
}

TEST(Put, StoresTheImageByteForByte) {
    test::TempDir dir;
    int n = 0;
    for (const Bytes& image : {test::random_image(9), test::sparse_image()}) {
        // A put does not overwrite, so each image gets its own name: NEW1.DSK, then NEW2.DSK.
        const std::string name = "NEW" + std::to_string(++n) + ".DSK";
        DosSession session;
        std::uint8_t status = 0xFF;
        EXPECT_EQ(session.run({"1", "115200"},
                              [&](test::Pty& pty) { status = apple::put(pty, name, image); }),
                  0);
        EXPECT_EQ(status, protocol::STATUS_OK);
        EXPECT_TRUE(test::read_file(name) == image);
        expect_finished_part_rows(session);
        EXPECT_TRUE(std::regex_match(
            session.row(20), std::regex("File " + name.substr(0, 4) +
                                        R"(\.DSK received successfully in 0:0\d \(\d+ cps\)\.)")))
            << session.row(20);
    }
}

// Refused commands: the status byte, the message, and nothing else sent.
struct Refusal {
    // 'R' has the program read a file and send it, 'S' has it take one; hence "for input" and "for
    // output" in the messages.
    char command;
    std::string name;
    // In the cases 0x1A goes with a name that is refused or cannot be opened, 0x1C with one
    // already taken, and 0x1E with a file of the wrong length.
    std::uint8_t status;
    std::string message;
};

void PrintTo(const Refusal& c, std::ostream* os) {
    *os << c.command << " \"" << c.name << "\"";
}

class Refusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(Refusals, AnswerWithAStatusAndAMessage) {
    const Refusal& c = GetParam();
    test::TempDir dir;
    test::write_file("OUT.DSK", Bytes(protocol::IMAGE_BYTES, 0));
    fs::create_directory("inner");
    // The program runs one folder down, so that OUT.DSK really exists at ../OUT.DSK: a refusal
    // then shows that the way out is barred, not that the file is missing.
    fs::current_path("inner");
    // One byte less and one byte more than an image: the length must match exactly.
    test::write_file("SHORT.DSK", Bytes(protocol::IMAGE_BYTES - 1, 0));
    test::write_file("LONG.DSK", Bytes(protocol::IMAGE_BYTES + 1, 0));
    test::write_file("HAVE.DSK", Bytes(protocol::IMAGE_BYTES, 0));
    fs::create_directory("FOLDER");
    // The link exists though its target does not. A put that looked only at the target would find
    // the name free and could create NOWHERE through the link.
    fs::create_symlink("NOWHERE", "DANGLING");
    fs::create_symlink("..", "lnk");               // leads outside
    fs::create_symlink("../OUT.DSK", "EVIL.DSK");  // so does this one
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang
    // the program here.
    mkfifo("FIFO", 0600);
    fs::create_symlink("LOOP", "LOOP");
    // Exactly 14 characters, and so the name that FOURTEEN.CHARS.DSK would become if it were cut
    // to the field.
    test::write_file("FOURTEEN.CHARS", Bytes(protocol::IMAGE_BYTES, 0));
    test::write_file("Twin.dsk", Bytes(protocol::IMAGE_BYTES, 0));
    test::write_file("TWIN.DSK", Bytes(protocol::IMAGE_BYTES, 0));
    // This name has 9 characters before the dot, more than the 8 that DOS allows, so its short
    // form is LONGNA~1.DSK: six letters, a tilde and a number.
    test::write_file("LongNames.dsk", Bytes(protocol::IMAGE_BYTES, 0));
    const Bytes have_before = test::read_file("HAVE.DSK");

    DosSession session;
    Bytes reply;
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              pty.write_byte(static_cast<std::uint8_t>(c.command));
                              apple::send_name(pty, c.name);
                              reply.push_back(pty.read_byte());
                          }),
              0);
    // The program has ended: anything it sent after the status byte is here now.
    const Bytes more = session.com1().read_available();
    reply.insert(reply.end(), more.begin(), more.end());
    EXPECT_EQ(reply, Bytes{c.status});
    EXPECT_EQ(session.row(20), c.message);
    EXPECT_EQ(session.row(12).find("\u25A0"), std::string::npos) << "part rows untouched";
    EXPECT_TRUE(test::read_file("HAVE.DSK") == have_before);
    EXPECT_FALSE(fs::exists("NOWHERE"));
    // From inner, ../ESCAPE.DSK and lnk/ESCAPE both lead into the folder above, so that is where a
    // put that got out would leave its file.
    EXPECT_FALSE(fs::exists(dir.path() / "ESCAPE.DSK"));
    EXPECT_FALSE(fs::exists(dir.path() / "ESCAPE"));
    EXPECT_FALSE(fs::exists("JUNK")) << "the rest of a long name was taken for a put";
    EXPECT_FALSE(fs::exists("NEW"));
}

// The messages are compared whole, so control bytes have to appear as their glyphs: 0x1B as a left
// arrow, 0x0D as a note. In the longest name the first 14 and the last 11 characters are kept
// around three dots. FOLDER gives 0x1A for R but 0x1C for S, because to a put anything of that
// name is in the way.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    ::testing::Values(
        Refusal{'R', "MISSING.DSK", 0x1A, "ERROR: File MISSING.DSK can't be opened for input."},
        Refusal{'R', "", 0x1A, "ERROR: File  can't be opened for input."},
        Refusal{'R', "FOLDER", 0x1A, "ERROR: File FOLDER can't be opened for input."},
        Refusal{'R', "FIFO", 0x1A, "ERROR: File FIFO can't be opened for input."},
        Refusal{'R', "../OUT.DSK", 0x1A, "ERROR: File ../OUT.DSK can't be opened for input."},
        Refusal{'R', "/etc/passwd", 0x1A, "ERROR: File /etc/passwd can't be opened for input."},
        Refusal{'R', "SHORT.DSK", 0x1E, "ERROR: File SHORT.DSK is not a 140K disk image."},
        Refusal{'R', "LONG.DSK", 0x1E, "ERROR: File LONG.DSK is not a 140K disk image."},
        Refusal{'S', "HAVE.DSK", 0x1C, "ERROR: File HAVE.DSK already exists."},
        Refusal{'S', "FOLDER", 0x1C, "ERROR: File FOLDER already exists."},
        Refusal{'S', "DANGLING", 0x1C, "ERROR: File DANGLING already exists."},
        Refusal{'S', "", 0x1A, "ERROR: File  can't be opened for output."},
        Refusal{'S', "../ESCAPE.DSK", 0x1A,
                "ERROR: File ../ESCAPE.DSK can't be opened for output."},
        Refusal{'S', "NO/SUCH.DSK", 0x1A, "ERROR: File NO/SUCH.DSK can't be opened for output."},
        Refusal{'R', "lnk/OUT.DSK", 0x1A, "ERROR: File lnk/OUT.DSK can't be opened for input."},
        Refusal{'R', "EVIL.DSK", 0x1A, "ERROR: File EVIL.DSK can't be opened for input."},
        Refusal{'S', "lnk/ESCAPE", 0x1A, "ERROR: File lnk/ESCAPE can't be opened for output."},
        // Control bytes: refused, and shown as glyphs rather than obeyed.
        Refusal{'R', "A\x1B[2J\rB", 0x1A,
                "ERROR: File A\u2190[2J\u266AB can't be opened for input."},
        Refusal{'S', "X\nY\x08", 0x1A, "ERROR: File X\u25D9Y\u25D8 can't be opened for output."},
        // Nothing of these names exists: a name ending in '/', a loop of links.
        Refusal{'S', "NEW/", 0x1A, "ERROR: File NEW/ can't be opened for output."},
        Refusal{'S', "LOOP/X", 0x1A, "ERROR: File LOOP/X can't be opened for output."},
        // DOS names know no case, and a short name is the file's name too.
        Refusal{'S', "have.dsk", 0x1C, "ERROR: File have.dsk already exists."},
        Refusal{'S', "LONGNA~1.DSK", 0x1C, "ERROR: File LONGNA~1.DSK already exists."},
        Refusal{'S', "Twin.dsk", 0x1C, "ERROR: File Twin.dsk already exists."},
        // Two files answer to it: neither is opened.
        Refusal{'R', "TWIN.DSK", 0x1A, "ERROR: File TWIN.DSK can't be opened for input."},
        // Longer than the field: refused whole with its whole name (its middle left out
        // only where the row has no room), never cut to a name that exists, and the rest
        // (here a listing command, then a put of JUNK) is not read as commands.
        Refusal{'R', "FOURTEEN.CHARS.DSK", 0x1A,
                "ERROR: File name FOURTEEN.CHARS.DSK is longer than 14 characters."},
        Refusal{'R', "LongNameNoSpaces.dsk", 0x1A,
                "ERROR: File name LongNameNoSpaces.dsk is longer than 14 characters."},
        Refusal{'R', "ABCDEFGHIJKLMNDSJUNK", 0x1A,
                "ERROR: File name ABCDEFGHIJKLMNDSJUNK is longer than 14 characters."},
        Refusal{'S', "ABCDEFGHIJKLMNSJUNK", 0x1A,
                "ERROR: File name ABCDEFGHIJKLMNSJUNK is longer than 14 characters."},
        Refusal{'S', "A name of the Apple II that runs on and on.DSK", 0x1A,
                "ERROR: File name A name of the ... and on.DSK is longer than 14 characters."}),
    [](const auto& info) {
        // string(1, c) makes a string of the command letter, since adding a char to "_" would move
        // a pointer. The letter keeps R FOLDER and S FOLDER apart, as test names must be unique.
        return std::string(1, info.param.command) + "_" + test::case_name(info.param.name);
    });

TEST(Names, ALinkThatStaysInsideIsFollowed) {
    test::TempDir dir;
    const Bytes image = test::sparse_image();
    fs::create_directory("disks");
    test::write_file("disks/REAL.DSK", image);
    // One link names a file and the other a folder on the way to it; both targets lie under the
    // current folder, unlike those of EVIL.DSK and lnk in the refusals.
    fs::create_symlink("disks/REAL.DSK", "LINK.DSK");
    fs::create_symlink("disks", "d");
    DosSession session;
    apple::GetResult first, second;
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              first = apple::get(pty, "LINK.DSK");
                              second = apple::get(pty, "d/REAL.DSK");
                          }),
              0);
    EXPECT_TRUE(first.image == image);
    EXPECT_TRUE(second.image == image);
}

TEST(Names, TopBitsAreClearedAndA0x80EndsTheName) {
    test::TempDir dir;
    const Bytes image = test::sparse_image();
    test::write_file("AB.DSK", image);
    DosSession session;
    apple::GetResult got;
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              // Done by hand, so that command, name and terminator can all go out
                              // with the top bit set; 0x80 without that bit is the 0 that ends a
                              // name.
                              pty.write_byte(protocol::CMD_GET_IMAGE | 0x80);
                              std::string name = "AB.DSK";
                              for (char ch : name)
                                  pty.write_byte(static_cast<std::uint8_t>(ch) | 0x80);
                              pty.write_byte(0x80);
                              EXPECT_EQ(pty.read_byte(), protocol::STATUS_OK);
                              pty.write_byte(protocol::ACK);
                              // Take the stream by answering as a get would.
                              test::PtyLink link{pty};
                              // The buffer must have its full size first: sectors are written
                              // through data() at their own offsets, which does not make it grow.
                              got.image.assign(protocol::IMAGE_BYTES, 0);
                              for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
                                  protocol::receive_sector(
                                      link, protocol::crc_table(),
                                      got.image.data() + protocol::stream_place(k).image_offset(),
                                      [](auto, auto) {});
                              }
                              pty.write_byte(0x00);
                          }),
              0);
    EXPECT_TRUE(got.image == image);
    EXPECT_NE(session.row(20).find("File AB.DSK sent successfully"), std::string::npos);
}

TEST(Names, AFullFieldsTerminatorIsTakenWithTheName) {
    test::TempDir dir;
    const Bytes image = test::sparse_image();
    DosSession session;
    const std::vector<std::string>& messages = session.watch_row(20);
    // 14 name characters and the terminator, the 15th byte: not a bad header byte.
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) { apple::put(pty, "ABCDEFGHIJ.DSK", image); }),
              0);
    EXPECT_TRUE(test::read_file("ABCDEFGHIJ.DSK") == image);
    // A terminator left on the line would show up as "Bad header byte received" before the final
    // message and make two.
    ASSERT_EQ(messages.size(), 1u) << messages[0];
    EXPECT_EQ(messages[0].rfind("File ABCDEFGHIJ.DSK received successfully", 0), 0u);
}

// The listing's short names, and a name that differs in case, reach their files; a
// new name is created as given.
TEST(Names, ShortNamesAndOtherCasesReachTheirFiles) {
    test::TempDir dir;
    const Bytes image = test::random_image(21);
    const Bytes other = test::sparse_image();
    // The short name drops the spaces, puts the letters in capitals and keeps six of them: A Long
    // Disk Name gives ALONGD, then ~1.
    test::write_file("A Long Disk Name.dsk", image);
    test::write_file("game.dsk", other);
    DosSession session;
    apple::GetResult by_alias, by_case;
    std::uint8_t put_status = 0xFF;
    Bytes listing;
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              // Four commands go through one session, so each must leave the
                              // program ready for the next. The two files hold different images,
                              // so a mix-up would show.
                              listing = apple::list(pty);
                              by_alias = apple::get(pty, "ALONGD~1.DSK");
                              by_case = apple::get(pty, "GAME.DSK");
                              put_status = apple::put(pty, "new.dsk", other);
                          }),
              0);
    const std::string text(listing.begin(), listing.end());
    EXPECT_NE(text.find("ALONGD~1.DSK  "), std::string::npos) << text;
    EXPECT_NE(text.find("GAME.DSK  "), std::string::npos) << text;
    EXPECT_TRUE(by_alias.image == image);
    EXPECT_TRUE(by_case.image == other);
    EXPECT_EQ(put_status, protocol::STATUS_OK);
    EXPECT_TRUE(test::read_file("new.dsk") == other);
    EXPECT_FALSE(fs::exists("NEW.DSK"));
}

TEST(Put, HeaderNoiseAndABadCrcAreReportedAndRecovered) {
    test::TempDir dir;
    const Bytes image = test::random_image(3);
    DosSession session;
    const std::vector<std::string>& messages = session.watch_row(20);
    apple::PutOptions options;
    options.header_noise = {0x15, 0x86};
    options.bad_crc_sector = 113;  // part 1, track 0 of the part, sector 14
    options.completion = 0x80;
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) { apple::put(pty, "CRC.DSK", image, options); }),
              0);
    // The bad sector was sent again, so the file is whole even though the final message says WITH
    // ERRORS.
    EXPECT_TRUE(test::read_file("CRC.DSK") == image);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], "ERROR: Bad header byte received.");
    // Sector 113 is 7 * 16 + 1, so it is on track 7. The sector is shown in hex, 14 as 0E, and the
    // pattern leaves the two CRC values open.
    EXPECT_TRUE(std::regex_match(
        messages[1],
        std::regex("Track 07, sector 0E: bad CRC \\(expected [0-9A-F]{4}, got [0-9A-F]{4}\\)")))
        << messages[1];
    EXPECT_NE(session.row(20).find("File CRC.DSK received WITH ERRORS in"), std::string::npos);
    expect_finished_part_rows(session);
}

TEST(Get, AFileThatShrinksDuringTheTransferEndsWithErrors) {
    test::TempDir dir;
    test::write_file("SHRINK.DSK", test::random_image(13));
    DosSession session;
    // Filled with 0xEE, so the zeros looked for at the end must have come over the line.
    test::Bytes got(protocol::IMAGE_BYTES, 0xEE);
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              pty.write_byte(protocol::CMD_GET_IMAGE);
                              apple::send_name(pty, "SHRINK.DSK");
                              ASSERT_EQ(pty.read_byte(), protocol::STATUS_OK);
                              // The cut has to come between the status and the ACK: before the
                              // status the file would be refused for its size, and after the ACK
                              // the sectors start to flow.
                              fs::resize_file("SHRINK.DSK", 1000);
                              pty.write_byte(protocol::ACK);
                              test::PtyLink link{pty};
                              for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
                                  protocol::receive_sector(
                                      link, protocol::crc_table(),
                                      got.data() + protocol::stream_place(k).image_offset(),
                                      [](auto, auto) {});
                              }
                              // This is the same closing byte as in the successful gets, so WITH
                              // ERRORS must come from the program's own trouble with the file.
                              pty.write_byte(0x00);
                          }),
              0);
    EXPECT_NE(session.row(20).find("File SHRINK.DSK sent WITH ERRORS in"), std::string::npos)
        << session.row(20);
    // What the file no longer holds goes as zeros, never as stale memory.
    EXPECT_TRUE(std::all_of(got.begin() + 1000, got.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Get, RefusedSectorsAreReportedEachTimeAndSentAgain) {
    test::TempDir dir;
    const Bytes image = test::random_image(11);
    test::write_file("NAK.DSK", image);
    DosSession session;
    const std::vector<std::string>& messages = session.watch_row(20);
    apple::GetResult got;
    // Sector 559 is the last of the 560: 559 = 34 * 16 + 15, so it is on track 34, shown as $22.
    // It is refused three times, with no later sector behind it to bring the two sides back into
    // step.
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) { got = apple::get(pty, "NAK.DSK", 0x00, 559, 3); }),
              0);
    EXPECT_TRUE(got.image == image);
    EXPECT_EQ(got.bad_crcs, 3) << "each refusal is followed by one attempt that ends any other";
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Track $22, sector $00: bad CRC"),
              messages.end());
    EXPECT_NE(session.row(20).find("File NAK.DSK sent successfully"), std::string::npos);
    expect_finished_part_rows(session);
}

TEST(Put, ADiskThatFillsDuringTheReservationLeavesAShortFile) {
    test::TempDir dir;
    // Only the soft limit: it can be raised again afterwards without privileges.
    struct FileSizeLimit {
        rlimit saved{};
        explicit FileSizeLimit(rlim_t bytes) {
            getrlimit(RLIMIT_FSIZE, &saved);
            rlimit small = saved;
            small.rlim_cur = bytes;
            EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        }
        // Runs on every normal way out of the test, so later tests in the same process get the old
        // limit back.
        ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    } limit(100000);
    DosSession session;
    std::uint8_t first = 0, second = 0;
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              first = apple::put(pty, "FULL.DSK", test::sparse_image());
                              second = apple::put(pty, "FULL.DSK", test::sparse_image());
                          }),
              0);
    // The limit of 100,000 bytes is below the 143,360 of an image, so the first put fails while
    // its space is being reserved. The short file stays and keeps the name, which the second put
    // then runs into.
    EXPECT_EQ(first, protocol::STATUS_SIZE);
    EXPECT_EQ(second, protocol::STATUS_EXISTS);
    EXPECT_LT(fs::file_size("FULL.DSK"), protocol::IMAGE_BYTES);
    EXPECT_EQ(session.row(20), "ERROR: File FULL.DSK already exists.");
}

TEST(Abort, EscDuringASilentPutKeepsAFullLengthFileAndStartsAfresh) {
    test::TempDir dir;
    const Bytes image = test::random_image(5);
    DosSession session;
    std::atomic<bool> answered = false;
    const std::vector<std::string>& messages = session.watch_row(20);
    // The Apple II thread polls answered and returns only once it is set, so Q is not pressed
    // before the program has dealt with the Z.
    session.console().add_trigger(
        [&](const pc::Screen& s) {
            if (s.row_utf8(20) == "ERROR: unknown command received: 5A") answered = true;
            return false;
        },
        "");
    EXPECT_EQ(session.run_abandoned_put("HALF.DSK", image,
                                        [&](test::Pty& pty) {
                                            // After the abort every byte is a command again.
                                            pty.write_byte('Z');
                                            while (!answered) usleep(1000);
                                        }),
              0);
    // An ASSERT, since the iterators below reach PART_BYTES into the file and would run past the
    // end of a shorter one.
    ASSERT_EQ(fs::file_size("HALF.DSK"), protocol::IMAGE_BYTES);
    const Bytes kept = test::read_file("HALF.DSK");
    // Only the finished part is in the file; whatever had come of the next one before the line
    // fell silent is not, and zeros stand in its place.
    EXPECT_TRUE(std::equal(kept.begin(), kept.begin() + protocol::PART_BYTES, image.begin()));
    EXPECT_TRUE(std::all_of(kept.begin() + protocol::PART_BYTES, kept.end(),
                            [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(session.row(20), "ERROR: unknown command received: 5A");
    // The restart said what the file holds, until the next command.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], "File HALF.DSK kept: 1 of 5 parts received, the rest is zeros.");
}

// ESC while the Apple II is still sending a sector: what is left of it arrives after the
// restart and is dropped until the line is quiet, never read as commands (here each
// burst would be a put of JUNK).
TEST(Abort, TheRestOfAnAbandonedSectorIsNotTakenForCommands) {
    test::TempDir dir;
    DosSession session;
    std::atomic<bool> streaming = false;
    std::atomic<bool> restarted = false;
    Bytes junk;
    // One burst is a put command, the name JUNK and its zero byte, six bytes repeated ten times,
    // so wherever reading starts a whole command soon follows.
    for (int i = 0; i < 10; ++i) junk.insert(junk.end(), {'S', 'J', 'U', 'N', 'K', 0x00});
    session.console().add_trigger([&](const pc::Screen&) { return streaming.load(); }, "\x1b");
    // The screen drawn afresh, before READY.: the program is past the abort and looks at
    // the keys while it drops what still comes. The rest of the sector arrives right then
    // (written from the program's own thread, so it is there before the next look).
    session.console().add_trigger(
        [&](const pc::Screen& s) {
            // An empty status row with the help row already drawn tells the redraw after the abort
            // from the screen during the put. restarted is set last, so the burst is written once
            // and the Apple II then stops sending.
            if (streaming && !restarted && s.row_utf8(9).empty() &&
                s.row_utf8(24).rfind("C to change", 0) == 0) {
                Bytes rest;
                for (int i = 0; i < 10; ++i) rest.insert(rest.end(), junk.begin(), junk.end());
                session.com1().write(rest);
                restarted = true;
            }
            return false;
        },
        "");
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              pty.write_byte(protocol::CMD_PUT_IMAGE);
                              apple::send_name(pty, "HALF.DSK");
                              ASSERT_EQ(pty.read_byte(30000), protocol::STATUS_OK);
                              pty.write_byte(protocol::ACK);
                              // A hundred bytes are less than a sector's 256, so the program is
                              // inside a sector when streaming is set.
                              pty.write(Bytes(100, 0x01));
                              streaming = true;
                              // The sector goes on coming until the program is past the
                              // abort.
                              while (!restarted) {
                                  pty.write(junk);
                                  usleep(1000);  // a fast line, but one with room to see ESC
                              }
                          }),
              0);
    EXPECT_FALSE(fs::exists("JUNK"));
    // No command ran after the restart: the row still tells of the file kept.
    EXPECT_EQ(session.row(20), "File HALF.DSK kept: 0 of 5 parts received, the rest is zeros.");
}

TEST(Abort, AVanishedDeviceLeavesTheProgramRunningUntilEsc) {
    test::TempDir dir;
    DosSession session;
    std::atomic<bool> gone = false;
    session.console().add_trigger([&](const pc::Screen&) { return gone.load(); }, "\x1b");
    // A thread of its own, not a function given to run: run would then wait for READY. to press Q,
    // and READY. does not come back here. Without such a function session.row reads the screen as
    // it is at the end.
    std::thread apple([&] {
        while (!session.ready()) usleep(1000);
        apple::PutOptions options;
        options.stop_after = 50;
        apple::put(session.com1(), "GONE.DSK", test::sparse_image(), options);
        session.com1().close_master();
        usleep(300000);  // the program keeps waiting on a silent line
        gone = true;
    });
    // After ESC the port cannot be opened again: the prompts ask, and nothing is typed.
    EXPECT_EQ(session.run({"1", "115200"}), 255);
    apple.join();
    // The space is reserved when the put begins, so the file has its full length although the put
    // broke off early.
    EXPECT_EQ(fs::file_size("GONE.DSK"), protocol::IMAGE_BYTES);
    bool told = false;
    for (int r = 1; r <= 25; ++r) {
        told = told ||
               session.row(r).find("Unable to open port 1 at 115200 bps.") != std::string::npos;
    }
    EXPECT_TRUE(told);
}

}  // namespace
