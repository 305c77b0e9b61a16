// Command line, prompts, the screen and the keys of the command loop.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <atomic>

#include "sbl_version.h"
#include "tests/native/dos/session.h"
#include "tests/support/case_name.h"

namespace {

using test::DosSession;

// Runs the whole program with a command line, typed input and triggers that press keys once the
// screen shows a given text, then checks the exit status and the rows left on the screen. Input is
// queued and triggers are set before session.run, because run returns only when the program has
// ended. The two row texts here must match the program's to the last space, as they are compared
// whole. A session serves one run.
const char TITLE_ROW[] = "                           Sorbel " SBL_VERSION_TEXT;
const char HELP_ROW[] = "C to change port/speed, ^L to refresh screen, Q to quit program.";

TEST(CommandLine, ArgumentsThatAreNotNumbersShowTheHelp) {
    // One argument that is not a number is enough, whether it stands first or last, and a minus
    // sign makes it one: "-9600" is not read as a speed.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"x"}, {"-9600"}, {"1", "x"}, {"/?"}, {"x", "1"}}) {
        DosSession session;
        EXPECT_EQ(session.run(args), 0);
        const std::string out = session.console().stdout_text();
        EXPECT_NE(out.find("Syntax: SBL [comport] [comspeed]"), std::string::npos);
        EXPECT_NE(out.find("COM1"), std::string::npos) << "the help lists the ports";
        EXPECT_EQ(session.row(2), "") << "the screen is not touched";
    }
}

// Each case ends at a prompt with no more input, which gives up with 255, or with Q.
struct StartCase {
    std::vector<std::string> args;
    std::string input;
    int status;
    // This and speed_row are the beginnings of rows 5 and 6, not whole rows; an empty one matches
    // whatever is there.
    std::string port_row;
    std::string speed_row;
    std::string unable;  // the "Unable to open" text expected somewhere, or ""
};

// GoogleTest finds this by its name and argument type and uses it to show a failing case;
// PrintToString makes the newlines in the input visible.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << "sbl";
    for (const std::string& a : c.args) *os << " " << a;
    *os << " (input " << ::testing::PrintToString(c.input) << ")";
}

class StartUp : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartUp, OpensOrAsks) {
    const StartCase& c = GetParam();
    DosSession session;
    session.console().push_input(c.input);
    bool ready = false;
    // The assignment is also the answer: ready notes whether READY. shows, and the same value
    // decides if q is pressed. A run that ends at a prompt without opening a port leaves it false.
    session.console().add_trigger(
        [&](const pc::Screen& s) { return ready = s.row_utf8(9) == "READY."; }, "q");
    EXPECT_EQ(session.run(c.args), c.status);
    EXPECT_EQ(session.row(2), TITLE_ROW);
    EXPECT_EQ(session.row(5).rfind(c.port_row, 0), 0u) << session.row(5);
    EXPECT_EQ(session.row(6).rfind(c.speed_row, 0), 0u) << session.row(6);
    EXPECT_EQ(ready, c.status == 0);
    if (!c.unable.empty()) {
        bool found = false;
        for (int r = 1; r <= 25; ++r)
            found = found || session.row(r).find(c.unable) != std::string::npos;
        EXPECT_TRUE(found) << c.unable;
    }
}

// Ports and speeds are told apart by value, not by place, so 1 19200 and 19200 1 start alike. In
// "Speed:  38400" the second space is the one typed before the number. "96x" counts as 96, and
// with a port of 0 the port is asked for.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartUp,
    ::testing::Values(
        StartCase{{"1", "19200"}, "", 0, "Serial port: 1", "Speed: 19200", ""},
        StartCase{{"19200", "1"}, "", 0, "Serial port: 1", "Speed: 19200", ""},
        StartCase{{"115200", "1"}, "", 0, "Serial port: 1", "Speed: 115200", ""},
        // The later port wins; the speed is asked for.
        StartCase{{"2", "1"}, "9600\n", 0, "Serial port: 1", "Speed: 9600", ""},
        // "02" is a speed of 2: asked for the port, refused, asked again, gave up.
        StartCase{{"02"}, "1\n", 255, "Serial port:", "Speed:", "Unable to open port 1 at 2 bps."},
        StartCase{
            {"96x", "1"}, "", 255, "Serial port:", "Speed:", "Unable to open port 1 at 96 bps."},
        StartCase{{"0", "9600"}, "1\n", 0, "Serial port: 1", "Speed: 9600", ""},
        StartCase{{}, " 1 \n 38400\n", 0, "Serial port:  1", "Speed:  38400", ""},
        StartCase{{}, "0\n", 255, "Serial port: 0", "", ""},
        StartCase{{}, "abc\n", 255, "Serial port: abc", "", ""},
        // Text at the speed prompt stays unread and ends the next port prompt.
        StartCase{{"1"}, "abc\n", 255, "Serial port:", "Speed:", "Unable to open port 1 at 0 bps."},
        // COM2 does not exist in these sessions.
        StartCase{
            {"2", "9600"}, "", 255, "Serial port:", "Speed:", "Unable to open port 2 at 9600 bps."},
        StartCase{
            {"1", "600"}, "", 255, "Serial port:", "Speed:", "Unable to open port 1 at 600 bps."}),
    [](const auto& info) {
        // Test names must be unique, and three cases have no arguments at all, so the input goes
        // into the name as well.
        std::string name = "sbl";
        for (const std::string& a : info.param.args) name += "_" + test::case_name(a);
        if (!info.param.input.empty()) name += "_input_" + test::case_name(info.param.input);
        return name;
    });

