// SBL.COM itself, in DOSBox: the substitute client over COM1's TCP port, keys through
// the window, the screen read from screenshots, the exit status from ERRORLEVEL.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "protocol/protocol.h"
#include "sbl_version.h"
#include "tests/support/disks.h"
#include "tests/support/dosbox.h"
#include "tests/support/fixtures.h"
#include "tests/support/floptool.h"

namespace {

using test::Bytes;
using test::DosBox;
namespace fs = std::filesystem;

const std::string DOTS(56, '\xFA');
const std::string MARKS(56, '\xFE');
const std::string HELP_LINE = "C to change port/speed, ^L to refresh screen, Q to quit program.";

// Random first and last tracks around runs, so a transfer is byte-exact work but short.
Bytes mixed_image(unsigned seed) {
    Bytes image = test::sparse_image();
    const Bytes noise = test::random_image(seed);
    std::copy_n(noise.begin(), protocol::TRACK_BYTES, image.begin());
    std::copy_n(noise.end() - protocol::TRACK_BYTES, protocol::TRACK_BYTES,
                image.end() - protocol::TRACK_BYTES);
    return image;
}

// The names of a listing's raw bytes, after its header and rule, up to DIR_END.
std::set<std::string> listed_names(const Bytes& raw, const std::string& header) {
    std::set<std::string> names;
    const std::string text(raw.begin(), raw.end());
    if (text.rfind(header, 0) != 0) return {"(header: " + text.substr(0, header.size()) + ")"};
    std::istringstream in(text.substr(header.size(), text.find('\0') - header.size()));
    std::string word;
    while (in >> word) names.insert(word);
    return names;
}

std::string part_row(int n, const std::string& marks, const std::string& status) {
    std::string row = "   Part " + std::to_string(n) + ": " + marks;
    if (!status.empty()) row += "  " + status;
    return row;
}

// A folder for C:, apart from the client's own files in the current directory.
fs::path served_folder() {
    fs::create_directory("pc");
    return fs::absolute("pc");
}

TEST(SblCom, ListsGetsAndPutsByteExactThenQuitsWithZero) {
    test::TempDir dir;
    const fs::path pc = served_folder();
    const Bytes image = mixed_image(1);
    test::write_file(pc / "A.DSK", image);
    test::write_file(pc / "NOTES.TXT", Bytes{'h', 'i'});
    fs::create_directory(pc / "SUBDIR");
    const Bytes sent = mixed_image(2);
    test::write_file("local.img", sent);

    DosBox box(pc, {});
    box.wait_ready();
    std::string out;
    ASSERT_EQ(box.client("--dir-raw dir.raw dir get A.DSK got.img put local.img B.DSK", &out), 0)
        << out;
    const std::string header = "DIRECTORY OF C:\\\r" + std::string(40, '-');
    EXPECT_EQ(listed_names(test::read_file("dir.raw"), header),
              (std::set<std::string>{"A.DSK", "NOTES.TXT"}));
    EXPECT_EQ(test::read_file("got.img"), image);

    // The client is done at the completion byte; the file is whole once the result shows.
    const std::vector<std::string> rows = box.wait_row(9, "READY.");
    EXPECT_EQ(test::read_file(pc / "B.DSK"), sent);
    EXPECT_EQ(rows[1], std::string(27, ' ') + "Sorbel " SBL_VERSION_TEXT);
    EXPECT_EQ(rows[4], "Serial port: 1");
    EXPECT_EQ(rows[5], "Speed: 115200");
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(rows[10 + n], part_row(n, MARKS, "OK")) << n;
    EXPECT_EQ(rows[19].rfind("File B.DSK received successfully in 0:0", 0), 0u) << rows[19];
    EXPECT_EQ(rows[23], HELP_LINE);

    box.key("q");
    EXPECT_EQ(box.wait_exit(), 0);
}

// A batch client sends its next command in the same write as the completion byte,
// after a get and after a put, and each kind of command is served: here every pair of
// get or put, then D, R or S, in one session.
TEST(SblCom, ACommandInTheSameWriteAsTheCompletionByteIsServed) {
    test::TempDir dir;
    const fs::path pc = served_folder();
    const Bytes image = mixed_image(3);
    test::write_file(pc / "A.DSK", image);
    test::write_file("local.img", image);

    DosBox box(pc, {});
    box.wait_ready();
    std::string out;
    ASSERT_EQ(box.client("--batch get A.DSK g1.img dir get A.DSK g2.img get A.DSK g3.img "
                         "put local.img B.DSK put local.img C.DSK dir put local.img D.DSK "
                         "get B.DSK g4.img",
                         &out),
              0)
        << out;
    for (const char* got : {"g1.img", "g2.img", "g3.img", "g4.img"}) {
        EXPECT_EQ(test::read_file(got), image) << got;
    }
    const std::vector<std::string> rows = box.wait_row(9, "READY.");
    for (const char* put : {"B.DSK", "C.DSK", "D.DSK"}) {
        EXPECT_EQ(test::read_file(pc / put), image) << put;
    }
    EXPECT_EQ(rows[19].rfind("File B.DSK sent successfully in 0:", 0), 0u) << rows[19];
    box.key("q");
    EXPECT_EQ(box.wait_exit(), 0);
}

// Every container through SBL.COM and its part memory past the segment: puts stored as
// floptool reads them, floptool's files and ours sent in DOS order, and a .nib with a
// bad sector refused saying where.
TEST(SblCom, EveryContainerIsServedAndStored) {
    ASSERT_TRUE(test::floptool::available()) << "floptool missing: run scripts/install-deps";
    test::TempDir dir;
    const fs::path pc = served_folder();
    const Bytes image = mixed_image(7);
    test::write_file("local.img", image);
    ASSERT_TRUE(
        test::floptool::convert("a2_16sect_dos", "woz", "local.img", (pc / "THEIRS.WOZ").string()));
    ASSERT_TRUE(test::floptool::convert("a2_16sect_dos", "a2_16sect_prodos", "local.img",
                                        (pc / "THEIRS.PO").string()));
    DosBox box(pc, {});
    box.wait_ready();
    std::string out;
    ASSERT_EQ(box.client("--batch put local.img OURS.PO put local.img OURS.2MG "
                         "put local.img OURS.NIB put local.img OURS.WOZ get THEIRS.WOZ w.img "
                         "get THEIRS.PO p.img get OURS.NIB n.img get OURS.2MG m.img",
                         &out),
              0)
        << out;
    box.wait_row(9, "READY.");
    for (const char* got : {"w.img", "p.img", "n.img", "m.img"}) {
        EXPECT_EQ(test::read_file(got), image) << got;
    }
    EXPECT_EQ(test::floptool::to_dos_order("a2_16sect_prodos", (pc / "OURS.PO").string()), image);
    EXPECT_EQ(test::floptool::to_dos_order("woz", (pc / "OURS.WOZ").string()), image);
    EXPECT_EQ(test::floptool::to_dos_order("a2_nib", (pc / "OURS.NIB").string()), image);
    const Bytes two_img = test::read_file(pc / "OURS.2MG");
    ASSERT_EQ(two_img.size(), 64 + protocol::IMAGE_BYTES);
    EXPECT_TRUE(std::equal(two_img.begin() + 64, two_img.end(), image.begin()));

    Bytes nib = test::read_file(pc / "OURS.NIB");
    test::disks::break_nib_sector(nib, 0x11, 0x0A);
    test::write_file(pc / "BAD.NIB", nib);
    EXPECT_EQ(box.client("get BAD.NIB x.img", &out), 2) << out;
    EXPECT_NE(out.find("STATUS_SIZE"), std::string::npos) << out;
    const std::string refusal = "ERROR: File BAD.NIB, track $11: sector $0A can't be read.";
    EXPECT_EQ(box.wait_row(20, refusal)[19], refusal);
}

// The Apple II ends its side in the middle of a get and sends D once the copy on its
// way has come: the listing comes whole, from its first byte (no 00 of the bytes that
// end an attempt before it, which would read as its end), and the server listens again.
TEST(SblCom, ACommandFromAnAppleIiThatLeftMidGetIsServedFromItsFirstByte) {
    test::TempDir dir;
    const fs::path pc = served_folder();
    test::write_file(pc / "A.DSK", mixed_image(5));
    DosBox box(pc, {});
    box.wait_ready();
    std::string out;
    ASSERT_EQ(
        box.client("--stop-after 50 --hold 200 --dir-raw listing.bin get A.DSK g.img dir", &out), 0)
        << out;
    const Bytes listing = test::read_file("listing.bin");
    EXPECT_NE(std::string(listing.begin(), listing.end()).find("A.DSK"), std::string::npos) << out;
    EXPECT_EQ(box.client("dir"), 0);
    box.key("q");
    EXPECT_EQ(box.wait_exit(), 0);
}

TEST(SblCom, RefusesWithTheStatusesAndSaysWhy) {
    test::TempDir dir;
    // SBL runs in C:\SUB; C:\ROOT.DSK is a good image it must not reach.
    const fs::path pc = served_folder();
    const fs::path sub = pc / "SUB";
    fs::create_directory(sub);
    test::write_file(pc / "ROOT.DSK", test::sparse_image());
    test::write_file(sub / "SHORT.DSK", Bytes(protocol::IMAGE_BYTES - 1, 0));
    test::write_file(sub / "HAVE.DSK", test::sparse_image());
    test::write_file("local.img", test::sparse_image());
    DosBox::Options options;
    options.folder = "SUB";
    DosBox box(pc, options);
    box.wait_ready();

    struct Case {
        std::string command;
        std::string status;
        std::string message;
    };
    const Case cases[] = {
        {"get NONE.DSK x.img", "STATUS_CANT_OPEN",
         "ERROR: File NONE.DSK can't be opened for input."},
        {"get SHORT.DSK x.img", "STATUS_SIZE", "ERROR: File SHORT.DSK is not a 140K disk image."},
        {"put local.img HAVE.DSK", "STATUS_EXISTS", "ERROR: File HAVE.DSK already exists."},
        {"get NUL x.img", "STATUS_CANT_OPEN", "ERROR: File NUL can't be opened for input."},
        // Names stay in the current folder: no parent, no root, no other drive.
        {"get '..\\ROOT.DSK' x.img", "STATUS_CANT_OPEN",
         "ERROR: File ..\\ROOT.DSK can't be opened for input."},
        {"get '\\ROOT.DSK' x.img", "STATUS_CANT_OPEN",
         "ERROR: File \\ROOT.DSK can't be opened for input."},
        {"put local.img 'D:NEW.DSK'", "STATUS_CANT_OPEN",
         "ERROR: File D:NEW.DSK can't be opened for output."},
        // Longer than the field: refused by its whole name and why, and the rest is no
        // command.
        {"get ABCDEFGHIJKLMNDSJUNK x.img", "STATUS_CANT_OPEN",
         "ERROR: File name ABCDEFGHIJKLMNDSJUNK is longer than 14 characters."},
        {"put local.img LongFileName.dsk", "STATUS_CANT_OPEN",
         "ERROR: File name LongFileName.dsk is longer than 14 characters."},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(box.client(c.command, &out), 2) << c.command << ": " << out;
        EXPECT_NE(out.find(c.status), std::string::npos) << c.command << ": " << out;
        EXPECT_EQ(box.wait_row(20, c.message)[19], c.message) << c.command;
    }
    // A refused command leaves the part rows alone.
    EXPECT_EQ(box.screen()[11], part_row(1, DOTS, ""));
    EXPECT_EQ(test::read_file(sub / "HAVE.DSK"), test::sparse_image());
    EXPECT_FALSE(fs::exists(box.program_dir() / "NEW.DSK"));
    EXPECT_FALSE(fs::exists(sub / "JUNK"));
    box.key("q");
    EXPECT_EQ(box.wait_exit(), 0);
}

// A stray R whose name stops short is dropped once the line has been quiet a while, with
// no answer, and said; the next command is served. A result on the message row takes
// away what a longer one before it left on the row below.
TEST(SblCom, ANameCutShortIsDroppedAndAShorterResultLeavesNoTail) {
    test::TempDir dir;
    const fs::path pc = served_folder();
    test::write_file(pc / "ABCDEFGH.DSK", test::sparse_image());
    DosBox box(pc, {});
    box.wait_ready();
    EXPECT_EQ(box.client("raw 52,41,42"), 0);
    const std::string said = "ERROR: File name \"AB\" stopped short; command dropped.";
    EXPECT_EQ(box.wait_row(20, said)[19], said);
    std::string out;
    EXPECT_EQ(box.client("dir", &out), 0) << out;  // its first byte is the listing's
    EXPECT_NE(out.find("ABCDEFGH.DSK"), std::string::npos) << out;

    // Bytes right behind the completion byte: the result runs on into row 21.
    EXPECT_EQ(box.client("--batch get ABCDEFGH.DSK x.img raw 58,58", &out), 0) << out;
    const auto ran_on = [](const std::vector<std::string>& rows) {
        return rows[19].rfind("File ABCDEFGH.DSK sent WITH ERRORS", 0) == 0 && !rows[20].empty();
    };
    EXPECT_TRUE(ran_on(box.wait_screen(ran_on)));
    EXPECT_EQ(box.client("raw 3F"), 0);
    const std::string unknown = "ERROR: unknown command received: 3F";
    const std::vector<std::string> rows = box.wait_row(20, unknown);
    EXPECT_EQ(rows[19], unknown);
    EXPECT_EQ(rows[20], "");
    box.key("q");
    EXPECT_EQ(box.wait_exit(), 0);
}

// DOS would cut a long name to another file's, and a device name opens the device:
// neither can be opened, and a put of a device is never "already exists".
TEST(SblCom, NamesThatAreNotDosNamesOrNameADeviceCannotBeOpened) {
    test::TempDir dir;
    const fs::path pc = served_folder();
    test::write_file(pc / "GAMEDISK.DSK", test::sparse_image());
    test::write_file("local.img", mixed_image(3));
    DosBox box(pc, {});
    box.wait_ready();

    const std::vector<std::string> gets = {"GAMEDISK1.DSK", "GAMEDISK.DSKX", "GAMEDISK.D.K",
                                           "GAME+DISK.DSK", "NUL",           "com1.dsk"};
    const std::vector<std::string> puts = {"GAMEDISK1.DSK", "A.B.C",   "MY;DISK", "CON",
                                           "NUL",           "AUX",     "PRN",     "COM1",
                                           "LPT1",          "con.dsk", "NUL.txt"};
    for (const auto& [verb, names, tail] :
         {std::tuple{"get", gets, "input."}, std::tuple{"put", puts, "output."}}) {
        for (const std::string& name : names) {
            const std::string command = std::string(verb) == "get" ? "get '" + name + "' x.img"
                                                                   : "put local.img '" + name + "'";
            const std::string message = "ERROR: File " + name + " can't be opened for " + tail;
            std::string out;
            EXPECT_EQ(box.client(command, &out), 2) << command << ": " << out;
            EXPECT_NE(out.find("STATUS_CANT_OPEN"), std::string::npos) << command << ": " << out;
            EXPECT_EQ(box.wait_row(20, message)[19], message) << command;
        }
    }
    // Nothing was created, and the disk that a cut name would have reached is as it was.
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(pc)) files.insert(entry.path().filename());
    EXPECT_EQ(files, (std::set<std::string>{"GAMEDISK.DSK"}));
    EXPECT_EQ(test::read_file(pc / "GAMEDISK.DSK"), test::sparse_image());
    box.key("q");
    EXPECT_EQ(box.wait_exit(), 0);
}

