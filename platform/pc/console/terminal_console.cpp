/*
 * Shows the screen model on a real terminal through ncursesw and turns what is typed there into PC
 * key codes. start() takes the terminal over on first use, and restore() gives it back for good:
 * after that start() refuses. Output changes only the model; draw() later compares it with shown_,
 * its copy of what was last drawn, and hands curses the rows that differ. Keys go from pump_keys()
 * through queue_key() into keys_, where read_key() and read_input_line() take them once
 * machine_turn() reports one. The signal handlers work from file-level copies of the modes and
 * control strings, because curses cannot be called from a handler.
 */
#include "platform/pc/console/terminal_console.h"

#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <term.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "platform/pc/machine.h"

namespace pc {

namespace {

// How long curses waits after an ESC byte to tell the Escape key from the start of a key sequence.
constexpr int ESC_DELAY_MS = 25;
// Runs of output are shown at most this often while the program works, and at once when
// it goes idle. Changes are shown only between the program's steps, after what it sent
// has gone out, so drawing never holds up an answer to the Apple II; only a program
// that changes the screen without a keyboard test for this long is drawn mid-step.
constexpr auto DRAW_INTERVAL = std::chrono::milliseconds(40);
constexpr auto DRAW_OVERDUE = std::chrono::milliseconds(250);
constexpr int KEY_WAIT_MS = 20;
// The terminal is asked for keys at most this often: a program waiting for its line
// tests the keyboard every turn, and nobody can tell a millisecond; two system calls
// less a turn.
constexpr auto KEY_LOOK = std::chrono::milliseconds(1);
constexpr std::size_t LINE_LIMIT = 127;  // DOS's buffered input holds 127 characters

// --- what the signal handlers and exit hooks need, set before they are installed ---
TerminalConsole* active = nullptr;
// Set by the handlers, cleared by pump_keys(), which then redraws the whole screen.
volatile sig_atomic_t resumed = 0;
int signal_input_fd = -1;
int signal_output_fd = -1;
termios signal_user_modes{};
termios signal_program_modes{};
// Prepared ahead by draw() and start(), so that on_stop() has nothing to look up or format.
char stop_text[128];
std::size_t stop_length = 0;
char continue_text[64];
std::size_t continue_length = 0;
struct sigaction previous_tstp {};
struct sigaction previous_cont {};
std::terminate_handler previous_terminate = nullptr;

// A terminfo lookup gives a null pointer for an absent string and -1 for a name that is no string
// capability; an empty string counts as absent too.
bool usable(const char* capability) {
    return capability != nullptr && capability != reinterpret_cast<char*>(-1) && *capability;
}

// Adds the text whole or not at all, so a control sequence is never cut in half, and returns the
// new length. With 60 of 64 bytes used, a text of 4 is left out, since 60 + 4 reaches the size.
std::size_t append(char* buffer, std::size_t used, std::size_t size, const char* text) {
    if (!usable(text)) return used;
    const std::size_t n = std::strlen(text);
    if (used + n >= size) return used;
    std::memcpy(buffer + used, text, n);
    return used + n;
}

void write_all(int fd, const char* text, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        // A signal before the first byte went out is no failure; the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= static_cast<std::size_t>(n);
    }
}

// Gives the terminal back in the user's modes, stops the process, and takes the terminal again
// when it is continued. It keeps to calls that are allowed in a signal handler; the redraw is left
// to pump_keys().
void on_stop(int) {
    const int saved_errno = errno;
    tcsetattr(signal_input_fd, TCSADRAIN, &signal_user_modes);
    write_all(signal_output_fd, stop_text, stop_length);
    struct sigaction mine {};
    struct sigaction stop_now {};
    stop_now.sa_handler = SIG_DFL;
    sigemptyset(&stop_now.sa_mask);
    // The default action has to be in place first, or the raise below would come back to this
    // handler instead of stopping the process.
    sigaction(SIGTSTP, &stop_now, &mine);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    // SIGTSTP is blocked while its own handler runs; without this the raise would only leave it
    // pending.
    sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Here again after SIGCONT.
    sigaction(SIGTSTP, &mine, nullptr);
    tcsetattr(signal_input_fd, TCSADRAIN, &signal_program_modes);
    write_all(signal_output_fd, continue_text, continue_length);
    resumed = 1;
    errno = saved_errno;
}

// Covers a stop that does not pass through on_stop(), such as SIGSTOP: what is on the terminal may
// have changed, so a redraw is asked for.
void on_continue(int) {
    resumed = 1;
}

// Reached from exit, from std::terminate and from restore_terminal(). restore() clears active, so
// a later call finds nothing to do.
void restore_active() {
    if (active != nullptr) active->restore();
}

void restore_modes(int fd, const termios& modes) {
    while (tcsetattr(fd, TCSADRAIN, &modes) != 0 && errno == EINTR) {
    }
}

void on_terminate() {
    // The terminal goes back first, so that what the previous handler prints lands on a normal
    // screen.
    restore_active();
    if (previous_terminate != nullptr) previous_terminate();
    std::abort();
}

// The keypad sequences of terminals in normal cursor mode, for terminals that do not
// switch to the application mode their description promises.
struct KeySequence {
    const char* text;
    int key;
};
constexpr KeySequence ANSI_KEYS[] = {
    {"\033[A", KEY_UP},     {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},  {"\033[D", KEY_LEFT},
    {"\033OA", KEY_UP},     {"\033OB", KEY_DOWN},    {"\033OC", KEY_RIGHT},  {"\033OD", KEY_LEFT},
    {"\033[H", KEY_HOME},   {"\033[F", KEY_END},     {"\033OH", KEY_HOME},   {"\033OF", KEY_END},
    {"\033[1~", KEY_HOME},  {"\033[4~", KEY_END},    {"\033[7~", KEY_HOME},  {"\033[8~", KEY_END},
    {"\033[2~", KEY_IC},    {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE}, {"\033[6~", KEY_NPAGE},
    {"\033OP", KEY_F(1)},   {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},   {"\033OS", KEY_F(4)},
    {"\033[11~", KEY_F(1)}, {"\033[12~", KEY_F(2)},  {"\033[13~", KEY_F(3)}, {"\033[14~", KEY_F(4)},
    {"\033[15~", KEY_F(5)}, {"\033[17~", KEY_F(6)},  {"\033[18~", KEY_F(7)}, {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)}, {"\033[21~", KEY_F(10)},
};

