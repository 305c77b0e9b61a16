// The dialog edition end to end: SBL.EXE under Wine on an Xvfb display of the test's,
// COM1 and COM2 on ptys, driven by keys as a user drives it (Enter is Connect, ESC is
// Reset) and read from beside it by the dialog probe. Screenshots of each test land in
// build/screens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>

#include "sbl_version.h"
#include "tests/support/apple.h"
#include "tests/support/cable.h"
#include "tests/support/dialog_session.h"
#include "tests/support/disks.h"
#include "tests/support/fixtures.h"
#include "tests/support/floptool.h"

namespace {

constexpr unsigned WM_XFER_PROGRESS = 1027;
constexpr unsigned WM_XFER_BAD_CRC = 1029;

std::string Shot(const std::string& name) {
    mkdir(SBL_BUILD_DIR "/screens", 0755);
    return SBL_BUILD_DIR "/screens/" + name + ".png";
}

speed_t LineSpeed(const test::Pty& line) {
    termios t{};
    tcgetattr(line.master(), &t);
    return cfgetospeed(&t);
}

const std::string kCompact = "Sorbel|&Connect|Ready.|1|19200|10|0 0 0 0 0|1";
const std::string kConnected = "Sorbel|Dis&connect|Ready.|1|19200|10|0 0 0 0 0|1";

TEST(DialogOnDisplay, StartsCompactAndEnterConnectsAndDisconnects) {
    test::DialogSession s;
    EXPECT_EQ(s.State(), kCompact);
    EXPECT_FALSE(test::Held(s.com1.slave_path()));  // the program starts disconnected
    s.Screenshot(Shot("start"));

    s.Keys("Return");
    EXPECT_EQ(s.WaitState(kConnected), kConnected);
    EXPECT_TRUE(test::Held(s.com1.slave_path()));
    EXPECT_EQ(LineSpeed(s.com1), static_cast<speed_t>(B19200));
    s.Screenshot(Shot("connected"));

    s.Keys("Return");
    EXPECT_EQ(s.WaitState(kCompact), kCompact);
    EXPECT_FALSE(test::Held(s.com1.slave_path()));
}

TEST(DialogOnDisplay, ASpeedOrPortChosenWhileConnectedReopensThePort) {
    test::DialogSession s({"9600"});
    s.Keys("Return");
    s.WaitState("Sorbel|Dis&connect|Ready.|1|9600|10|0 0 0 0 0|1");
    EXPECT_EQ(LineSpeed(s.com1), static_cast<speed_t>(B9600));
    // Tab to the speed list, the next rate down the list.
    s.Keys("Tab Down");
    EXPECT_EQ(s.WaitState("Sorbel|Dis&connect|Ready.|1|19200|10|0 0 0 0 0|1"),
              "Sorbel|Dis&connect|Ready.|1|19200|10|0 0 0 0 0|1");
    EXPECT_EQ(LineSpeed(s.com1), static_cast<speed_t>(B19200));
    // Back to the port list: port 2 from it moves the connection to COM2.
    s.Keys("shift+Tab Down");
    EXPECT_EQ(s.WaitState("Sorbel|Dis&connect|Ready.|2|19200|10|0 0 0 0 0|1"),
              "Sorbel|Dis&connect|Ready.|2|19200|10|0 0 0 0 0|1");
    EXPECT_TRUE(test::WaitFor([&] { return !test::Held(s.com1.slave_path()); }));
    EXPECT_TRUE(test::Held(s.com2.slave_path()));
}

TEST(DialogOnDisplay, APortThatDoesNotExistGivesTheBoxAndStaysDisconnected) {
    test::DialogSession s({"3"});
    s.Keys("Return");
    std::string boxes;
    EXPECT_TRUE(test::WaitFor([&] { return (boxes = s.Boxes()) != "none"; })) << boxes;
    EXPECT_EQ(boxes, "SBL: No such COM port on this system.");
    s.Screenshot(Shot("no_such_port"));
    s.Keys("Return", test::Shell("xdotool search --onlyvisible --name '^SBL$'"));
    EXPECT_TRUE(test::WaitFor([&] { return s.Boxes() == "none"; }));
    EXPECT_EQ(s.State(), "Sorbel|&Connect|Ready.|3|19200|10|0 0 0 0 0|1");
}

TEST(DialogOnDisplay, NoticesShowAndEscResetsWithThePortKeptOpen) {
    test::DialogSession s;
    s.Keys("Return");
    s.WaitState(kConnected);
    ASSERT_EQ(s.Post(WM_XFER_PROGRESS, 111), "ok");
    ASSERT_EQ(s.Post(WM_XFER_PROGRESS, 300), "ok");
    ASSERT_EQ(s.Post(WM_XFER_BAD_CRC, 546), "ok");
    const std::string error =
        "Sorbel|Dis&connect|Track $22, sector $2: bad CRC|1|19200|10|111 0 76 0 0|1";
    EXPECT_EQ(s.WaitState(error), error);
    s.Screenshot(Shot("bad_crc"));
    s.Keys("Escape");
    EXPECT_EQ(s.WaitState(kConnected), kConnected);
    EXPECT_TRUE(test::Held(s.com1.slave_path()));
}

TEST(DialogOnDisplay, TheAboutBoxOpensFromTheSystemMenuWhileNoticesGoOn) {
    test::DialogSession s;
    s.Keys("alt+space Up Return");  // the last item of the system menu
    std::string boxes;
    EXPECT_TRUE(test::WaitFor([&] { return (boxes = s.Boxes()) != "none"; })) << boxes;
    EXPECT_EQ(boxes.rfind("About Sorbel: Sorbel    version " SBL_VERSION_WITH_BUILD " ", 0), 0u)
        << boxes;
    // Behind the box the dialog takes no input but still handles what is posted to it.
    ASSERT_EQ(s.Post(WM_XFER_PROGRESS, 50), "ok");
    EXPECT_EQ(s.WaitState("Sorbel|&Connect|Ready.|1|19200|10|50 0 0 0 0|0"),
              "Sorbel|&Connect|Ready.|1|19200|10|50 0 0 0 0|0");
    s.Screenshot(Shot("about"));
    s.Keys("Return", test::Shell("xdotool search --onlyvisible --name '^About Sorbel$'"));
    EXPECT_TRUE(test::WaitFor([&] { return s.Boxes() == "none"; }));
    EXPECT_EQ(s.WaitState("Sorbel|&Connect|Ready.|1|19200|10|50 0 0 0 0|1"),
              "Sorbel|&Connect|Ready.|1|19200|10|50 0 0 0 0|1");
}

// The system menu's symbols are drawn from a font of Wine's own, which the launcher
// puts into the prefix: found, they show as on Windows (the screenshot), else as
// letters. (Its items: tests/under-wine/dialog_test.cpp.)
TEST(DialogOnDisplay, TheSystemMenuHasTheFontOfItsSymbols) {
    test::DialogSession s;
    EXPECT_EQ(s.Font("Marlett"), "found");
    // The menu opens as one more window on the display.
    const auto windows = [] {
        std::istringstream ids(test::Shell("xdotool search --onlyvisible --classname '.*'"));
        return std::distance(std::istream_iterator<std::string>(ids),
                             std::istream_iterator<std::string>());
    };
    const auto before = windows();
    s.Keys("alt+space");
    EXPECT_TRUE(test::WaitFor([&] { return windows() > before; }));
    s.Screenshot(Shot("system_menu"));
    s.Keys("Escape");
}

TEST(DialogOnDisplay, ClosingEndsTheProgramAndFreesThePort) {
    test::DialogSession s;
    s.Keys("Return");
    s.WaitState(kConnected);
    ASSERT_TRUE(test::Held(s.com1.slave_path()));
    s.Keys("alt+F4");
    EXPECT_EQ(s.WaitExit(15000), 0);
    EXPECT_FALSE(test::Held(s.com1.slave_path()));
}

// Two runs up at once with the same prefix setting, each with its own COM1: the first
// connects after the second has started and still opens its own device; each serves
// its own Apple II.
TEST(DialogOnDisplay, TwoRunsAtOnceEachReachTheDeviceItsOwnCom1Names) {
    test::DialogSession first;
    const std::string first_window = first.Window();
    test::Pty other;
    setenv("SBL_COM1", other.slave_path().c_str(), 1);
    setenv("SBL_COM2", "", 1);
    const pid_t second = test::SpawnQuiet({SBL_BUILD_DIR "/sblwin"});
    setenv("SBL_COM1", first.com1.slave_path().c_str(), 1);
    setenv("SBL_COM2", first.com2.slave_path().c_str(), 1);
    std::string second_window;
    ASSERT_TRUE(test::WaitFor(
        [&] {
            std::istringstream ids(test::Shell("xdotool search --onlyvisible --name '^Sorbel'"));
            for (std::string id; ids >> id;) {
                if (id != first_window) second_window = id;
            }
            return !second_window.empty();
        },
        90000));
    EXPECT_NE(test::RunPrefixOf(second), first.prefix());
    // Side by side, so that each takes the keys typed over it.
    test::Shell("xdotool windowmove " + second_window + " 450 0");
    test::WaitFor([&] {
        return test::Shell("xdotool getwindowgeometry " + second_window).find("450,") !=
               std::string::npos;
    });

    first.Keys("Return", first_window);
    EXPECT_EQ(first.WaitState(kConnected), kConnected);
    EXPECT_TRUE(test::Held(first.com1.slave_path()));
    EXPECT_FALSE(test::Held(other.slave_path()));
    first.Keys("Return", second_window);
    EXPECT_TRUE(test::WaitFor([&] { return test::Held(other.slave_path()); }));
    EXPECT_FALSE(test::Held(first.com2.slave_path()));

    for (test::Pty* line : {&first.com1, &other}) {
        const test::Bytes listing = test::apple::list(*line);
        const std::string text(listing.begin(), listing.end());
        EXPECT_EQ(text.rfind("DIRECTORY OF Z:\\", 0), 0u) << text;
    }
    first.Screenshot(Shot("two_runs"));
    kill(second, SIGTERM);
    waitpid(second, nullptr, 0);
    EXPECT_FALSE(test::Held(other.slave_path()));
    EXPECT_TRUE(test::Held(first.com1.slave_path()));
}

// SBL.EXE serving a directory of the test's (its current one when it starts), connected.
class DialogServes : public testing::Test {
  protected:
    DialogServes() = default;
    // Started with a speed on the command line, one of the list's.
    explicit DialogServes(const std::string& speed) : speed_(speed), s_({speed}) {}
    void SetUp() override {
        s_.Keys("Return");
        const std::string connected = "Sorbel|Dis&connect|Ready.|1|" + speed_ + "|10|0 0 0 0 0|1";
        ASSERT_EQ(s_.WaitState(connected), connected);
    }
    // The state once it matches `pattern` (a regular expression), or the last one seen.
    std::string WaitMatch(const std::string& pattern) {
        std::string last;
        test::WaitFor(
            [&] { return testing::Matches(testing::MatchesRegex(pattern))(last = s_.State()); });
        return last;
    }