TEST(SblCom, RefusedAndCorruptedSectorsGoAgain) {
    test::TempDir dir;
    const fs::path pc = served_folder();
    const Bytes image = mixed_image(3);
    test::write_file(pc / "A.DSK", image);
    test::write_file("local.img", image);
    DosBox box(pc, {});
    box.wait_ready();
    std::string out;
    // After a refusal the program ends any attempt the decoder may be in: the client,
    // in step, refuses those bytes too.
    EXPECT_EQ(box.client("--nak 7 get A.DSK got.img", &out), 0) << out;
    EXPECT_NE(out.find("2 retries"), std::string::npos) << out;
    EXPECT_EQ(test::read_file("got.img"), image);
    // A sector that failed once is taken when two copies agree.
    EXPECT_EQ(box.client("--corrupt-crc 200 put local.img B.DSK", &out), 0) << out;
    EXPECT_NE(out.find("2 retries"), std::string::npos) << out;
    EXPECT_EQ(box.wait_row(9, "READY.")[19].rfind("File B.DSK received successfully", 0), 0u);
    EXPECT_EQ(test::read_file(pc / "B.DSK"), image);
    box.key("q");
    EXPECT_EQ(box.wait_exit(), 0);
}

TEST(SblCom, EscAbandonsAStalledPutAndStartsAfresh) {
    test::TempDir dir;
    const fs::path pc = served_folder();
    const Bytes image = mixed_image(4);
    test::write_file("local.img", image);
    DosBox box(pc, {});
    box.wait_ready();
    std::string out;
    std::thread apple([&] {
        // Part 0 is in once 112 sectors are; then the Apple II falls silent.
        box.client("--stop-after 150 --hold 4000 put local.img HALF.DSK", &out);
    });
    // Silent after sector 150: 38 sectors into part 1, a mark for every second one.
    const std::string stalled = part_row(2, std::string(19, '\xFE') + std::string(37, '\xFA'), "");
    EXPECT_EQ(box.wait_row(13, stalled)[12], stalled) << "the put did not stop where asked";
    box.key("Escape");
    apple.join();
    const std::vector<std::string> rows = box.wait_row(12, part_row(1, DOTS, ""));
    EXPECT_EQ(rows[8], "READY.");
    EXPECT_EQ(rows[11], part_row(1, DOTS, "")) << "the screen was drawn afresh";
    EXPECT_EQ(rows[19], "File HALF.DSK kept: 1 of 5 parts received, the rest is zeros.");
    ASSERT_EQ(fs::file_size(pc / "HALF.DSK"), protocol::IMAGE_BYTES);
    const Bytes kept = test::read_file(pc / "HALF.DSK");
    EXPECT_TRUE(std::equal(kept.begin(), kept.begin() + protocol::PART_BYTES, image.begin()));
    EXPECT_TRUE(std::all_of(kept.begin() + protocol::PART_BYTES, kept.end(),
                            [](std::uint8_t b) { return b == 0; }));
    // Every byte is a command byte again.
    EXPECT_EQ(box.client("raw 5A"), 0);
    const std::string unknown = "ERROR: unknown command received: 5A";
    EXPECT_EQ(box.wait_row(20, unknown)[19], unknown);
    box.key("q");
    EXPECT_EQ(box.wait_exit(), 0);
}

