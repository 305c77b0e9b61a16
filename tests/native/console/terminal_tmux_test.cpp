// The terminal console in tmux, as a user sees it: this test program runs itself in
// a detached tmux session as a small console program (chosen by an environment
// variable), and the test reads the pane.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/pc/machine.h"
#include "platform/pc_contract.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* MODE_VARIABLE = "SBL_CONSOLE_TMUX_CHILD";

// The program in the pane: a title, a part row with marks, "Goodbye!" on row 20.
// "exit" ends at once (the terminal is given back by the exit hook); "wait" first
// waits for Q; "break" waits for a key with break handling on, so Ctrl-C ends it from
// inside the wait (end_program).
void child_program(const std::string& mode) {
    if (mode == "break") pc::install_break_handling();
    pc::clrscr();
    pc::textattr(7);
    pc::gotoxy(28, 2);
    pc::cputs("Sorbel 1.23");
    pc::gotoxy(4, 12);
    pc::cputs("Part 1: ");
    for (int i = 0; i < 56; ++i) pc::putch(0xFA);
    pc::gotoxy(12, 12);
    for (int i = 0; i < 3; ++i) pc::putch(0xFE);
    if (mode == "wait" || mode == "break") {
        while (pc::getch() != 'q') {
        }
    }
    pc::gotoxy(1, 20);
    pc::cputs("Goodbye!\n");
    std::exit(0);
}

const bool is_child = [] {
    const char* mode = std::getenv(MODE_VARIABLE);
    if (mode != nullptr) child_program(mode);
    return false;
}();

std::string part_row() {
    std::string row = "   Part 1: \u25A0\u25A0\u25A0";
    for (int i = 0; i < 53; ++i) row += "\u00B7";
    return row;
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
    return out;
}

// A tmux server of our own, with one session running this program in the given mode
// (and TERM, when term is given). After it the shell shows "EXITED", its status and
// whether the terminal is back in its line mode ("icanon") or left raw ("-icanon").
class Tmux {
  public:
    Tmux(const std::string& mode, int width, int height, const std::string& term = "") {
        // Names of its own: a server killed just before may not have left its socket yet.
        static int made = 0;
        const std::string name =
            "/tmp/sbl-console-" + std::to_string(getpid()) + "-" + std::to_string(++made);
        socket_ = name + ".sock";
        script_ = name + ".sh";
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        self[n > 0 ? n : 0] = '\0';
        if (FILE* f = std::fopen(script_.c_str(), "w")) {
            std::fprintf(
                f,
                "env %s=%s LANG=C.UTF-8 LC_ALL=C.UTF-8 %s%s '%s'\n"
                "status=$?\n"
                "echo EXITED $status $(stty -a | tr ' ;' '\\n\\n' | grep -x -- '-*icanon')\n"
                "sleep 60\n",
                MODE_VARIABLE, mode.c_str(), term.empty() ? "" : "TERM=", term.c_str(), self);
            std::fclose(f);
        }
        tmux("new-session -d -s t -x " + std::to_string(width) + " -y " + std::to_string(height) +
             " 'sh " + script_ + "'");
    }
    ~Tmux() {
        tmux("kill-server");
        std::remove(script_.c_str());
    }

    std::string tmux(const std::string& args) const {
        return run("LC_ALL=C.UTF-8 tmux -u -f /dev/null -S '" + socket_ + "' " + args + " 2>&1");
    }
    std::vector<std::string> pane() const {
        std::vector<std::string> rows;
        std::string text = tmux("capture-pane -p -t t");
        std::size_t start = 0;
        for (std::size_t end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            std::string row = text.substr(start, end - start);
            row.erase(row.find_last_not_of(' ') + 1);
            rows.push_back(row);
        }
        return rows;
    }
    // Waits up to 10 s for the pane to satisfy test; the pane as it was last seen.
    std::vector<std::string> wait_for(
        const std::function<bool(const std::vector<std::string>&)>& test) {
        std::vector<std::string> rows;
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
            rows = pane();
            if (test(rows)) break;
        }
        return rows;
    }

  private:
    std::string socket_;
    std::string script_;
};

std::string joined(const std::vector<std::string>& rows) {
    std::string out;
    for (const auto& r : rows) out += r + "\n";
    return out;
}

bool row_is(const std::vector<std::string>& rows, int row, const std::string& text) {
    return static_cast<int>(rows.size()) >= row && rows[row - 1] == text;
}

class TerminalInTmux : public ::testing::Test {
  protected:
    void SetUp() override {
        if (run("command -v tmux").empty()) GTEST_SKIP() << "tmux is not installed";
    }
};

