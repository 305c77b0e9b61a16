// build/sbl in a real terminal (tmux), served over a pty: what the user sees.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <utility>
#include <vector>

#include "sbl_version.h"
#include "tests/support/apple.h"
#include "tests/support/tmux.h"

namespace {

using test::Tmux;

const std::string SBL = std::string(SBL_BUILD_DIR) + "/sbl";

std::string marks(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "\u25A0";
    return s;
}

struct Served {
    test::TempDir dir;
    test::Pty com1;
    Tmux tmux;
    explicit Served(int rows = 25)
        // The shell prints the exit status where the program left the cursor.
        : tmux("cd " + test::quoted(dir.path().string()) + " && " + SBL +
                   " 1 115200; echo \"[exit $?]\"; exec sleep 1000",
               {"SBL_COM1=" + com1.slave_path(), "SBL_COM2=", "LC_ALL=C.UTF-8"}, 80, rows) {
        EXPECT_TRUE(tmux.wait_for("READY.")) << tmux.capture();
    }
};

// In the usual default terminal (80x24) as in a PC's 80x25: the program's rows are all
// there, row 24's help line included.
class TerminalRows : public ::testing::TestWithParam<int> {};

TEST_P(TerminalRows, AUserWatchesAPutAndQuits) {
    Served s(GetParam());
    const std::string screen = s.tmux.capture();
    EXPECT_EQ(std::count(screen.begin(), screen.end(), '\n'), GetParam()) << screen;
    EXPECT_EQ(test::line_of(screen, 2), "                           Sorbel " SBL_VERSION_TEXT);
    EXPECT_EQ(test::line_of(screen, 5), "Serial port: 1");
    EXPECT_EQ(test::line_of(screen, 6), "Speed: 115200");
    EXPECT_EQ(test::line_of(screen, 24)
                  .rfind("C to change port/speed, ^L to refresh screen, Q to quit program.", 0),
              0u);

    const test::Bytes image = test::random_image(21);
    // Midway (part 3 under way), the screen as the user sees it, kept for the README's
    // picture (scripts/screenshots).
    test::apple::PutOptions midway;
    midway.at_sector = [&](int k) {
        if (k != 300) return;
        EXPECT_TRUE(s.tmux.wait_until([](const std::string& c) {
            return test::line_of(c, 13).find("OK") != std::string::npos;
        })) << s.tmux.capture();
        std::filesystem::create_directories(SBL_BUILD_DIR "/screens");
        std::ofstream(SBL_BUILD_DIR "/screens/console_put_80x" + std::to_string(GetParam()) +
                      ".txt")
            << s.tmux.capture();
    };
    EXPECT_EQ(test::apple::put(s.com1, "WATCH.DSK", image, midway), protocol::STATUS_OK);
    ASSERT_TRUE(s.tmux.wait_for("received successfully")) << s.tmux.capture();
    ASSERT_TRUE(s.tmux.wait_for("READY.")) << s.tmux.capture();
    const std::string done = s.tmux.capture();
    for (int p = 1; p <= 5; ++p) {
        const std::string row = test::line_of(done, 11 + p);
        EXPECT_EQ(row.rfind("   Part " + std::to_string(p) + ": " + marks(56), 0), 0u) << row;
        EXPECT_NE(row.find("OK"), std::string::npos) << row;
    }
    EXPECT_EQ(test::line_of(done, 20).rfind("File WATCH.DSK received successfully in 0:0", 0), 0u)
        << test::line_of(done, 20);
    EXPECT_TRUE(test::read_file(s.dir.path() / "WATCH.DSK") == image);

    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
    // No alternate screen: the last screen stays, as on a PC.
    const std::string after = s.tmux.capture();
    EXPECT_NE(after.find("\nGoodbye!\n[exit 0]"), std::string::npos) << after;
    EXPECT_NE(after.find("Sorbel " SBL_VERSION_TEXT), std::string::npos) << after;
    EXPECT_NE(after.find(marks(56) + "  OK"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Sizes, TerminalRows, ::testing::Values(24, 25),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "80x" + std::to_string(info.param);
                         });

TEST(Terminal, EscRecoversFromASilentAppleAndCtrlLRedraws) {
    Served s;
    test::apple::PutOptions options;
    options.stop_after = 30;
    EXPECT_EQ(test::apple::put(s.com1, "STUCK.DSK", test::sparse_image(), options),
              protocol::STATUS_OK);
    ASSERT_TRUE(s.tmux.wait_for("Receiving file STUCK.DSK   (ESC to abort)"));
    s.tmux.keys("Escape");
    ASSERT_TRUE(s.tmux.wait_until([](const std::string& c) {
        return test::line_of(c, 9) == "READY." &&
               test::line_of(c, 12).find("\u25A0") == std::string::npos;
    })) << s.tmux.capture();
    EXPECT_EQ(std::filesystem::file_size(s.dir.path() / "STUCK.DSK"), protocol::IMAGE_BYTES);

    s.com1.write_byte('?');
    ASSERT_TRUE(s.tmux.wait_for("ERROR: unknown command received: 3F"));
    s.tmux.keys("C-l");
    ASSERT_TRUE(s.tmux.wait_until([](const std::string& c) {
        return test::line_of(c, 20).empty() && test::line_of(c, 9) == "READY.";
    })) << s.tmux.capture();
    s.tmux.keys("Q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
}

// A stray R or S, or a name that stops before its end, is dropped once no byte has come
// for a while, without an answer, and said; the Apple II's next command is served.
TEST(Terminal, ANameThatStopsBeforeItsEndIsDroppedAndSaid) {
    Served s;
    for (const std::string junk : {"RAB", "SJUNK"}) {  // each said in its own words
        SCOPED_TRACE(junk);
        s.com1.write(test::Bytes(junk.begin(), junk.end()));
        const std::string said =
            "ERROR: File name \"" + junk.substr(1) + "\" stopped short; command dropped.";
        ASSERT_TRUE(s.tmux.wait_for(said)) << s.tmux.capture();
        EXPECT_EQ(test::line_of(s.tmux.capture(), 9), "READY.");
        const test::Bytes listing = test::apple::list(s.com1);  // no status byte before it
        EXPECT_EQ(std::string(listing.begin(), listing.begin() + 13), "DIRECTORY OF ");
    }
    EXPECT_FALSE(std::filesystem::exists(s.dir.path() / "JUNK"));
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
}

// A name longer than the field is refused by its whole name and why.
TEST(Terminal, ALongNameIsRefusedByItsNameAndWhy) {
    Served s;
    EXPECT_EQ(test::apple::get(s.com1, "LongNameNoSpaces.dsk").status, protocol::STATUS_CANT_OPEN);
    ASSERT_TRUE(
        s.tmux.wait_for("ERROR: File name LongNameNoSpaces.dsk is longer than 14 characters."))
        << s.tmux.capture();
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
}

// A result on the message row takes away what a longer one before it left on the row
// below.
TEST(Terminal, AShorterResultLeavesNoTailOfALongerOne) {
    Served s;
    test::write_file(s.dir.path() / "ABCDEFGHIJ.DSK", test::sparse_image());
    // Bytes behind the completion byte run the result on into row 21.
    test::apple::get(s.com1, "ABCDEFGHIJ.DSK", 0x00, -1, 1, nullptr, {'X', 'X'});
    ASSERT_TRUE(s.tmux.wait_for("ABCDEFGHIJ.DSK sent WITH ERRORS")) << s.tmux.capture();
    ASSERT_TRUE(s.tmux.wait_until([](const std::string& c) {
        return test::line_of(c, 9) == "READY." && !test::line_of(c, 21).empty();
    })) << s.tmux.capture();
    s.com1.write_byte('?');
    ASSERT_TRUE(s.tmux.wait_for("ERROR: unknown command received: 3F")) << s.tmux.capture();
    const std::string screen = s.tmux.capture();
    EXPECT_EQ(test::line_of(screen, 20), "ERROR: unknown command received: 3F");
    EXPECT_EQ(test::line_of(screen, 21), "") << screen;
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
}

// Ctrl-C and SIGTERM end the program with the line let go and the terminal back.
TEST(Terminal, BreaksCloseTheLineAndRestoreTheTerminal) {
    for (const bool use_signal : {false, true}) {
        Served s;
        if (use_signal) {
            kill(s.tmux.program_pid(), SIGTERM);
        } else {
            s.tmux.keys("C-c");
        }
        EXPECT_EQ(wait_for_exit(s.tmux), 128 + (use_signal ? SIGTERM : SIGINT)) << s.tmux.capture();
        const int fd = ::open(s.com1.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the port's lock was released";
        ::close(fd);
    }
}

// Ending the program in the middle of a put keeps the file as far as it came; once the
// terminal is back, the last line says how far.
TEST(Terminal, ABreakDuringAPutSaysWhatTheFileHolds) {
    Served s;
    test::apple::PutOptions options;
    options.stop_after = protocol::SECTORS_PER_PART + 10;  // part 1 is on disk
    EXPECT_EQ(test::apple::put(s.com1, "HALF.DSK", test::sparse_image(), options),
              protocol::STATUS_OK);
    ASSERT_TRUE(s.tmux.wait_for("Receiving file HALF.DSK"));
    ASSERT_TRUE(s.tmux.wait_until([](const std::string& c) {
        return test::line_of(c, 12).find("OK") != std::string::npos;
    })) << s.tmux.capture();
    s.tmux.keys("C-c");
    EXPECT_EQ(wait_for_exit(s.tmux), 128 + SIGINT) << s.tmux.capture();
    EXPECT_NE(s.tmux.capture().find("File HALF.DSK kept: 1 of 5 parts received, the rest is "
                                    "zeros.\n[exit 130]"),
              std::string::npos)
        << s.tmux.capture();
    EXPECT_EQ(std::filesystem::file_size(s.dir.path() / "HALF.DSK"), protocol::IMAGE_BYTES);
}

// A listing tests the keyboard once per name: every name still comes, in name
// order; ESC ends one that waits at its pause; Q then quits.
TEST(Terminal, AListingComesWholeAndEscEndsOneAtItsPause) {
    Served s;
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "F%05d.DSK", i);
        test::write_file(s.dir.path() / name, {});
    }
    for (const auto& entry : std::filesystem::directory_iterator(s.dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    const test::Bytes stream = test::apple::list(s.com1);
    const std::string text(stream.begin(), stream.end());
    const std::regex name("F[0-9]{5}\\.DSK");
    std::vector<std::string> listed;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), name);
         it != std::sregex_iterator(); ++it) {
        listed.push_back(it->str());
    }
    EXPECT_EQ(listed, names);
    ASSERT_TRUE(s.tmux.wait_for("READY.")) << s.tmux.capture();

    s.com1.write_byte(protocol::CMD_DIR);
    for (std::uint8_t last = 0xFF;;) {  // up to the first pause, left unanswered
        const std::uint8_t b = s.com1.read_byte();
        if (last == 0x00 && b == protocol::DIR_PAUSE_CODE) break;
        last = b;
    }
    ASSERT_TRUE(s.tmux.wait_for("Sending directory listing")) << s.tmux.capture();
    s.tmux.keys("Escape");
    ASSERT_TRUE(s.tmux.wait_until([](const std::string& c) {
        return test::line_of(c, 9) == "READY.";
    })) << s.tmux.capture();
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
}

TEST(Terminal, ASmallTerminalIsToldSoAndTheScreenComesBack) {
    Served s;
    s.tmux.resize(60, 20);
    EXPECT_TRUE(s.tmux.wait_for("Sorbel needs an 80x24 terminal; this one is 60x20."))
        << s.tmux.capture();
    EXPECT_TRUE(s.tmux.wait_for("It goes on by itself once the window is that big."))
        << s.tmux.capture();
    s.tmux.resize(80, 24);
    EXPECT_TRUE(s.tmux.wait_for("READY.")) << s.tmux.capture();
    EXPECT_TRUE(s.tmux.wait_for("Sorbel " SBL_VERSION_TEXT));
    s.tmux.keys("q");
}

// After start-up, after C and after ESC, the port is programmed and its stale input
// gone before READY. shows: a command sent the moment it shows is served.
TEST(Terminal, ACommandSentAsReadyShowsIsServed) {
    test::TempDir dir;
    test::write_file(dir.path() / "G.DSK", test::random_image(5));
    test::Pty com1, com2;
    com1.write_byte('?');  // stale: before the program opened the port
    Tmux tmux("cd " + test::quoted(dir.path().string()) + " && " + SBL +
                  " 1 115200; echo \"[exit $?]\"; exec sleep 1000",
              {"SBL_COM1=" + com1.slave_path(), "SBL_COM2=" + com2.slave_path(), "LC_ALL=C.UTF-8"});
    const auto ready = [&] {
        return tmux.wait_until(
            [](const std::string& c) { return test::line_of(c, 9) == "READY."; });
    };
    ASSERT_TRUE(ready()) << tmux.capture();
    EXPECT_FALSE(test::apple::list(com1).empty());
    EXPECT_EQ(tmux.capture().find("unknown command"), std::string::npos) << tmux.capture();

    ASSERT_EQ(test::apple::get(com1, "G.DSK").status, protocol::STATUS_OK);
    ASSERT_TRUE(tmux.wait_for("sent successfully")) << tmux.capture();
    ASSERT_TRUE(ready()) << tmux.capture();
    tmux.keys("c");
    ASSERT_TRUE(tmux.wait_until([](const std::string& c) {
        return test::line_of(c, 5) == "Serial port:";
    })) << tmux.capture();
    com2.write_byte('?');  // stale: before the new port is programmed
    tmux.keys("2 Enter 9600 Enter");
    ASSERT_TRUE(ready()) << tmux.capture();
    EXPECT_FALSE(test::apple::list(com2).empty());
    EXPECT_EQ(tmux.capture().find("unknown command"), std::string::npos) << tmux.capture();

    // C again to the port already in use: what came while it was closed is stale too.
    tmux.keys("c");
    ASSERT_TRUE(tmux.wait_until([](const std::string& c) {
        return test::line_of(c, 5) == "Serial port:";
    })) << tmux.capture();
    com2.write_byte('?');
    tmux.keys("2 Enter 19200 Enter");
    ASSERT_TRUE(ready()) << tmux.capture();
    EXPECT_FALSE(test::apple::list(com2).empty());
    EXPECT_EQ(tmux.capture().find("unknown command"), std::string::npos) << tmux.capture();

    test::apple::PutOptions stuck;
    stuck.stop_after = 3;
    ASSERT_EQ(test::apple::put(com2, "STUCK.DSK", test::sparse_image(), stuck),
              protocol::STATUS_OK);
    ASSERT_TRUE(tmux.wait_for("Receiving file STUCK.DSK")) << tmux.capture();
    tmux.keys("Escape");
    ASSERT_TRUE(ready()) << tmux.capture();
    EXPECT_FALSE(test::apple::list(com2).empty());
    EXPECT_EQ(tmux.capture().find("unknown command"), std::string::npos) << tmux.capture();
    tmux.keys("q");
    EXPECT_EQ(wait_for_exit(tmux), 0);
}

// Each refused open says why on the row below its failure line, in plain words, and
// that row goes once a port opens.
TEST(Terminal, ARefusedOpenSaysWhyUntilAPortOpens) {
    test::TempDir dir;
    test::Pty com1;
    Tmux tmux("cd " + test::quoted(dir.path().string()) + " && " + SBL +
                  "; echo \"[exit $?]\"; exec sleep 1000",
              {"SBL_COM1=" + com1.slave_path(), "SBL_COM2=", "LC_ALL=C.UTF-8"});
    const struct {
        const char* typed;
        const char* failure;
        const char* cause;
    } cases[] = {
        {"2 Enter 9600 Enter", "Unable to open port 2 at 9600 bps.",
         "COM2 has no device (SBL_COM2 is empty)"},
        {"1 Enter 12345 Enter", "Unable to open port 1 at 12345 bps.",
         "12345 bps is not a speed this port can be set to"},
        {"3 Enter 9600 Enter", "Unable to open port 3 at 9600 bps.",
         "sbl knows COM1 and COM2 (SBL_COM1 and SBL_COM2 name them)"},
    };
    int cause_row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_TRUE(tmux.wait_until([](const std::string& s) {
            return test::line_of(s, 5) == "Serial port:";
        })) << tmux.capture();
        tmux.keys(c.typed);
        ASSERT_TRUE(tmux.wait_for(c.cause)) << tmux.capture();
        const std::string screen = tmux.capture();
        for (int row = 1; row <= 25; ++row) {
            if (test::line_of(screen, row) == c.cause) cause_row = row;
        }
        ASSERT_NE(cause_row, 0) << screen;
        EXPECT_EQ(test::line_of(screen, cause_row - 1), c.failure) << screen;
    }
    ASSERT_TRUE(tmux.wait_until([](const std::string& s) {
        return test::line_of(s, 5) == "Serial port:";
    })) << tmux.capture();
    tmux.keys("1 Enter 115200 Enter");
    ASSERT_TRUE(tmux.wait_until([](const std::string& s) {
        return test::line_of(s, 9) == "READY.";
    })) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_EQ(test::line_of(screen, cause_row), "") << screen;
    EXPECT_FALSE(test::apple::list(com1).empty());
    tmux.keys("q");
    EXPECT_EQ(wait_for_exit(tmux), 0);
}