// Port and speed in either order, the prompts, the help text, giving up.
TEST(SblCom, CommandLine) {
    struct Case {
        std::string run;
        std::string input;
        int status;              // ERRORLEVEL
        std::string speed;       // a listing works at this speed, then Q; empty: none
        std::string row5, row6;  // the prompt rows as they end
    };
    const Case cases[] = {
        {"SBL.COM 57600 1", "", 0, "57600", "Serial port: 1", "Speed: 57600"},
        {"SBL.COM 0 9600 < D:\\IN.TXT", "1\r\n", 0, "9600", "Serial port:", "Speed: 9600"},
        {"SBL.COM 2 9600 < D:\\IN.TXT", "1\r\n2400\r\n", 0, "2400", "Serial port:", "Speed:"},
        {"SBL.COM < D:\\IN.TXT", "0\r\n", 255, "", "Serial port:", ""},
        {"SBL.COM x > D:\\OUT.TXT", "", 0, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run);
        test::TempDir dir;
        DosBox::Options options;
        options.run = c.run;
        options.input = c.input;
        DosBox box(dir.path(), options);
        if (!c.speed.empty()) {
            std::string out;
            box.wait_ready();
            EXPECT_EQ(box.client("--pace " + c.speed + " dir", &out), 0) << out;
            const std::vector<std::string> rows = box.wait_row(9, "READY.");
            EXPECT_EQ(rows[4], c.row5);
            EXPECT_EQ(rows[5], c.row6);
            box.key("q");
        }
        EXPECT_EQ(box.wait_exit(), c.status);
        if (c.run.find("OUT.TXT") != std::string::npos) {
            const Bytes help = test::read_file(box.program_dir() / "OUT.TXT");
            const std::string text(help.begin(), help.end());
            EXPECT_NE(text.find("Syntax: SBL [comport] [comspeed]"), std::string::npos) << text;
            EXPECT_NE(text.find("COM1  at 3F8"), std::string::npos) << text;
        }
    }
}

