// The 80x25 text screen of a PC console, as the BIOS teletype output keeps it.
#include <algorithm>

#include "platform/pc/console/console.h"

namespace pc {

namespace {

constexpr std::uint8_t BLANK = 0x20;
constexpr std::uint8_t BEL = 7;
constexpr std::uint8_t BS = 8;
constexpr std::uint8_t LF = 10;
constexpr std::uint8_t CR = 13;

// Guards the cell indexing: positions count from 1 and the array from 0, so column 0 or row 26
// must be turned away before one is subtracted.
bool on_screen(int column, int row) {
    return column >= 1 && column <= SCREEN_COLUMNS && row >= 1 && row <= SCREEN_ROWS;
}

}  // namespace

Screen::Screen() {
    for (auto& row : cells_) std::fill(std::begin(row), std::end(row), Cell{BLANK, attribute_});
}

void Screen::clear() {
    for (auto& row : cells_) std::fill(std::begin(row), std::end(row), Cell{BLANK, attribute_});
    column_ = 1;
    row_ = 1;
    ++version_;
}

// Keeps the low eight bits. No cell changes, so the version stays as it is and no redraw follows.
void Screen::set_attribute(int attribute) {
    attribute_ = static_cast<std::uint8_t>(attribute);
}

void Screen::move_to(int column, int row) {
    if (!on_screen(column, row)) return;
    column_ = column;
    row_ = row;
    ++version_;
}

void Screen::clear_to_end_of_row() {
    // Starts with the cell under the cursor. column_ stays within 1 to 80 between calls, so at
    // least one cell is blanked; the cursor does not move.
    Cell* row = cells_[row_ - 1];
    std::fill(row + column_ - 1, row + SCREEN_COLUMNS, Cell{BLANK, attribute_});
    ++version_;
}

void Screen::write(std::uint8_t c) {
    put(c, false);
}

void Screen::write_glyph(std::uint8_t c) {
    put(c, true);
}

void Screen::put(std::uint8_t c, bool glyph) {
    // The cursor moves to the next row as soon as column 80 is written, as the BIOS
    // does, so text ending exactly at the bottom right scrolls at once.
    auto line_feed = [this] {
        if (row_ < SCREEN_ROWS) {
            ++row_;
            return;
        }
        // Goes top down, so a row is copied up before it is overwritten itself.
        for (int r = 1; r < SCREEN_ROWS; ++r) {
            std::copy(std::begin(cells_[r]), std::end(cells_[r]), std::begin(cells_[r - 1]));
        }
        // The new row takes the attribute in force now, not that of the row above it.
        std::fill(std::begin(cells_[SCREEN_ROWS - 1]), std::end(cells_[SCREEN_ROWS - 1]),
                  Cell{BLANK, attribute_});
    };
    if (glyph) {
        cells_[row_ - 1][column_ - 1] = Cell{c, attribute_};
        // At column 80 of row 25 the column becomes 81, goes back to 1 and the screen scrolls, so
        // the character just written ends up on row 24.
        if (++column_ > SCREEN_COLUMNS) {
            column_ = 1;
            line_feed();
        }
        ++version_;
        return;
    }
    switch (c) {
        case LF:
            line_feed();
            break;
        case CR:
            column_ = 1;
            break;
        case BEL:
            ++bells_;
            break;
        case BS:
            // Moves without erasing; a caller that wants the character gone writes BS, a blank and
            // BS again.
            if (column_ > 1) --column_;
            break;
        default:
            cells_[row_ - 1][column_ - 1] = Cell{c, attribute_};
            if (++column_ > SCREEN_COLUMNS) {
                column_ = 1;
                line_feed();
            }
            break;
    }
    ++version_;
}

std::uint8_t Screen::char_at(int column, int row) const {
    return on_screen(column, row) ? cells_[row - 1][column - 1].ch : 0;
}

std::uint8_t Screen::attribute_at(int column, int row) const {
    return on_screen(column, row) ? cells_[row - 1][column - 1].attr : 0;
}

std::string Screen::row_bytes(int row) const {
    std::string out;
    if (row < 1 || row > SCREEN_ROWS) return out;
    for (const Cell& cell : cells_[row - 1]) out.push_back(static_cast<char>(cell.ch));
    return out;
}

std::string Screen::row_utf8(int row) const {
    std::string out;
    if (row < 1 || row > SCREEN_ROWS) return out;
    for (const Cell& cell : cells_[row - 1]) out += cp437_to_utf8(cell.ch);
    // For a row of blanks the search gives npos, and npos + 1 wraps to 0, so the whole text goes;
    // "AB" with blanks behind it is cut from index 2.
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

std::string Screen::text() const {
    std::string out;
    for (int row = 1; row <= SCREEN_ROWS; ++row) out += row_utf8(row) + "\n";
    return out;
}

}  // namespace pc
