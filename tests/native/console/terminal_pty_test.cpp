// The terminal console on a real pseudo-terminal: the test types on the master side,
// the console reads the slave as its terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/console/terminal_console.h"
#include "platform/pc/machine.h"

namespace {

// The terminal under test speaks UTF-8 whatever locale the test run inherits.
const bool utf8_locale = setenv("LC_ALL", "C.UTF-8", 1) == 0;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A pty of 80x25 in the modes a shell leaves it in, with everything the console
// writes collected from the master.
class Terminal {
  public:
    Terminal() {
        // O_NOCTTY, here and on the slave, keeps the pty from becoming the controlling terminal of
        // the test process, so hanging it up or typing Ctrl-C sends this process no signal from
        // the terminal driver.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        // The slave can be opened only after the master is granted and unlocked, so the order of
        // these calls matters.
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) std::abort();
        slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
        winsize size{};
        size.ws_row = 25;
        size.ws_col = 80;
        // The size belongs to the pty, not to one descriptor: set on the master, it is what a
        // query on the slave returns.
        ioctl(master_, TIOCSWINSZ, &size);
        setenv("TERM", "xterm-256color", 1);
        // Terminal libraries commonly let LINES and COLUMNS override the size the terminal
        // reports, so inherited values could hide the 80x25 set above. These changes are
        // process-wide and outlive the object.
        unsetenv("LINES");
        unsetenv("COLUMNS");
    }
    ~Terminal() {
        // The reader uses master_ without a lock, so it has to be joined before the descriptors
        // are closed.
        stop_reading();
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    int slave() const { return slave_; }
    int master() const { return master_; }

    // Collects in the background, so the console's writes do not block on a full pty buffer. It
    // works once per object: stop_ is not cleared again, and a reader started after stop_reading
    // would end at once.
    void start_reading() {
        reader_ = std::thread([this] {
            while (!stop_) {
                pollfd p{master_, POLLIN, 0};
                // The 20 ms limit bounds how long stop_reading waits for the thread, since stop_
                // is looked at only between polls.
                if (poll(&p, 1, 20) <= 0) continue;
                char buffer[4096];
                const ssize_t n = ::read(master_, buffer, sizeof buffer);
                if (n <= 0) continue;
                std::lock_guard lock(mutex_);
                output_.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }
    // May be called repeatedly, as when hang_up is followed by the destructor: after the join the
    // thread is no longer joinable.
    void stop_reading() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    // ASSERT_EQ returns from type alone, so the calling test goes on after a failed or short
    // write, with the failure recorded.
    void type(const std::string& bytes) {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The other end goes away, as when a terminal window is closed.
    void hang_up() {
        stop_reading();
        ::close(master_);
        // The -1 keeps the destructor from closing the same number again, which by then could
        // belong to another descriptor.
        master_ = -1;
    }
    // Asks through the slave, so it sees changes made by whoever holds the pty, a forked child
    // included. If tcgetattr fails the result is all zeros, which reads as raw.
    termios modes() const {
        termios t{};
        tcgetattr(slave_, &t);
        return t;
    }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::thread reader_;
    std::atomic<bool> stop_ = false;
    std::mutex mutex_;
    std::string output_;
};

// Keys as the program reads them, until count have come or the time is up.
std::vector<int> read_keys(pc::TerminalConsole& console, std::size_t count,
                           Clock::duration limit = 2s) {
    std::vector<int> keys;
    const auto deadline = Clock::now() + limit;
    // Asks key_waiting before each read_key, so the limit holds even if no key comes; the result
    // is then shorter than count. An extended key takes two entries: Up counts as 0 and 0x48.
    while (keys.size() < count && Clock::now() < deadline) {
        if (console.key_waiting()) {
            keys.push_back(console.read_key());
        } else {
            std::this_thread::sleep_for(1ms);
        }
    }
    return keys;
}

struct KeyCase {
    const char* name;
    std::string typed;
    // An extended key is written as 0 followed by its scan code.
    std::vector<int> keys;
};

class TerminalKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TerminalKeys, ComeAsThePcGivesThem) {
    const KeyCase& c = GetParam();
    Terminal terminal;
    terminal.start_reading();
    pc::TerminalConsole console(terminal.slave(), terminal.slave());
    // This call has the console take the terminal out of line mode. Bytes typed before that would
    // go through the line discipline, which could turn \r into \n or use up 0x7F as its erase
    // character.
    EXPECT_FALSE(console.key_waiting());
    terminal.type(c.typed);
    EXPECT_EQ(read_keys(console, c.keys.size()), c.keys);
    // The first read stops at the expected count, so surplus keys, such as the tail of a
    // half-decoded sequence, show only here.
    EXPECT_EQ(read_keys(console, 1, 100ms), std::vector<int>{}) << "nothing more";
}

// Both the normal and the application form of Up must give the same pair. In the last case the two
// UTF-8 bytes C3 A9 become the single code page 437 byte 0x82.
INSTANTIATE_TEST_SUITE_P(
    Keys, TerminalKeys,
    ::testing::Values(KeyCase{"Letter", "q", {'q'}}, KeyCase{"Enter", "\r", {13}},
                      KeyCase{"CtrlL", "\x0c", {12}}, KeyCase{"Delete127IsBackspace", "\x7f", {8}},
                      KeyCase{"CtrlH", "\x08", {8}}, KeyCase{"UpInNormalMode", "\x1b[A", {0, 0x48}},
                      KeyCase{"UpInApplicationMode", "\x1bOA", {0, 0x48}},
                      KeyCase{"LeftRightDown", "\x1b[D\x1b[C\x1b[B", {0, 0x4B, 0, 0x4D, 0, 0x50}},
                      KeyCase{"HomeEnd", "\x1b[H\x1b[F", {0, 0x47, 0, 0x4F}},
                      KeyCase{"PageUpPageDown", "\x1b[5~\x1b[6~", {0, 0x49, 0, 0x51}},
                      KeyCase{"InsertDelete", "\x1b[2~\x1b[3~", {0, 0x52, 0, 0x53}},
                      KeyCase{"F1AndF10", "\x1bOP\x1b[21~", {0, 0x3B, 0, 0x44}},
                      KeyCase{"ArrowBetweenLetters", "a\x1b[Ab", {'a', 0, 0x48, 'b'}},
                      KeyCase{"CodePage437Letter", "\xc3\xa9", {0x82}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalEscape, AloneArrivesAsEscapeWithoutALongWait) {
    Terminal terminal;
    terminal.start_reading();
    pc::TerminalConsole console(terminal.slave(), terminal.slave());
    EXPECT_FALSE(console.key_waiting());
    const auto typed = Clock::now();
    terminal.type("\x1b");
    EXPECT_EQ(read_keys(console, 1), std::vector<int>{27});
    // Told apart within tens of milliseconds; a terminal library's default is a second.
    EXPECT_LT(Clock::now() - typed, 500ms);
    // The first escape is followed at once by another, so it must come out as 27 while the second
    // still starts the arrow sequence: 27, 0, 0x48.
    terminal.type("\x1b\x1b[A");
    EXPECT_EQ(read_keys(console, 3), (std::vector<int>{27, 0, 0x48}));
}

// Written by a signal handler, hence the volatile sig_atomic_t.
volatile sig_atomic_t interrupts = 0;

TEST(TerminalBreak, CtrlCIsABreakNotAKey) {
    struct sigaction note {};
    struct sigaction before {};
    note.sa_handler = [](int) { interrupts = interrupts + 1; };
    sigemptyset(&note.sa_mask);
    sigaction(SIGINT, &note, &before);
    {
        // The scope ends the console and the terminal before the earlier SIGINT action is put
        // back.
        Terminal terminal;
        terminal.start_reading();
        pc::TerminalConsole console(terminal.slave(), terminal.slave());
        EXPECT_FALSE(console.key_waiting());
        // The x marks the end: once it has been read, the Ctrl-C before it has been dealt with.
        // Delivered as a key, it would have come first, as 3.
        terminal.type("\x03x");
        EXPECT_EQ(read_keys(console, 1), std::vector<int>{'x'});
        EXPECT_EQ(interrupts, 1);
    }
    sigaction(SIGINT, &before, nullptr);
}

struct LineCase {
    const char* name;
    std::string typed;
    // What read_input_line must return; when false, the line's content is not compared.
    bool ok;
    std::string line;
    std::string row;  // row 5 afterwards, the prompt "Port: " included
};

class TerminalLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(TerminalLine, EditsAndEchoes) {
    const LineCase& c = GetParam();
    Terminal terminal;
    terminal.start_reading();
    pc::TerminalConsole console(terminal.slave(), terminal.slave());
    // Column first, then row, both counted from 1.
    console.screen().move_to(1, 5);
    for (char ch : std::string("Port: ")) console.screen().write(static_cast<std::uint8_t>(ch));
    EXPECT_FALSE(console.key_waiting());  // the terminal is taken over before typing
    terminal.type(c.typed);
    // A starting value no case expects, so the empty-line case passes only if the line is really
    // emptied.
    std::string line = "unchanged?";
    EXPECT_EQ(console.read_input_line(line), c.ok);
    if (c.ok) {
        EXPECT_EQ(line, c.line);
    }
    // The row comes back without trailing blanks: with nothing typed, "Port: " reads as "Port:".
    EXPECT_EQ(console.screen().row_utf8(5), c.row);
    if (c.ok) {
        // Enter moves from row 5 to the start of row 6; this is not checked where input ended.
        EXPECT_EQ(console.screen().column(), 1);
        EXPECT_EQ(console.screen().row(), 6);
    }
}

// Some typed strings are split because a hex escape takes every hex digit after it: "\x7f3" would
// be one escape. In BackspaceErases, 1 and 2 are typed, 2 is erased and 3 follows, giving "13".
INSTANTIATE_TEST_SUITE_P(
    Lines, TerminalLine,
    ::testing::Values(LineCase{"Plain", "9600\r", true, "9600", "Port: 9600"},
                      LineCase{"BackspaceErases",
                               "12\x7f"
                               "3\r",
                               true, "13", "Port: 13"},
                      LineCase{"BackspacePastTheStartIsIgnored",
                               "\x7f\x7f"
                               "1\r",
                               true, "1", "Port: 1"},
                      LineCase{"CursorKeysAreIgnored", "1\x1b[D2\r", true, "12", "Port: 12"},
                      LineCase{"EmptyLine", "\r", true, "", "Port:"},
                      LineCase{"CtrlDOnAnEmptyLineEndsInput", "\x04", false, "", "Port:"},
                      LineCase{"CtrlDAfterTextIsIgnored", "ab\x04\r", true, "ab", "Port: ab"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalGone, EndsInput) {
    Terminal terminal;
    terminal.start_reading();
    pc::TerminalConsole console(terminal.slave(), terminal.slave());
    EXPECT_FALSE(console.key_waiting());
    // With the master closed, a read from the slave no longer waits for typing, so read_input_line
    // has to report the end of input.
    terminal.hang_up();
    std::string line;
    EXPECT_FALSE(console.read_input_line(line));
    EXPECT_FALSE(console.key_waiting());
}

TEST(TerminalDrawing, NoAlternateScreenAndTheGlyphsGoOut) {
    Terminal terminal;
    terminal.start_reading();
    {
        pc::TerminalConsole console(terminal.slave(), terminal.slave());
        console.screen().move_to(12, 12);
        console.screen().write(0xFE);
        console.screen().write(0xFA);
        EXPECT_FALSE(pc::machine_turn(console, 0));  // a turn shows what was written
        const auto shown = Clock::now() + 2s;
        // Output reaches the test through the reader thread, so the test polls for it. 0xFE must
        // go out as U+25A0 and 0xFA as U+00B7.
        while (terminal.output().find("\u25A0\u00B7") == std::string::npos &&
               Clock::now() < shown) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_NE(terminal.output().find("\u25A0\u00B7"), std::string::npos)
            << "shown before the terminal is given back";
        console.restore();
        console.restore();  // twice is harmless
    }
    const auto deadline = Clock::now() + 2s;
    while (terminal.output().find("\u25A0\u00B7") == std::string::npos && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // One snapshot, so that the positions compared below all refer to the same string.
    const std::string out = terminal.output();
    EXPECT_NE(out.find("\u25A0\u00B7"), std::string::npos);
    // The alternate screen is left again before anything is drawn, and not entered after.
    const auto enter = out.rfind("\x1b[?1049h");
    const auto leave = out.rfind("\x1b[?1049l");
    // Never entering the alternate screen is fine too. If it was entered, the last leave must come
    // after the last enter and before the first glyph.
    if (enter != std::string::npos) {
        ASSERT_NE(leave, std::string::npos);
        EXPECT_LT(enter, leave);
        EXPECT_LT(leave, out.find("\u25A0\u00B7"));
    }
    EXPECT_EQ(out.find("\x1b[?1049l", out.find("\u25A0\u00B7")), std::string::npos);
}

TEST(TerminalModes, RestoreGivesTheModesBack) {
    Terminal terminal;
    terminal.start_reading();
    const termios before = terminal.modes();
    // If the pty did not start in line mode, the comparison after restore would prove little.
    ASSERT_TRUE(before.c_lflag & ICANON);
    pc::TerminalConsole console(terminal.slave(), terminal.slave());
    EXPECT_FALSE(console.key_waiting());
    EXPECT_FALSE(terminal.modes().c_lflag & (ICANON | ECHO)) << "raw while in use";
    console.restore();
    const termios after = terminal.modes();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// Waits until the terminal's modes satisfy test, or 5 s.
template <typename Test>
bool modes_become(Terminal& terminal, Test test) {
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        if (test(terminal.modes())) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST(TerminalStop, GivesTheTerminalBackWhileStoppedAndTakesItAgain) {
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer runs handlers late, from its own queue; under load a stop
    // sent to the child sometimes never reaches the handler at all (about 1 run in 100
    // beside a busy loop per core; never in the plain or address-sanitizer builds).
    // There are no threads here to check.
    GTEST_SKIP() << "job-control signals are not delivered faithfully under the thread sanitizer";
#endif
    Terminal terminal;
    // Forks before the reader thread starts: only the calling thread exists in a child, and a
    // mutex held by another thread would stay locked there.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setpgid(0, 0);  // a group of its own, so a stop really stops it
        pc::TerminalConsole console(terminal.slave(), terminal.slave());
        for (;;) {
            if (console.key_waiting() && console.read_key() == 'q') break;
            usleep(1000);
        }
        console.restore();
        // _exit keeps the child from running destructors and exit handlers that belong to the test
        // program.
        _exit(0);
    }
    terminal.start_reading();
    auto raw = [](const termios& t) { return !(t.c_lflag & ICANON); };
    auto cooked = [](const termios& t) { return (t.c_lflag & ICANON) != 0; };
    // Raw modes show that the child's console has taken the terminal; a stop sent sooner would
    // find nothing to give back.
    ASSERT_TRUE(modes_become(terminal, raw));
    kill(child, SIGTSTP);
    int status = 0;
    // WUNTRACED makes waitpid return for a stopped child as well. The child cannot touch the modes
    // while stopped, so the next check needs no polling.
    ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(cooked(terminal.modes())) << "the shell gets a usable terminal";
    kill(child, SIGCONT);
    EXPECT_TRUE(modes_become(terminal, raw));
    terminal.type("q");
    // Without WUNTRACED this waits for the child's end and reaps it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TerminalMissing, SaysSoAndExits) {
    // The threadsafe style runs the test program anew for the death test instead of going on in a
    // bare fork, which matters in a program that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Neither end of a pipe is a terminal. A failed pipe call exits with 2, so it cannot pass for
    // the expected 1. The message is a regular expression, hence the escaped parentheses.
    EXPECT_EXIT(
        {
            int pipe_fds[2];
            if (pipe(pipe_fds) != 0) _exit(2);
            pc::TerminalConsole console(pipe_fds[0], pipe_fds[1]);
            console.refresh();
        },
        ::testing::ExitedWithCode(1),
        "sbl: needs a terminal \\(stdin and stdout must be a terminal\\); to serve "
        "without one: sbl --headless PORT SPEED");
}

}  // namespace