TEST(SblCom, KeysRedrawChangeTheLinkAndQuit) {
    test::TempDir dir;
    DosBox box(dir.path(), {});
    box.wait_ready();
    EXPECT_EQ(box.client("raw 07"), 0);
    box.wait_row(20, "ERROR: unknown command received: 07");

    box.key("ctrl+l");  // the screen afresh, the settings kept
    std::vector<std::string> rows = box.wait_row(20, "");
    EXPECT_EQ(rows[4], "Serial port: 1");
    EXPECT_EQ(rows[5], "Speed: 115200");
    EXPECT_EQ(rows[8], "READY.");

    box.key("c");  // both asked again, DOS echoing what is typed
    box.wait_row(5, "Serial port:");
    box.type("1");
    box.key("Return");
    box.wait_row(6, "Speed:");
    box.type("38400");
    box.key("Return");
    rows = box.wait_row(6, "Speed: 38400");
    EXPECT_EQ(rows[4], "Serial port: 1");
    std::string out;
    EXPECT_EQ(box.client("--pace 38400 dir", &out), 0) << out;

    box.key("q");
    EXPECT_EQ(box.wait_exit(), 0);
    // Q blanks the status row and row 24 and says goodbye on row 20.
    rows = box.screen();
    EXPECT_EQ(rows[8], "");
    EXPECT_EQ(rows[19], "Goodbye!");
    EXPECT_EQ(rows[23], "");
}