TEST(StartUp, TheSpeedReachesTheLine) {
    DosSession session;
    session.console().add_trigger(
        [&](const pc::Screen& s) {
            if (s.row_utf8(9) != "READY.") return false;
            termios t{};
            // Line settings belong to the device, not to one descriptor, so a second open sees
            // what the program set. O_NOCTTY keeps the pty from becoming the test's controlling
            // terminal.
            const int fd = ::open(session.com1().slave_path().c_str(), O_RDWR | O_NOCTTY);
            tcgetattr(fd, &t);
            ::close(fd);
            EXPECT_EQ(cfgetospeed(&t), B38400);
            return true;
        },
        "q");
    EXPECT_EQ(session.run({"1", "38400"}), 0);
}

TEST(Screen, RestartDrawsEveryFixedRow) {
    DosSession session;
    session.console().add_trigger([](const pc::Screen& s) { return s.row_utf8(9) == "READY."; },
                                  "q");
    EXPECT_EQ(session.run({"1", "115200"}), 0);
    for (int n = 1; n <= 5; ++n) {
        std::string expected = "   Part " + std::to_string(n) + ": ";
        for (int i = 0; i < 56; ++i) expected += "\u00B7";
        EXPECT_EQ(session.row(11 + n), expected);
    }
    // Q: status row and row 24 blanked, "Goodbye!" on row 20, cursor below it.
    EXPECT_EQ(session.row(9), "");
    EXPECT_EQ(session.row(24), "");
    EXPECT_EQ(session.row(20), "Goodbye!");
    // "Goodbye!" fills columns 1 to 8, so column 9 is where it ended; only the row has moved on.
    EXPECT_EQ(session.console().screen().column(), 9);
    EXPECT_EQ(session.console().screen().row(), 21);
}

TEST(Keys, CtrlLRedrawsWithTheKeptSettingsAndDropsUnreadBytes) {
    DosSession session;
    int readies = 0;
    // The && leaves the count alone until READY. shows, so the first look that finds it presses
    // ^L; q has to wait for a count of 2.
    session.console().add_trigger(
        [&](const pc::Screen& s) { return s.row_utf8(9) == "READY." && ++readies == 1; }, "\x0c");
    session.console().add_trigger(
        [&](const pc::Screen& s) { return s.row_utf8(9) == "READY." && readies >= 2; }, "q");
    EXPECT_EQ(session.run({"1", "9600"}), 0);
    EXPECT_EQ(session.row(5), "Serial port: 1");
    EXPECT_EQ(session.row(6), "Speed: 9600");
    EXPECT_EQ(session.row(2), TITLE_ROW);
}

TEST(Keys, CAsksForBothAgainAndZeroGivesUp) {
    DosSession session;
    session.console().push_input("0\n");
    session.console().add_trigger([](const pc::Screen& s) { return s.row_utf8(9) == "READY."; },
                                  "c");
    EXPECT_EQ(session.run({"1", "9600"}), 255);
    EXPECT_EQ(session.row(5), "Serial port: 0");
    // The link is closed while the prompts ask: READY. goes until a port is open.
    EXPECT_EQ(session.row(9), "");
    // The help row is still there because this run ends at a prompt; Q would have blanked it.
    EXPECT_EQ(session.row(24), HELP_ROW);
}

TEST(Keys, CReopensWithNewSettings) {
    DosSession session;
    session.console().push_input("1\n57600\n");
    int readies = 0;
    session.console().add_trigger(
        [&](const pc::Screen& s) { return s.row_utf8(9) == "READY." && ++readies == 1; }, "C");
    // READY. alone would also match the screen from before the C, so the new speed is asked for
    // too.
    session.console().add_trigger(
        [&](const pc::Screen& s) {
            return s.row_utf8(6) == "Speed: 57600" && s.row_utf8(9) == "READY.";
        },
        "Q");
    EXPECT_EQ(session.run({"1", "9600"}), 0);
}

TEST(Commands, UnknownBytesAreReportedAndHighBitsMasked) {
    DosSession session;
    const std::vector<std::string>& seen = session.watch_row(20);
    // Each byte goes once the program has answered the one before.
    std::atomic<int> answered = 0;
    // This runs on the program's thread while the Apple II thread polls answered, which is why
    // that is atomic; max keeps it from falling back from 2 to 1.
    session.console().add_trigger(
        [&](const pc::Screen& s) {
            const std::string row = s.row_utf8(20);
            if (row == "ERROR: unknown command received: 07")
                answered = std::max(answered.load(), 1);
            if (row == "ERROR: unknown command received: 7F") answered = 2;
            return false;
        },
        "");
    EXPECT_EQ(session.run(
                  {"1", "115200"},
                  [&](test::Pty& pty) {
                      pty.write_byte(0x07);
                      while (answered < 1) usleep(1000);
                      pty.write_byte(0xFF);
                      while (answered < 2) usleep(1000);
                      // 0xC4 is a listing, like "D".
                      pty.write_byte(0xC4);
                      test::Bytes stream;
                      // The stream ends with two zero bytes, but a pair met before
                      // LISTING_TITLE_LEN bytes have come does not count. The test for fewer than
                      // 2 bytes comes first, or size() - 2 would wrap round.
                      do {
                          stream.push_back(pty.read_byte());
                      } while (stream.size() < 2 || stream[stream.size() - 2] != 0 ||
                               stream.back() != 0 || stream.size() < protocol::LISTING_TITLE_LEN);
                      EXPECT_EQ(std::string(stream.begin(), stream.begin() + 13), "DIRECTORY OF ");
                  }),
              0);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0], "ERROR: unknown command received: 07");
    EXPECT_EQ(seen[1], "ERROR: unknown command received: 7F");
}

}  // namespace