// PC scan codes of the keys that have no character code.
int scan_code(int key) {
    switch (key) {
        case KEY_UP:
            return 0x48;
        case KEY_DOWN:
            return 0x50;
        case KEY_LEFT:
            return 0x4B;
        case KEY_RIGHT:
            return 0x4D;
        case KEY_HOME:
        // The corners of the numeric keypad count as Home, End, Page Up and Page Down.
        case KEY_A1:
            return 0x47;
        case KEY_END:
        case KEY_C1:
            return 0x4F;
        case KEY_PPAGE:
        case KEY_A3:
            return 0x49;
        case KEY_NPAGE:
        case KEY_C3:
            return 0x51;
        case KEY_B2:
            return 0x4C;
        case KEY_IC:
            return 0x52;
        case KEY_DC:
            return 0x53;
        case KEY_BTAB:
            return 0x0F;
        case KEY_F(11):
            return 0x85;
        case KEY_F(12):
            return 0x86;
        default:
            break;
    }
    // F1 to F10 have consecutive codes: F3 gives 0x3B + 2 = 0x3D. F11 and F12 lie outside that run
    // and have their own cases above.
    if (key >= KEY_F(1) && key <= KEY_F(10)) return 0x3B + (key - KEY_F(1));
    return -1;
}

// Stand-ins for a terminal that cannot show UTF-8.
wchar_t ascii_glyph(std::uint8_t c) {
    if (c >= 0x20 && c < 0x7F) return c;
    switch (c) {
        case 0x07:
        case 0xF9:
        case 0xFA:
            return L'.';
        case 0xB0:
        case 0xB1:
        case 0xB2:
        case 0xDB:
        case 0xFE:
            return L'#';
        case 0xB3:
        case 0xBA:
            return L'|';
        case 0xC4:
        case 0xCD:
            return L'-';
        case 0x00:
        case 0xFF:
            return L' ';
        default:
            break;
    }
    // The plain lines and blocks are dealt with above, so what is left from 0xB3 to 0xDA is
    // corners and joints: 0xC9 becomes '+', while 0xE1 becomes '?'.
    return c >= 0xB3 && c <= 0xDA ? L'+' : L'?';
}