// Every refused open says why below its failure line, and that row goes once a port
// opens. DOSBox's BIOS counts one serial port here.
TEST(SblCom, ARefusedOpenSaysWhyUntilAPortOpens) {
    test::TempDir dir;
    DosBox::Options options;
    options.run = "SBL.COM";
    DosBox box(dir.path(), options);
    const struct {
        const char* port;
        const char* speed;
        const char* cause;
    } cases[] = {
        {"3", "9600", "SBL.COM knows COM1 and COM2"},
        {"2", "9600", "This PC has no COM2: its BIOS counts 1 serial port"},
        {"1", "12345", "12345 bps is not a speed this port can be set to"},
    };
    int cause_row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cause);
        box.wait_row(5, "Serial port:");
        box.type(c.port);
        box.key("Return");
        box.wait_row(6, "Speed:");
        box.type(c.speed);
        box.key("Return");
        const std::string failure =
            std::string("Unable to open port ") + c.port + " at " + c.speed + " bps.";
        // DOS's echo of Enter decides where the line lands.
        cause_row = 0;
        box.wait_screen([&](const std::vector<std::string>& rows) {
            for (int row = 7; row < 24; ++row) {
                if (rows[row - 1] == failure) cause_row = row + 1;
            }
            return cause_row != 0;
        });
        ASSERT_NE(cause_row, 0) << failure;
        EXPECT_EQ(box.wait_row(cause_row, c.cause)[cause_row - 1], c.cause);
    }
    box.wait_row(5, "Serial port:");
    box.type("1");
    box.key("Return");
    box.wait_row(6, "Speed:");
    box.type("115200");
    box.key("Return");
    const std::vector<std::string> rows = box.wait_row(9, "READY.");
    EXPECT_EQ(rows[cause_row - 1], "");
    std::string out;
    EXPECT_EQ(box.client("dir", &out), 0) << out;
    box.key("q");
    EXPECT_EQ(box.wait_exit(), 0);
}

// SBL.COM's help says what the prompts take, every line fits 80 columns and the whole
// fits the screen.
TEST(SblCom, TheHelpSaysWhatThePromptsTakeInEightyColumns) {
    test::TempDir dir;
    DosBox::Options options;
    options.run = "SBL.COM x > D:\\OUT.TXT";
    DosBox box(dir.path(), options);
    EXPECT_EQ(box.wait_exit(), 0);
    const Bytes help = test::read_file(box.program_dir() / "OUT.TXT");
    const std::string text(help.begin(), help.end());
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_LE(line.size(), 80u) << line;
    }
    // A 25-row screen keeps the command line above it and the prompt below.
    EXPECT_LE(count, 23) << text;
    for (const char* says : {"0 quits", "status 255", "readme.txt"}) {
        EXPECT_NE(text.find(says), std::string::npos) << says << " in:\n" << text;
    }
}

}  // namespace