TEST_F(TerminalInTmux, TheLastScreenStaysAfterTheProgramEnds) {
    Tmux tmux("exit", 80, 25);
    const auto rows = tmux.wait_for([](const auto& r) { return row_is(r, 21, "EXITED 0 icanon"); });
    EXPECT_TRUE(row_is(rows, 2, std::string(27, ' ') + "Sorbel 1.23")) << joined(rows);
    EXPECT_TRUE(row_is(rows, 12, part_row())) << joined(rows);
    EXPECT_TRUE(row_is(rows, 20, "Goodbye!")) << joined(rows);
    // The shell's next output lands on the row below the last one in use.
    EXPECT_TRUE(row_is(rows, 21, "EXITED 0 icanon")) << joined(rows);
}

TEST_F(TerminalInTmux, ASmallTerminalShowsANoticeUntilItGrows) {
    Tmux tmux("wait", 60, 20);
    const std::string notice = "Sorbel needs an 80x24 terminal; this one is 60x20.";
    auto rows = tmux.wait_for([&](const auto& r) { return row_is(r, 1, notice); });
    ASSERT_TRUE(row_is(rows, 1, notice)) << joined(rows);
    EXPECT_TRUE(row_is(rows, 2, "It goes on by itself once the window is that big."))
        << joined(rows);
    for (int r = 3; r <= static_cast<int>(rows.size()); ++r) EXPECT_EQ(rows[r - 1], "") << r;

    // One row short of the program's 24 is still too small.
    tmux.tmux("resize-window -t t -x 80 -y 23");
    rows = tmux.wait_for([&](const auto& r) {
        return row_is(r, 1, "Sorbel needs an 80x24 terminal; this one is 80x23.");
    });
    EXPECT_TRUE(row_is(rows, 1, "Sorbel needs an 80x24 terminal; this one is 80x23."))
        << joined(rows);

    tmux.tmux("resize-window -t t -x 80 -y 24");
    rows = tmux.wait_for([](const auto& r) { return row_is(r, 12, part_row()); });
    EXPECT_TRUE(row_is(rows, 12, part_row())) << joined(rows);
    EXPECT_TRUE(row_is(rows, 2, std::string(27, ' ') + "Sorbel 1.23")) << joined(rows);
    EXPECT_TRUE(row_is(rows, 1, "")) << "the notice is gone";

    tmux.tmux("send-keys -t t q");
    rows = tmux.wait_for([](const auto& r) { return row_is(r, 21, "EXITED 0 icanon"); });
    EXPECT_TRUE(row_is(rows, 20, "Goodbye!")) << joined(rows);
    EXPECT_TRUE(row_is(rows, 21, "EXITED 0 icanon")) << joined(rows);
}

// Ctrl-C while the program waits for a key ends it from inside the wait with the
// break's status, the terminal back in line mode and the last screen left standing.
TEST_F(TerminalInTmux, ABreakInsideAWaitGivesTheTerminalBack) {
    Tmux tmux("break", 80, 25);
    auto rows = tmux.wait_for([](const auto& r) { return row_is(r, 12, part_row()); });
    ASSERT_TRUE(row_is(rows, 12, part_row())) << joined(rows);
    tmux.tmux("send-keys -t t C-c");
    rows = tmux.wait_for([](const auto& r) { return row_is(r, 13, "EXITED 130 icanon"); });
    EXPECT_TRUE(row_is(rows, 13, "EXITED 130 icanon")) << joined(rows);
    EXPECT_TRUE(row_is(rows, 2, std::string(27, ' ') + "Sorbel 1.23")) << joined(rows);
}

// A terminal that cannot place the cursor would get the whole screen on one row:
// refused before anything is drawn, as a missing TERM is.
TEST_F(TerminalInTmux, TerminalsWithoutCursorAddressingAreRefused) {
    for (const std::string term : {"dumb", "no-such-terminal"}) {
        Tmux tmux("exit", 80, 25, term);
        const auto rows = tmux.wait_for([](const auto& r) {
            for (const auto& row : r) {
                if (row.rfind("EXITED", 0) == 0) return true;
            }
            return false;
        });
        const std::string pane = joined(rows);
        EXPECT_NE(pane.find("EXITED 1 icanon"), std::string::npos) << term << "\n" << pane;
        EXPECT_EQ(pane.find("Sorbel 1.23"), std::string::npos) << term << "\n" << pane;
        const std::string says = term == "dumb" ? "sbl: this terminal cannot place the cursor"
                                                : "sbl: cannot use this terminal";
        EXPECT_NE(pane.find(says), std::string::npos) << term << "\n" << pane;
    }
}

}  // namespace