// Colours are reduced to two effects: the bright bit gives bold, any background colour gives
// reverse. 0x07 is plain, 0x70 reverse, 0x1F both; the top bit has no effect.
attr_t attributes_of(std::uint8_t attribute) {
    attr_t a = A_NORMAL;
    if (attribute & 0x08) a |= A_BOLD;
    if (attribute & 0x70) a |= A_REVERSE;
    return a;
}

}  // namespace

TerminalConsole::TerminalConsole(int input_fd, int output_fd)
    : input_fd_(input_fd), output_fd_(output_fd) {}

// The order matters: restore() still needs the curses screen, and the screen still uses the two
// streams.
TerminalConsole::~TerminalConsole() {
    restore();
    if (term_ != nullptr) delscreen(term_);
    if (out_ != nullptr) std::fclose(out_);
    if (in_ != nullptr) std::fclose(in_);
}

// Returns true while the terminal is in use and false once it has been given back. A terminal that
// cannot be used ends the program here, so callers need not handle that case.
bool TerminalConsole::start() {
    if (state_ == State::active) return true;
    if (state_ == State::restored) return false;
    if (!isatty(input_fd_) || !isatty(output_fd_)) {
        std::fputs(
            "sbl: needs a terminal (stdin and stdout must be a terminal); to serve without "
            "one: sbl --headless PORT SPEED\n",
            stderr);
        end_program(1);
    }
    // Takes the locale from the environment. It must come before the character set is asked for
    // and before curses starts, since both depend on it.
    std::setlocale(LC_ALL, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    tcgetattr(input_fd_, &user_modes_);

    // Our own stop handling, installed first so the library leaves SIGTSTP to us.
    signal_input_fd = input_fd_;
    signal_output_fd = output_fd_;
    signal_user_modes = user_modes_;
    struct sigaction on {};
    sigemptyset(&on.sa_mask);
    on.sa_flags = SA_RESTART;
    on.sa_handler = on_stop;
    // The earlier handlers are kept so that restore() can put them back.
    sigaction(SIGTSTP, &on, &previous_tstp);
    on.sa_handler = on_continue;
    sigaction(SIGCONT, &on, &previous_cont);

    // The streams get duplicates, so closing them in the destructor leaves the caller's
    // descriptors open.
    in_ = fdopen(dup(input_fd_), "r");
    out_ = fdopen(dup(output_fd_), "w");
    // newterm() reports a failure by returning null, where initscr() would print its own message
    // and exit.
    term_ = in_ != nullptr && out_ != nullptr ? newterm(nullptr, out_, in_) : nullptr;
    const char* type = std::getenv("TERM");
    if (term_ == nullptr) {
        std::fprintf(stderr, "sbl: cannot use this terminal (TERM=%s)\n", type ? type : "");
        end_program(1);
    }
    // Without cursor addressing every row would land on one line.
    if (!usable(tigetstr("cup"))) {
        delscreen(term_);
        term_ = nullptr;
        // state_ is not yet active, so restore() would do nothing; the modes have to be put back
        // here.
        restore_modes(input_fd_, user_modes_);
        std::fprintf(stderr,
                     "sbl: this terminal cannot place the cursor (TERM=%s); the 80x25 screen "
                     "needs one that can, such as xterm, screen or linux\n",
                     type ? type : "");
        end_program(1);
    }
    // Raw mode delivers Ctrl-C as the key code 3, which queue_key() acts on. nonl() lets Enter
    // arrive as 13, the code read_input_line() ends a line on, and nodelay() makes a read return
    // ERR at once when no key waits, which ends the loop in pump_keys().
    raw();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(ESC_DELAY_MS);
    for (const KeySequence& k : ANSI_KEYS) {
        // Sequences that the terminal's description already defines keep their meaning.
        if (key_defined(k.text) == 0) define_key(k.text, k.key);
    }

    // A PC has one screen, and what the program leaves on it stays. The library has
    // already queued the switch to the alternate screen: send it, switch straight
    // back, and take both strings out of the description so it never switches again.
    char* enter_alternate = tigetstr("smcup");
    char* leave_alternate = tigetstr("rmcup");
    if (usable(enter_alternate)) {
        doupdate();
        if (usable(leave_alternate)) {
            write_all(output_fd_, leave_alternate, std::strlen(leave_alternate));
        }
        // The pointer leads into the loaded description itself, so emptying the string changes
        // what curses sends from now on.
        enter_alternate[0] = '\0';
    }
    if (usable(leave_alternate)) leave_alternate[0] = '\0';
    // After the switch back curses no longer knows what the terminal shows, so the next refresh
    // repaints everything.
    clearok(curscr, TRUE);

    // Read after the mode calls above, so that on_stop() can bring back exactly these modes after
    // a stop.
    tcgetattr(input_fd_, &program_modes_);
    signal_program_modes = program_modes_;
    continue_length = append(continue_text, 0, sizeof continue_text, tigetstr("smkx"));

    active = this;
    // Once per process, however many consoles are started: an atexit hook cannot be taken out
    // again, and the hooks find the console through active.
    static bool hooks_installed = false;
    if (!hooks_installed) {
        hooks_installed = true;
        std::atexit(restore_active);
        previous_terminate = std::set_terminate(on_terminate);
    }
    state_ = State::active;
    drawn_ = false;
    small_ = false;
    // A size of zero makes the first draw() see a resize, which also builds stop_text.
    lines_ = columns_ = 0;
    return true;
}

void TerminalConsole::draw_notice() {
    werase(stdscr);
    clearok(curscr, TRUE);
    char notice[96];
    std::snprintf(notice, sizeof notice, "Sorbel needs an %dx%d terminal; this one is %dx%d.",
                  SCREEN_COLUMNS, ROWS_NEEDED, columns_, lines_);
    // Cut at the terminal's width, so that a narrow window does not wrap the text into the next
    // row.
    mvwaddnstr(stdscr, 0, 0, notice, columns_);
    if (lines_ > 1) {
        mvwaddnstr(stdscr, 1, 0, "It goes on by itself once the window is that big.", columns_);
    }
    wmove(stdscr, lines_ > 2 ? 2 : lines_ - 1, 0);
    wrefresh(stdscr);
}

// Brings the terminal up to date with the model. force repaints everything, for when the
// terminal's contents can no longer be relied on, as after a stop or a resize.
void TerminalConsole::draw(bool force) {
    if (!start()) return;
    int height;
    int width;
    getmaxyx(stdscr, height, width);
    const bool resized = height != lines_ || width != columns_;
    if (resized) {
        lines_ = height;
        columns_ = width;
        // Where a stop leaves the cursor: the terminal's last row, scrolled on by one.
        sigset_t tstp;
        sigset_t old;
        sigemptyset(&tstp);
        sigaddset(&tstp, SIGTSTP);
        // on_stop() reads stop_text and its length, so a stop has to wait until both are rebuilt.
        sigprocmask(SIG_BLOCK, &tstp, &old);
        std::size_t n = append(stop_text, 0, sizeof stop_text, tigetstr("rmkx"));
        n = append(stop_text, n, sizeof stop_text, tiparm(tigetstr("cup"), height - 1, 0));
        stop_length = append(stop_text, n, sizeof stop_text, "\r\n");
        sigprocmask(SIG_SETMASK, &old, nullptr);
    }
    // Set even when nothing turns out to need drawing: show() and refresh() measure their
    // intervals from here.
    last_draw_ = std::chrono::steady_clock::now();
    if (height < ROWS_NEEDED || width < SCREEN_COLUMNS) {
        if (!small_ || resized || force) draw_notice();
        small_ = true;
        return;
    }
    if (small_ || resized || force) {
        small_ = false;
        // Makes the comparison with shown_ count for nothing, so that every row is sent again.
        drawn_ = false;
        werase(stdscr);
        clearok(curscr, TRUE);
    }
    if (drawn_ && screen_.version() == drawn_version_ && screen_.bells() == bells_rung_) return;

    cchar_t row_cells[SCREEN_COLUMNS];
    // With fewer rows than the model has, the top ones are shown and the cursor is held on the
    // last of them.
    const int rows = std::min(height, SCREEN_ROWS);
    for (int r = 1; r <= rows; ++r) {
        bool changed = !drawn_;
        for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
            // Character in the low byte, attribute in the high one: 'A' in attribute 7 is 0x0741.
            const std::uint16_t cell =
                static_cast<std::uint16_t>(screen_.char_at(c, r) | screen_.attribute_at(c, r) << 8);
            changed = changed || shown_[r - 1][c - 1] != cell;
            // Stored for the whole row even after a difference is found, or shown_ would fall
            // behind what is drawn.
            shown_[r - 1][c - 1] = cell;
        }
        if (!changed) continue;
        for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
            const std::uint8_t ch = screen_.char_at(c, r);
            const wchar_t glyph[2] = {
                utf8_ ? static_cast<wchar_t>(cp437_to_unicode(ch)) : ascii_glyph(ch), L'\0'};
            setcchar(&row_cells[c - 1], glyph, attributes_of(screen_.attribute_at(c, r)), 0,
                     nullptr);
        }
        mvwadd_wchnstr(stdscr, r - 1, 0, row_cells, SCREEN_COLUMNS);
    }
    if (screen_.bells() != bells_rung_) {
        // Several bells since the last draw sound as one.
        bells_rung_ = screen_.bells();
        beep();
    }
    wmove(stdscr, std::min(screen_.row(), rows) - 1, screen_.column() - 1);
    wrefresh(stdscr);
    drawn_version_ = screen_.version();
    drawn_ = true;
}