// The help says what the prompts take, and every line fits 80 columns, however long a
// device's path.
TEST(Terminal, TheHelpSaysWhatThePromptsTakeInEightyColumns) {
    const std::string help = test::shell_output(
        "SBL_COM1=/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0 SBL_COM2= " + SBL +
        " --help");
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
    for (const char* says : {"0 quits", "status 255", "never at a prompt", "readme.txt",
                             "at most 14 characters", "LONGNA~1.DSK"}) {
        EXPECT_NE(help.find(says), std::string::npos) << says << " in:\n" << help;
    }
    // It names the Linux guide where it is, here the build tree's, and the guide tells
    // the Linux facts that readme.txt, the DOS guide, does not.
    const std::string guide = std::string(SBL_BUILD_DIR) + "/linux-guide.txt";
    EXPECT_NE(help.find("\n  " + guide + "\n"), std::string::npos) << help;
    const test::Bytes text = test::read_file(guide);
    const std::string said(text.begin(), text.end());
    for (const char* fact :
         {"SBL_COM1", "/dev/ttyUSB0", "dialout", "usermod", "latency_timer", "loopback"}) {
        EXPECT_NE(said.find(fact), std::string::npos) << fact;
    }
}

// With COM1 missing, COM2 cannot open however ready its device: the help's list says
// so in the words the open then uses.
TEST(Terminal, TheHelpsPortListAndTheOpenAgreeWhenCom1IsMissing) {
    test::TempDir dir;
    test::Pty com2;
    const std::string env =
        "SBL_COM1=" + (dir.path() / "ttyUSB0").string() + " SBL_COM2=" + com2.slave_path() + " ";
    const std::string help = test::shell_output(env + SBL + " --help");
    const std::string why = "COM2 works only when COM1 works too";
    EXPECT_NE(help.find("  COM1  " + (dir.path() / "ttyUSB0").string()), std::string::npos) << help;
    EXPECT_NE(help.find("ready, but " + why), std::string::npos) << help;

    Tmux tmux(env + SBL + " 2 9600; echo \"[exit $?]\"; exec sleep 1000", {"LC_ALL=C.UTF-8"});
    EXPECT_TRUE(tmux.wait_for("Unable to open port 2 at 9600 bps.")) << tmux.capture();
    EXPECT_TRUE(tmux.wait_for(why)) << tmux.capture();
    tmux.keys("0 Enter");
    EXPECT_EQ(wait_for_exit(tmux), 255);
}

