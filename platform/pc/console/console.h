// Console backends behind the contract's console calls (platform/pc_contract.h). Both keep the same
// 80x25 screen model (code page 437 bytes with attributes and a cursor); the terminal backend shows
// it through ncursesw, the memory backend only keeps it, for tests.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_ROWS = 25;

// The screen model: text-output rules of a PC console.
class Screen {
  public:
    Screen();
    void clear();  // current attribute, cursor to 1,1
    void set_attribute(int attribute);
    void move_to(int column, int row);  // ignored when off the screen
    void clear_to_end_of_row();
    void write(std::uint8_t c);        // LF, CR, BEL, BS rules; wrap; scroll
    void write_glyph(std::uint8_t c);  // any byte as a character; wrap; scroll
    int column() const { return column_; }
    int row() const { return row_; }
    std::uint8_t char_at(int column, int row) const;
    std::uint8_t attribute_at(int column, int row) const;
    // Row as raw code page 437 bytes (80 of them) and as UTF-8 without trailing blanks.
    std::string row_bytes(int row) const;
    std::string row_utf8(int row) const;
    // All 25 rows as row_utf8 gives them, each followed by a line end.
    std::string text() const;
    int bells() const { return bells_; }
    // Bumped on every change, so a backend can tell when to redraw.
    std::uint64_t version() const { return version_; }

  private:
    void put(std::uint8_t c, bool glyph);
    struct Cell {
        std::uint8_t ch;
        std::uint8_t attr;
    };
    Cell cells_[SCREEN_ROWS][SCREEN_COLUMNS];
    int column_ = 1;
    int row_ = 1;
    std::uint8_t attribute_ = 7;
    int bells_ = 0;
    std::uint64_t version_ = 0;
};

// Code page 437 byte to its UTF-8 text (0xFA is U+00B7, 0xFE is U+25A0). 0x00 shows
// as a blank; 0x01-0x1F and 0x7F as their glyphs.
const char* cp437_to_utf8(std::uint8_t c);
// The same as a code point, and back: the code page 437 byte showing the code point,
// or -1 when none does (0x00 is never given back; a blank is 0x20).
char32_t cp437_to_unicode(std::uint8_t c);
int unicode_to_cp437(char32_t code_point);

class Console {
  public:
    virtual ~Console() = default;
    Screen& screen() { return screen_; }
    const Screen& screen() const { return screen_; }
    // Called after every change to the screen model. A backend with somewhere to show
    // it may put that off until show() or a read of a key or a line (never later), so
    // runs of single characters stay cheap and the program's work is not held up.
    virtual void refresh() {}
    // The program is between steps and had no bytes just now. idle: it is about to
    // block, so show every change now; otherwise as often as the backend's pace allows.
    virtual void show(bool idle) { (void)idle; }
    // Milliseconds until a change not yet shown is due to be shown (0: now), or -1 when
    // everything is shown. A program about to block shows what is due and sleeps no
    // longer than the rest: a run of short sleeps (a transfer's sectors) then costs no
    // draw each.
    virtual int show_due_ms() { return -1; }
    // Gives the terminal back as it was found; safe to call more than once.
    virtual void restore() {}
    virtual bool key_waiting() = 0;
    virtual int read_key() = 0;  // blocks until a key
    // One line of standard input (without its end) for number input; false at end
    // of input. The backend echoes what is typed onto the screen.
    virtual bool read_input_line(std::string& line) = 0;
    virtual void write_stdout_line(const char* text) = 0;
    // A line of the program's news (pc::news). A console that shows the screen has shown
    // it already.
    virtual void news(const char* text) { (void)text; }
    // A break (SIGINT, SIGTERM, SIGHUP, SIGQUIT) that came: true when the console takes it
    // as keys for the program, so that the program ends its own way; false to end at once.
    virtual bool take_break(int signal) {
        (void)signal;
        return false;
    }
    // A descriptor that becomes readable when a key may be waiting, or -1.
    virtual int input_fd() const { return -1; }
    // Standard input read from the backend but not yet used by number input. conio
    // keeps it here so that every console has its own.
    std::string& unread_input() { return unread_input_; }

  protected:
    Screen screen_;

  private:
    std::string unread_input_;
};

// console() is the console set last; before any set_console(), or after
// set_console(nullptr), it is a terminal console over standard input and output.
void set_console(Console* console);
Console& console();

}  // namespace pc