// Called after each change to the model, so it mostly returns without drawing; it draws when the
// last draw is 250 ms or more ago.
void TerminalConsole::refresh() {
    if (!start()) return;
    if (std::chrono::steady_clock::now() - last_draw_ >= DRAW_OVERDUE) draw(false);
}

void TerminalConsole::show(bool idle) {
    if (state_ == State::restored) return;
    if (idle || std::chrono::steady_clock::now() - last_draw_ >= DRAW_INTERVAL) draw(false);
}

// Tells machine_turn() how long it may sleep before a draw is due. If the last draw was 15.5 ms
// ago, 24.5 ms are left, rounded up to 25 so that the sleep does not end just short of the time.
int TerminalConsole::show_due_ms() {
    if (state_ != State::active) return -1;
    if (drawn_ && screen_.version() == drawn_version_ && screen_.bells() == bells_rung_) return -1;
    const auto left = DRAW_INTERVAL - (std::chrono::steady_clock::now() - last_draw_);
    if (left <= std::chrono::steady_clock::duration::zero()) return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

void TerminalConsole::restore() {
    if (state_ != State::active) return;
    // Changes may still be waiting for their turn to be shown; this is the last chance to draw
    // them.
    draw(false);
    // The prompt comes back on the row below the last one in use.
    int last_used = 0;
    for (int r = 1; r <= SCREEN_ROWS && !small_; ++r) {
        for (int c = 1; c <= SCREEN_COLUMNS; ++c) {
            const std::uint8_t ch = screen_.char_at(c, r);
            if (ch != 0x20 && ch != 0x00) last_used = r;
        }
    }
    if (small_) last_used = 1;
    endwin();
    const char* cup = tigetstr("cup");
    std::string place = "\r\n";
    if (usable(cup)) {
        // last_used counts from 1 and cup from 0, so the same number names the row below: after
        // row 10 the cursor goes to index 10, the eleventh row. When no row is left below, the
        // line end on the last row scrolls one free.
        place = last_used < lines_ ? tiparm(cup, last_used, 0)
                                   : std::string(tiparm(cup, lines_ - 1, 0)) + "\r\n";
    }
    write_all(output_fd_, place.data(), place.size());
    sigaction(SIGTSTP, &previous_tstp, nullptr);
    sigaction(SIGCONT, &previous_cont, nullptr);
    state_ = State::restored;
    if (active == this) active = nullptr;
}

// Tells a hang-up from a plain lack of keys, since curses answers ERR to both. poll() returns at
// once here and reports the hang-up and error flags without being asked for them.
bool TerminalConsole::terminal_gone() const {
    pollfd p{input_fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Queues what a PC keyboard would give: one code for a character, or 0 and the scan code for a key
// without one. Both bytes go in together, so a reader that finds the 0 also finds its scan code.
// Keys with no PC counterpart are dropped.
void TerminalConsole::queue_key(int key, bool function_key) {
    if (function_key) {
        if (key == KEY_RESIZE) {
            draw(true);
        } else if (key == KEY_BACKSPACE) {
            keys_.push_back(8);
        } else if (key == KEY_ENTER) {
            keys_.push_back(13);
        } else if (const int scan = scan_code(key); scan >= 0) {
            keys_.push_back(0);
            keys_.push_back(static_cast<std::uint8_t>(scan));
        }
        return;
    }
    if (key == 3) {
        // Ctrl-C breaks, as DOS does when it sees it at the keyboard. Without a
        // handler the signal ends the program at once, so give the terminal back first.
        struct sigaction current {};
        sigaction(SIGINT, nullptr, &current);
        if (current.sa_handler == SIG_DFL) restore();
        raise(SIGINT);
        return;
    }
    if (key == 0x7F) key = 8;  // the terminal's Backspace when it is not described
    // ASCII is the same in code page 437; other characters are looked up there, as with U+00E9,
    // which is 0x82.
    if (key < 0x80) {
        keys_.push_back(static_cast<std::uint8_t>(key));
    } else if (const int c = unicode_to_cp437(static_cast<char32_t>(key)); c >= 0) {
        keys_.push_back(static_cast<std::uint8_t>(c));
    }
}

void TerminalConsole::pump_keys() {
    if (resumed) {
        // Cleared before the redraw, so that a SIGCONT arriving during it asks for another one.
        resumed = 0;
        draw(true);
    }
    if (gone_ || state_ != State::active) return;
    for (;;) {
        wint_t key;
        const int got = wget_wch(stdscr, &key);
        if (got == ERR) {
            gone_ = terminal_gone();
            return;
        }
        queue_key(static_cast<int>(key), got == KEY_CODE_YES);
        // Ctrl-C may have given the terminal back inside queue_key(); curses must not be read
        // after that.
        if (state_ != State::active) return;
    }
}

bool TerminalConsole::key_waiting() {
    if (!start()) return false;
    if (!keys_.empty()) return true;
    const auto now = std::chrono::steady_clock::now();
    // After a stop the pause is skipped, so that the redraw is not put off.
    if (now - last_key_look_ < KEY_LOOK && !resumed) return false;
    last_key_look_ = now;
    pump_keys();
    return !keys_.empty();
}

// Lets the machine take its turns until a key is queued; on return keys_ is not empty.
void TerminalConsole::wait_for_key() {
    while (!machine_turn(*this, KEY_WAIT_MS)) {
        if (gone_) {
            // Nobody is left to type: the same as a hang-up.
            restore();
            // Under the default action the signal ends the process here. If a handler took it,
            // check_break() gets its turn, and end_program() makes sure that the wait does not go
            // on.
            raise(SIGHUP);
            check_break();
            end_program(1);
        }
    }
}

// Gives one code a call, so a key without a character code takes two calls: the first returns 0,
// the second the scan code.
int TerminalConsole::read_key() {
    wait_for_key();
    const int key = keys_.front();
    keys_.pop_front();
    return key;
}

// Collects a line with echo and Backspace. Returns false when the terminal is gone or given back,
// or when the end of input is typed; a line begun by then is not to be used.
bool TerminalConsole::read_input_line(std::string& line) {
    line.clear();
    for (;;) {
        while (!machine_turn(*this, KEY_WAIT_MS)) {
            if (gone_ || state_ != State::active) return false;
        }
        const int key = keys_.front();
        keys_.pop_front();
        if (key == 0) {  // a key without a character code: its scan code follows
            if (!keys_.empty()) keys_.pop_front();
        } else if (key == 13) {
            screen_.write('\r');
            screen_.write('\n');
            draw(false);
            return true;
        } else if (key == 8) {
            // Backspace on an empty line does nothing, so it cannot eat into the prompt. Otherwise
            // the blank between the two moves wipes the character, as BS alone does not erase.
            if (!line.empty()) {
                line.pop_back();
                screen_.write(8);
                screen_.write(' ');
                screen_.write(8);
            }
        } else if ((key == 4 || key == 26) && line.empty()) {
            // Ctrl-D or Ctrl-Z ends the input only at the start of a line; after typed text it
            // matches no branch and is ignored.
            return false;
        } else if (key >= 0x20 && key != 0x7F) {
            if (line.size() < LINE_LIMIT) {
                line.push_back(static_cast<char>(key));
                screen_.write(static_cast<std::uint8_t>(key));
            } else {
                // The line is full: the character is dropped with a beep, and Enter and Backspace
                // still work.
                screen_.write(7);
            }
        }
    }
}

void TerminalConsole::write_stdout_line(const char* text) {
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Finds the terminal through active, so it is given back even when another console has been chosen
// since.
void restore_terminal() {
    restore_active();
}

}  // namespace pc