// In an 80x24 terminal the whole help stays in sight, with the command line above it
// and the shell's prompt below.
TEST(Terminal, TheHelpFitsEightyByTwentyFourWithItsCommandLine) {
    test::Pty com1;
    // The last line stands for the shell's prompt, which ends no line.
    Tmux tmux(
        "printf '$ sbl --help\\n'; " + SBL + " --help; printf '[exit %d]' $?; exec sleep 1000",
        {"SBL_COM1=" + com1.slave_path(), "SBL_COM2=", "LC_ALL=C.UTF-8"}, 80, 24);
    ASSERT_TRUE(tmux.wait_for("[exit 0]")) << tmux.capture();
    const std::string screen = tmux.capture();
    EXPECT_EQ(test::line_of(screen, 1), "$ sbl --help") << screen;
    EXPECT_EQ(test::line_of(screen, 3), "Sorbel " SBL_VERSION_TEXT " -- " SBL_RELEASE_DATE)
        << screen;
    EXPECT_NE(screen.find("COM2  (none)"), std::string::npos) << screen;
}

// make demo looks at the terminal's size before anything else: too small, it says what
// it needs and starts nothing; at 80x24 the session runs, and Q at READY. ends it.
TEST(Terminal, TheDemoChecksTheSizeFirstAndRunsInEightyByTwentyFour) {
    test::TempDir scratch;
    const std::vector<std::string> env{"TMPDIR=" + scratch.path().string(), "LC_ALL=C.UTF-8"};
    const std::string demo =
        std::string(SBL_SOURCE_DIR) + "/scripts/demo; echo \"[exit $?]\"; exec sleep 1000";
    for (const auto& [columns, rows] : {std::pair{80, 23}, std::pair{79, 30}}) {
        Tmux small(demo, env, columns, rows);
        ASSERT_TRUE(small.wait_for("[exit 1]")) << small.capture();
        const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
        EXPECT_NE(small.capture().find("needs a terminal of 80x24 or larger; this one is " + size),
                  std::string::npos)
            << small.capture();
    }
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path())) << "the demo made its folder";

    Tmux tmux(demo, env, 80, 24);
    ASSERT_TRUE(tmux.wait_for("press any key to start now")) << tmux.capture();
    tmux.keys("x");
    ASSERT_TRUE(tmux.wait_until([](const std::string& c) {
        return test::line_of(c, 9) == "READY.";
    })) << tmux.capture();
    tmux.keys("q");
    ASSERT_TRUE(tmux.wait_for("[exit 0]")) << tmux.capture();
    EXPECT_NE(tmux.capture().find("*** The demo is over."), std::string::npos) << tmux.capture();
}

// The README's way to try it without hardware: the client serves the console edition
// on a pty pair of its own, in the user's terminal, and Q ends it.
TEST(Terminal, TheSessionToTryWithoutHardwareRuns) {
    test::TempDir dir;
    const test::Bytes image = test::random_image(8);
    test::write_file(dir.path() / "GAME.DSK", image);
    Tmux tmux("cd " + test::quoted(dir.path().string()) + " && " + SBL_BUILD_DIR +
                  "/a2client --serve " + test::quoted(SBL + " 1 115200") +
                  " --terminal inherit --keep-server dir get GAME.DSK copy.dsk put copy.dsk "
                  "NEW.DSK; echo \"[exit $?]\"; exec sleep 1000",
              {"LC_ALL=C.UTF-8"});
    ASSERT_TRUE(tmux.wait_for("File NEW.DSK received successfully")) << tmux.capture();
    tmux.keys("q");
    EXPECT_EQ(wait_for_exit(tmux), 0) << tmux.capture();
    EXPECT_TRUE(test::read_file(dir.path() / "NEW.DSK") == image);
    EXPECT_TRUE(test::read_file(dir.path() / "copy.dsk") == image);
}

}  // namespace