    // A get of A.DSK that the Apple II follows for 150 sectors (stream sector 150, track 9,
    // sector 9, is in flight and never answered).
    void GetHalfway() {
        s_.com1.write_byte(protocol::CMD_GET_IMAGE);
        test::apple::send_name(s_.com1, "A.DSK");
        ASSERT_EQ(s_.com1.read_byte(), protocol::STATUS_OK);
        s_.com1.write_byte(protocol::ACK);
        test::PtyLink link{s_.com1};
        std::vector<std::uint8_t> sector(protocol::SECTOR_BYTES);
        for (int k = 0; k < 150; ++k) {
            protocol::receive_sector(link, protocol::crc_table(), sector.data(), [](auto, auto) {});
        }
        s_.WaitState("Sorbel - A.DSK|Dis&connect|Sending A.DSK|1|" + speed_ + "|10|111 37 0 0 0|1");
    }

    test::TempDir dir_;
    std::string speed_ = "19200";
    test::DialogSession s_;
};

using testing::MatchesRegex;

// The time and speed of a result.
const std::string kTime = " [0-9]+:[0-5][0-9] \\([0-9]+ cps\\)\\.";

TEST_F(DialogServes, AListingAGetAndAPutWithTheTitleAndBarsFollowing) {
    const test::Bytes image = test::random_image(11);
    test::write_file("A.DSK", image);
    const test::Bytes listing = test::apple::list(s_.com1);
    const std::string text(listing.begin(), listing.end());
    EXPECT_EQ(text.rfind("DIRECTORY OF Z:\\", 0), 0u) << text;
    EXPECT_NE(text.find("A.DSK"), std::string::npos) << text;
    EXPECT_EQ(s_.State(), kConnected);  // a listing posts nothing

    // Midway, while the program waits for the reply to stream sector 200 (bar 2 at 87).
    std::string during;
    const auto got = test::apple::get(s_.com1, "A.DSK", 0x00, -1, 1, [&](int k) {
        if (k == 201)
            during =
                s_.WaitState("Sorbel - A.DSK|Dis&connect|Sending A.DSK|1|19200|10|111 88 0 0 0|1");
    });
    ASSERT_EQ(got.status, protocol::STATUS_OK);
    EXPECT_TRUE(got.image == image);
    EXPECT_EQ(during, "Sorbel - A.DSK|Dis&connect|Sending A.DSK|1|19200|10|111 88 0 0 0|1");
    // The title goes back to "Sorbel" at the first exchange that finds no job.
    EXPECT_THAT(WaitMatch(".*\\|A.DSK sent successfully in.*"),
                MatchesRegex("Sorbel( - A.DSK)?\\|Dis&connect\\|A.DSK sent successfully in" +
                             kTime + "\\|1\\|19200\\|10\\|111 111 111 111 111\\|1"));
    s_.Screenshot(Shot("got"));

    // A put with noise before its header: the status says so while the bars fill.
    test::apple::PutOptions options;
    options.header_noise = {0x15};
    options.at_sector = [&](int k) {
        if (k == 300)
            during = s_.WaitState(
                "Sorbel - B.DSK|Dis&connect|ERROR: Bad header byte received.|1|19200|10|111 111 75 "
                "0 0|1");
    };
    const test::Bytes sparse = test::sparse_image();
    ASSERT_EQ(test::apple::put(s_.com1, "B.DSK", sparse, options), protocol::STATUS_OK);
    EXPECT_EQ(
        during,
        "Sorbel - B.DSK|Dis&connect|ERROR: Bad header byte received.|1|19200|10|111 111 75 0 0|1");
    s_.Screenshot(Shot("putting"));
    EXPECT_THAT(WaitMatch(".*\\|B.DSK received successfully in.*"),
                MatchesRegex("Sorbel( - B.DSK)?\\|Dis&connect\\|B.DSK received successfully in" +
                             kTime + "\\|1\\|19200\\|10\\|111 111 111 111 111\\|1"));
    EXPECT_TRUE(test::read_file("B.DSK") == sparse);
}

// Stray bytes and a D in one write (noise on the line, then the Apple II's command): the
// program drops the strays and the listing comes at the first try.
TEST_F(DialogServes, AListingBehindStrayBytesComesAtTheFirstTry) {
    s_.com1.write({'x', 0x00, 0xFF, protocol::CMD_DIR});
    test::Bytes listing;
    for (std::uint8_t prev = 1, b = 1; !(prev == 0x00 && b == protocol::DIR_END_CODE); prev = b) {
        listing.push_back(b = s_.com1.read_byte());
        if (prev == 0x00 && b == protocol::DIR_PAUSE_CODE) s_.com1.write_byte(0x20);
    }
    const std::string text(listing.begin(), listing.end());
    EXPECT_EQ(text.rfind("DIRECTORY OF Z:\\", 0), 0u) << text;
    EXPECT_EQ(s_.State(), kConnected);
}

// A .woz through the dialog both ways, floptool reading what it stored; a ProDOS-order
// .dsk said in the status line while it goes; an unreadable .nib refused saying where.
TEST_F(DialogServes, ContainersRoundTripAndTheStatusLineSaysOrderAndRefusal) {
    ASSERT_TRUE(test::floptool::available()) << "floptool missing: run scripts/install-deps";
    test::Bytes image = test::sparse_image();
    test::disks::put_prodos_directory(image);
    ASSERT_EQ(test::apple::put(s_.com1, "NEW.WOZ", image), protocol::STATUS_OK);
    WaitMatch(".*\\|NEW.WOZ received successfully in.*");
    EXPECT_TRUE(test::floptool::to_dos_order("woz", "NEW.WOZ") == image);
    auto got = test::apple::get(s_.com1, "NEW.WOZ");
    ASSERT_EQ(got.status, protocol::STATUS_OK);
    EXPECT_TRUE(got.image == image);

    test::write_file("disk.do", image);
    ASSERT_TRUE(
        test::floptool::convert("a2_16sect_dos", "a2_16sect_prodos", "disk.do", "GAME.DSK"));
    std::string during;
    got = test::apple::get(s_.com1, "GAME.DSK", 0x00, -1, 1, [&](int k) {
        if (k == 201)
            during =
                WaitMatch(".*\\|GAME.DSK holds ProDOS-order sectors: sent in DOS order\\.\\|.*");
    });
    ASSERT_EQ(got.status, protocol::STATUS_OK);
    EXPECT_TRUE(got.image == image);
    EXPECT_THAT(during,
                MatchesRegex("Sorbel - GAME.DSK\\|Dis&connect\\|GAME.DSK holds ProDOS-order "
                             "sectors: sent in DOS order\\.\\|.*"));

    ASSERT_EQ(test::apple::put(s_.com1, "OURS.NIB", image), protocol::STATUS_OK);
    WaitMatch(".*\\|OURS.NIB received successfully in.*");
    test::Bytes nib = test::read_file("OURS.NIB");
    test::disks::break_nib_sector(nib, 0x11, 0x0A);
    test::write_file("BAD.NIB", nib);
    s_.com1.write_byte(protocol::CMD_GET_IMAGE);
    test::apple::send_name(s_.com1, "BAD.NIB");
    EXPECT_EQ(s_.com1.read_byte(), protocol::STATUS_SIZE);
    const std::string refusal = "ERROR: BAD.NIB, track \\$11: sector \\$0A can't be read\\.";
    EXPECT_THAT(WaitMatch(".*\\|" + refusal + "\\|.*"),
                MatchesRegex("Sorbel( - BAD.NIB)?\\|Dis&connect\\|" + refusal + "\\|.*"));
    s_.Screenshot(Shot("unreadable"));
}

TEST_F(DialogServes, AnErrorStatusShowsInTheStatusLine) {
    test::write_file("SHORT.DSK", test::Bytes(protocol::IMAGE_BYTES - 1, 7));
    test::write_file("HAVE.DSK", test::Bytes(protocol::IMAGE_BYTES, 7));
    struct Case {
        std::uint8_t command;
        const char* name;
        std::uint8_t status;
        const char* text;
    } const cases[] = {
        {protocol::CMD_GET_IMAGE, "NONE.DSK", protocol::STATUS_CANT_OPEN,
         "ERROR: NONE.DSK can't be opened."},
        {protocol::CMD_GET_IMAGE, "SHORT.DSK", protocol::STATUS_SIZE,
         "ERROR: SHORT.DSK is not a 140K disk image."},
        {protocol::CMD_PUT_IMAGE, "HAVE.DSK", protocol::STATUS_EXISTS,
         "ERROR: HAVE.DSK already exists."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s_.com1.write_byte(c.command);
        test::apple::send_name(s_.com1, c.name);
        EXPECT_EQ(s_.com1.read_byte(), c.status);
        const std::string title = std::string("Sorbel( - ") + c.name + ")?";
        EXPECT_THAT(WaitMatch(std::string(".*\\|") + c.text + ".*"),
                    MatchesRegex(title + "\\|Dis&connect\\|" + c.text +
                                 "\\|1\\|19200\\|10\\|0 0 0 0 0\\|1"));
    }
    s_.Screenshot(Shot("exists"));
}

// Names that no transfer comes of: a stray R whose name stops short is dropped once the
// line has been quiet a while, and said; a name longer than the field is refused by its
// name, its middle left out, and why. Neither names a transfer in the title.
TEST_F(DialogServes, ANameCutShortOrTooLongIsSaidInTheStatusLine) {
    s_.com1.write(test::Bytes{protocol::CMD_GET_IMAGE, 'A', 'B'});
    EXPECT_THAT(
        WaitMatch(".*stopped short.*"),
        MatchesRegex("Sorbel\\|Dis&connect\\|ERROR: File name \"AB\" stopped short; command "
                     "dropped\\.\\|1\\|19200\\|10\\|0 0 0 0 0\\|1"));
    EXPECT_TRUE(test::apple::nothing_came_unasked(s_.com1)) << "something was answered";

    const std::string name = std::string(300, 'L') + "ONG.DSK";
    s_.com1.write_byte(protocol::CMD_GET_IMAGE);
    test::apple::send_name(s_.com1, name);
    EXPECT_EQ(s_.com1.read_byte(), protocol::STATUS_CANT_OPEN);
    EXPECT_THAT(WaitMatch(".*longer than.*"),
                MatchesRegex("Sorbel( - L+\\.\\.\\.L*ONG\\.DSK)?\\|Dis&connect\\|ERROR: File name "
                             "LLLLLLLLLLLLLL\\.\\.\\.LLLLLLONG\\.DSK is longer than 256 "
                             "characters\\.\\|1\\|19200\\|10\\|0 0 0 0 0\\|1"));
    s_.Screenshot(Shot("name_too_long"));
    EXPECT_EQ(test::apple::list(s_.com1).back(), protocol::DIR_END_CODE);
}

// ESC while a get waits for the reply to stream sector 150: the job is abandoned, the
// bars go to 0, "Ready.", and the next byte from the Apple II is a command.
TEST_F(DialogServes, EscDuringATransferResetsAndTheNextByteIsACommand) {
    const test::Bytes image = test::random_image(12);
    test::write_file("A.DSK", image);
    ASSERT_NO_FATAL_FAILURE(GetHalfway());
    s_.Keys("Escape");  // sector 150 is never answered
    // The title keeps the name until an exchange finds no job; the status line says
    // where the get stopped (stream sector 150: track 9, sector 9).
    const std::string reset =
        "Sorbel - A.DSK|Dis&connect|Send of A.DSK abandoned at track $09, sector $9: the Apple "
        "II's disk is incomplete.|1|19200|10|0 0 0 0 0|1";
    EXPECT_EQ(s_.WaitState(reset), reset);
    s_.Screenshot(Shot("reset"));
    // Notices are handled in order: once one posted now shows, whatever the old job had
    // queued is behind us, and the status line still says where it stopped.
    ASSERT_EQ(s_.Post(WM_XFER_PROGRESS, 50), "ok");
    EXPECT_THAT(WaitMatch(".*\\|50 0 0 0 0\\|1"),
                MatchesRegex("Sorbel( - A\\.DSK)?\\|Dis&connect\\|Send of A\\.DSK abandoned at "
                             "track \\$09, sector \\$9: the Apple II's disk is "
                             "incomplete\\.\\|1\\|19200\\|10\\|50 0 0 0 0\\|1"));
    // Its thread has ended, so its last bytes (sector 150, the first step of the attempt
    // that was cut short) are all on the line now.
    s_.com1.read_available();

    const auto again = test::apple::get(s_.com1, "A.DSK");
    EXPECT_TRUE(again.image == image);
    EXPECT_THAT(WaitMatch(".*A.DSK sent successfully.*"),
                MatchesRegex("Sorbel( - A.DSK)?\\|Dis&connect\\|A.DSK sent successfully in" +
                             kTime + "\\|1\\|19200\\|10\\|111 111 111 111 111\\|1"));
}

TEST_F(DialogServes, ClosingDuringATransferEndsTheJobAndTheProgram) {
    s_.com1.write_byte(protocol::CMD_PUT_IMAGE);
    test::apple::send_name(s_.com1, "NEW.DSK");
    ASSERT_EQ(s_.com1.read_byte(30000), protocol::STATUS_OK);
    s_.com1.write_byte(protocol::ACK);
    test::PtyLink link{s_.com1};
    const test::Bytes image = test::random_image(13);
    for (int k = 0; k < 120; ++k) {
        protocol::send_sector(link, protocol::crc_table(),
                              image.data() + protocol::stream_place(k).image_offset(), [](auto) {});
    }
    const std::string receiving =
        "Sorbel - NEW.DSK|Dis&connect|Receiving NEW.DSK|1|19200|10|111 7 0 0 0|1";
    s_.WaitState(receiving);
    // Asked first; No keeps the transfer, Yes ends it with the program.
    const std::string question =
        "SBL: NEW.DSK is still being received. Close anyway? The file keeps the parts received "
        "so far; the rest is zeros.";
    s_.Keys("alt+F4");
    std::string boxes;
    EXPECT_TRUE(test::WaitFor([&] { return (boxes = s_.Boxes()) != "none"; })) << boxes;
    EXPECT_EQ(boxes, question);
    s_.Screenshot(Shot("close_during_put"));
    const std::string box = test::Shell("xdotool search --onlyvisible --name '^SBL$'");
    s_.Keys("n", box);
    EXPECT_TRUE(test::WaitFor([&] { return s_.Boxes() == "none"; }));
    EXPECT_EQ(s_.WaitState(receiving), receiving);
    s_.Keys("alt+F4");
    EXPECT_TRUE(test::WaitFor([&] { return s_.Boxes() == question; }));
    s_.Keys("y", test::Shell("xdotool search --onlyvisible --name '^SBL$'"));
    EXPECT_EQ(s_.WaitExit(15000), 0);
    EXPECT_FALSE(test::Held(s_.com1.slave_path()));
    // The job left with the first part on disk and zeros after it.
    test::Bytes expected(protocol::IMAGE_BYTES, 0);
    std::copy(image.begin(), image.begin() + protocol::PART_BYTES, expected.begin());
    EXPECT_TRUE(test::read_file("NEW.DSK") == expected);
}

// Closing the port while a transfer runs (Disconnect, or a new speed that reopens it)
// ends the job as ESC does; the status line says what became of it, and after Connect
// the Apple II's next command is a command.
struct EndCase {
    const char* name;
    bool put;
    const char* keys;    // what the user does while the transfer waits
    const char* button;  // the Connect button's caption then
    const char* speed;
};

// `text` as a regular expression that matches just it.
std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

class DialogEndsTheJob : public DialogServes, public testing::WithParamInterface<EndCase> {};

TEST_P(DialogEndsTheJob, WhenThePortClosesAndSaysWhatBecameOfIt) {
    const EndCase& c = GetParam();
    const test::Bytes image = test::random_image(14);
    test::write_file("A.DSK", image);
    std::string note;
    if (c.put) {
        // The first part and 8 sectors more; the Apple II then falls silent.
        test::apple::PutOptions options;
        options.stop_after = 120;
        ASSERT_EQ(test::apple::put(s_.com1, "NEW.DSK", image, options), protocol::STATUS_OK);
        s_.WaitState("Sorbel - NEW.DSK|Dis&connect|Receiving NEW.DSK|1|19200|10|111 7 0 0 0|1");
        note = "File NEW.DSK kept: 1 of 5 parts received, the rest is zeros.";
    } else {
        ASSERT_NO_FATAL_FAILURE(GetHalfway());
        note =
            "Send of A.DSK abandoned at track $09, sector $9: the Apple II's disk is incomplete.";
    }
    s_.Keys(c.keys);
    const std::string pattern = std::string("Sorbel( - (A|NEW)\\.DSK)?\\|") + Literal(c.button) +
                                "\\|" + Literal(note) + "\\|1\\|" + c.speed +
                                "\\|10\\|0 0 0 0 0\\|1";
    EXPECT_THAT(WaitMatch(pattern), MatchesRegex(pattern));
    s_.Screenshot(Shot(std::string("ended_") + c.name));
    if (c.put) {
        test::Bytes expected(protocol::IMAGE_BYTES, 0);
        std::copy(image.begin(), image.begin() + protocol::PART_BYTES, expected.begin());
        EXPECT_TRUE(test::read_file("NEW.DSK") == expected);
    }
    s_.com1.read_available();  // what the job had sent: all of it, since it has ended
    if (std::string(c.button) == "&Connect") {
        EXPECT_FALSE(test::Held(s_.com1.slave_path()));
        s_.Keys("Return");
        const std::string connected =
            "Sorbel\\|Dis&connect\\|" + Literal(note) + "\\|1\\|19200\\|10\\|0 0 0 0 0\\|1";
        EXPECT_THAT(WaitMatch(connected), MatchesRegex(connected));
    }
    // The Apple II's next command is served as one, from its first byte.
    const auto again = test::apple::get(s_.com1, "A.DSK");
    ASSERT_EQ(again.status, protocol::STATUS_OK);
    EXPECT_TRUE(again.image == image);
    EXPECT_THAT(WaitMatch(".*A.DSK sent successfully.*"),
                MatchesRegex(".*A.DSK sent successfully in" + kTime + ".*"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DialogEndsTheJob,
    testing::Values(EndCase{"get_disconnect", false, "Return", "&Connect", "19200"},
                    EndCase{"put_disconnect", true, "Return", "&Connect", "19200"},
                    EndCase{"put_esc", true, "Escape", "Dis&connect", "19200"},
                    EndCase{"get_new_speed", false, "Tab Down", "Dis&connect", "38400"}),
    [](const testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

class DialogServesAtTheTopSpeed : public DialogServes {
  protected:
    DialogServesAtTheTopSpeed() : DialogServes("115200") {}
};

// Up in the port list at its first port and Down in the speed list at its last rate
// select what they had: nothing changes, so the port stays open and the get that runs
// goes on to its end.
TEST_F(DialogServesAtTheTopSpeed, ASelectionThatChangesNothingLeavesTheTransferRunning) {
    const test::Bytes image = test::random_image(16);
    test::write_file("A.DSK", image);
    ASSERT_NO_FATAL_FAILURE(GetHalfway());
    // Up in the port box, Tab to the speed list, Down, and on to Connect: the focus there
    // says the keys before it have been handled.
    ASSERT_EQ(s_.Focus(), "focus 1010");
    s_.Keys("Up Tab Down Tab");
    EXPECT_TRUE(test::WaitFor([&] { return s_.Focus() == "focus 1002"; })) << s_.Focus();
    const std::string sending =
        "Sorbel - A.DSK|Dis&connect|Sending A.DSK|1|115200|10|111 37 0 0 0|1";
    EXPECT_EQ(s_.State(), sending);

    // The rest of the stream, from the copy of sector 150 that was never answered.
    test::PtyLink link{s_.com1};
    std::vector<std::uint8_t> sector(protocol::SECTOR_BYTES);
    int wrong = 0;
    for (int k = 150; k < protocol::STREAM_SECTORS; ++k) {
        protocol::receive_sector(link, protocol::crc_table(), sector.data(), [](auto, auto) {});
        const auto want =
            image.begin() + static_cast<long>(protocol::stream_place(k).image_offset());
        if (!std::equal(sector.begin(), sector.end(), want)) ++wrong;
    }
    s_.com1.write_byte(0x00);
    EXPECT_EQ(wrong, 0);
    EXPECT_THAT(WaitMatch(".*A.DSK sent .*"),
                MatchesRegex("Sorbel( - A.DSK)?\\|Dis&connect\\|A.DSK sent successfully in" +
                             kTime + "\\|1\\|115200\\|10\\|111 111 111 111 111\\|1"));
}

// The status line has room for the longest verdict and cause that a name of 30
// characters can bring, in the window's own size: every case wraps into the lines the
// control shows. (Names of more characters are shortened to 30 in the middle.)
TEST(DialogOnDisplay, AThirtyCharacterNameLeavesTheVerdictAndItsCauseInSight) {
    test::DialogSession s;
    s.Keys("Return");
    ASSERT_EQ(s.WaitState(kConnected), kConnected);
    const std::string names[] = {"ABCDEFGHIJKLMNOPQRSTUVWXYZ.DSK", "MMMMMMMMMMMMMMMMMMMMMMMMMM.DSK",
                                 "WWWWWWWWWWWWWWWWWWWWWWWWWW.DSK",
                                 "2026-12-31 BACKUP OF DISK 1.DO"};
    const std::string tails[] = {
        " sent WITH ERRORS in 59:59 (143360 cps). Out of step at track $22, sector $0F.",
        " received WITH ERRORS in 59:59 (143360 cps). Out of step at track $22, sector $0F.",
        " received successfully in 0:01 (143360 cps).",
        " received WITH ERRORS in 0:01 (143360 cps). Bytes followed the last one.",
    };
    std::string widest;
    for (const std::string& name : names) {
        for (const std::string& tail : tails) {
            SCOPED_TRACE(name + tail);
            const std::string fit = s.Fit(name + tail);
            int need = 0, room = 0;
            ASSERT_EQ(std::sscanf(fit.c_str(), "lines %d of %d", &need, &room), 2) << fit;
            EXPECT_LE(need, room) << fit;
            EXPECT_EQ(fit.find("wider"), std::string::npos) << fit;
        }
    }
    s.Fit(names[2] + tails[1]);
    s.Screenshot(Shot("verdict_30_wide"));
    s.Fit(names[0] + tails[1]);
    s.Screenshot(Shot("verdict_30"));
    EXPECT_THAT(s.State(), MatchesRegex(".*\\|Dis&connect\\|.*\\|1\\|19200\\|10\\|.*"));
}

// A real put under a name of 40 characters: the status line shortens the name in its
// middle and keeps the verdict whole.
TEST_F(DialogServes, ALongerNameIsShortenedNeverTheVerdict) {
    const std::string name = "A VERY LONG NAME FOR A DISK OF GAMES1.DSK";
    test::apple::PutOptions options;
    options.completion = 0x80;
    const test::Bytes image = test::random_image(15);
    ASSERT_EQ(test::apple::put(s_.com1, name, image, options), protocol::STATUS_OK);
    const std::string state = WaitMatch(".*WITH ERRORS.*");
    EXPECT_THAT(state, MatchesRegex(".*\\|A VERY LONG NA\\.\\.\\.OF GAMES1\\.DSK received WITH "
                                    "ERRORS in" +
                                    kTime + "\\|.*"));
    const std::string fit = s_.Fit("");
    EXPECT_EQ(fit.find("wider"), std::string::npos) << fit;
    s_.Screenshot(Shot("verdict_long_name"));
    EXPECT_TRUE(test::read_file(name) == image);
}

// SBL.EXE with COM1 on a USB adapter (a cable's link, as udev names one) that the test
// can pull and plug in again; a2client plays the Apple II on the cable's far end.
class DialogOnACable : public testing::Test {
  protected:
    void SetUp() override {
        s_.Keys("Return");
        ASSERT_EQ(s_.WaitState(kConnected115200), kConnected115200);
    }
    // a2client with these arguments on the Apple II's end of the cable; its pid.
    pid_t Apple(std::vector<std::string> commands) {
        const std::string client = std::string(SBL_BUILD_DIR) + "/a2client";
        std::vector<std::string> argv{client, "--device", cable_.apple_device(), "--log",
                                      "client.log"};
        argv.insert(argv.end(), commands.begin(), commands.end());
        return test::SpawnQuiet(argv);
    }
    static int ExitOf(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Waits for the program's box (a screenshot of it if named), and answers it with
    // Enter; the box.
    std::string TakeBox(const std::string& shot = "") {
        std::string boxes;
        test::WaitFor([&] { return (boxes = s_.Boxes()) != "none"; });
        if (!shot.empty()) s_.Screenshot(Shot(shot));
        s_.Keys("Return", test::Shell("xdotool search --onlyvisible --name '^SBL$'"));
        EXPECT_TRUE(test::WaitFor([&] { return s_.Boxes() == "none"; }));
        return boxes;
    }
    // Once the adapter is back, Connect opens it and a get is byte-exact.
    // The launcher names the device that went away, which the dialog cannot.
    void LauncherSays(const std::string& what) {
        const std::string line = "sblwin: COM1 is " + cable_.link().string() + ": " + what;
        EXPECT_TRUE(test::WaitFor([&] {
            return s_.LauncherSaid().find(line) != std::string::npos;
        })) << s_.LauncherSaid();
    }
    void ConnectsAgainOnceBack(const test::Bytes& image) {
        LauncherSays("went away; Connect opens it again once it is back\n");
        cable_.plug();
        LauncherSays("back; Connect opens it\n");
        s_.Keys("Return");
        EXPECT_THAT(WaitMatch("Sorbel\\|Dis&connect\\|.*"),
                    MatchesRegex("Sorbel\\|Dis&connect\\|.*\\|1\\|115200\\|10\\|.*\\|1"));
        EXPECT_TRUE(test::Held(cable_.adapter_device()));
        EXPECT_EQ(ExitOf(Apple({"get", "A.DSK", "again.dsk"})), 0) << test::Shell("cat client.log");
        EXPECT_TRUE(test::read_file("again.dsk") == image);
    }
    std::string WaitMatch(const std::string& pattern) {
        std::string last;
        test::WaitFor([&] { return testing::Matches(MatchesRegex(pattern))(last = s_.State()); });
        return last;
    }

    static inline const std::string kConnected115200 =
        "Sorbel|Dis&connect|Ready.|1|115200|10|0 0 0 0 0|1";
    test::TempDir dir_;
    test::Cable cable_{dir_.path() / "ttyUSB0"};
    test::DialogSession s_{{"115200"}, cable_.link().string()};
};

// Pulled while idle: the window shows the port closed and a box says it went away;
// Connect while the adapter is still away finds no such port, and once it is back
// opens it.
TEST_F(DialogOnACable, APulledAdapterIsSaidAndConnectOpensItOnceItIsBack) {
    const test::Bytes image = test::random_image(18);
    test::write_file("A.DSK", image);
    cable_.pull();
    EXPECT_EQ(TakeBox("adapter_pulled"),
              "SBL: COM1 went away. Connect opens it again once it is back.");
    EXPECT_EQ(s_.State(), "Sorbel|&Connect|Ready.|1|115200|10|0 0 0 0 0|1");
    s_.Keys("Return");
    EXPECT_EQ(TakeBox(), "SBL: No such COM port on this system.");
    ConnectsAgainOnceBack(image);
}

// Pulled in the middle of a get: the get ends as a lost line does, WITH ERRORS and
// where, the box says the port went away with that result, and the window shows the
// port closed. The Apple II, left waiting for the rest of a sector, is restarted.
TEST_F(DialogOnACable, APulledAdapterEndsAGetAsALostLine) {
    const test::Bytes image = test::random_image(19);
    test::write_file("A.DSK", image);
    cable_.pull_mid_copy(40000);
    const pid_t apple = Apple({"get", "A.DSK", "got.dsk"});
    const std::string result = "A.DSK sent WITH ERRORS in" + kTime +
                               " Line lost at track \\$[0-9A-F]{2}, sector \\$[0-9A-F]{2}\\.";
    EXPECT_THAT(TakeBox("adapter_pulled_mid_get"),
                MatchesRegex("SBL: COM1 went away: " + result +
                             " Connect opens it again once it is back\\."));
    EXPECT_THAT(s_.State(), MatchesRegex("Sorbel\\|&Connect\\|" + result +
                                         "\\|1\\|115200\\|10\\|111 [0-9]+ 0 0 0\\|1"));
    kill(apple, SIGTERM);
    ExitOf(apple);
    ConnectsAgainOnceBack(image);
}

}  // namespace
