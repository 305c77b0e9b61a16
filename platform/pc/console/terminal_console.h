// The console on the user's terminal, through ncursesw.
//
// Nothing is done to the terminal until the screen is first shown or a key is first
// read; then the terminal is taken over: raw keys, no echo, the 80x25 screen model
// drawn at the top left in UTF-8 (code page 437 glyphs), on the normal screen rather
// than the alternate one, so the last screen stays when the program ends. Keys come
// as the PC gives them: ESC alone as 27, cursor and function keys as 0 and a scan
// code. Ctrl-C is a break (SIGINT), as on a PC, not a key.
//
// The terminal is given back by restore(), at exit, on std::terminate and while the
// program is stopped (SIGTSTP); a resize redraws. The programs draw on rows 1 to 24
// only, so an 80x24 terminal (the usual default) is enough: row 25 is shown only where
// there is room. A smaller one shows a notice of what it needs until it is big enough.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include "platform/pc/console/console.h"

// ncurses' SCREEN, without its header here.
struct screen;

namespace pc {

class TerminalConsole : public Console {
  public:
    // The terminal on these descriptors (standard input and output by default). Both
    // must be a terminal that can place the cursor: otherwise the first use says so on
    // stderr and ends the program with status 1.
    explicit TerminalConsole(int input_fd = 0, int output_fd = 1);
    ~TerminalConsole() override;
    TerminalConsole(const TerminalConsole&) = delete;
    TerminalConsole& operator=(const TerminalConsole&) = delete;

    // Draws only when a change has waited DRAW_OVERDUE; show() and the reads draw.
    void refresh() override;
    void show(bool idle) override;
    int show_due_ms() override;
    // Shows the last screen, leaves the cursor at column 1 below the last row in use
    // and gives the terminal its modes back. Later screen changes are not shown.
    void restore() override;
    bool key_waiting() override;
    int read_key() override;
    // Typed text echoes at the cursor; Backspace takes the last character back, Enter
    // ends the line (CR LF on the screen). Ctrl-D or Ctrl-Z on an empty line, or a
    // terminal that has gone, is the end of input.
    bool read_input_line(std::string& line) override;
    void write_stdout_line(const char* text) override;
    // None once the terminal has gone: its hang-up would wake every wait at once.
    int input_fd() const override { return gone_ ? -1 : input_fd_; }

  private:
    // The rows the programs use (the last is the help line): the least terminal height.
    static constexpr int ROWS_NEEDED = 24;
    enum class State { untouched, active, restored };

    bool start();  // false once restored
    void draw(bool force);
    void draw_notice();
    void pump_keys();
    void queue_key(int key, bool function_key);
    bool terminal_gone() const;
    void wait_for_key();

    int input_fd_;
    int output_fd_;
    FILE* in_ = nullptr;
    FILE* out_ = nullptr;
    ::screen* term_ = nullptr;
    State state_ = State::untouched;
    bool utf8_ = true;
    bool small_ = false;
    bool gone_ = false;
    int lines_ = 0;
    int columns_ = 0;
    std::uint64_t drawn_version_ = 0;
    bool drawn_ = false;
    int bells_rung_ = 0;
    std::uint16_t shown_[SCREEN_ROWS][SCREEN_COLUMNS] = {};  // char | attr << 8
    std::chrono::steady_clock::time_point last_draw_{};
    std::chrono::steady_clock::time_point last_key_look_{};
    std::deque<std::uint8_t> keys_;
    termios user_modes_{};
    termios program_modes_{};
};

// Gives back the terminal of the terminal console in use, if any (end_program's part).
void restore_terminal();

}  // namespace pc
