#include "dos/sbl.h"
#include "platform/pc_contract.h"
#include "protocol/protocol.h"

namespace {

// Cursor to column, row, and the row cleared from there. A text on the message row may
// have run on below it, up to the help row: those rows go too.
void place(int column, int row) {
    for (int r = row == MESSAGE_ROW ? HELP_ROW - 1 : 0; r > MESSAGE_ROW; --r) {
        pc::gotoxy(1, r);
        pc::clreol();
    }
    pc::gotoxy(column, row);
    pc::clreol();
}

// What the status row and the message row say is the program's news: a PC without a
// screen writes each new text as a line.
void tell_news(int column, int row, const char* text) {
    if (!pc::SCREEN_ONLY && column == 1 && (row == STATUS_ROW || row == MESSAGE_ROW) &&
        text[0] != '\0') {
        pc::news(text);
    }
}

}  // namespace

void write_at(int column, int row, const char* text) {
    place(column, row);
    pc::cputs(text);
    tell_news(column, row, text);
}

void write_glyphs_at(int column, int row, const char* text) {
    place(column, row);
    pc::cputs_glyphs(text);
    tell_news(column, row, text);
}

void draw_part_rows() {
    char row[8 + protocol::TRACKS_PER_PART * 8 + 1] = "Part n: ";
    for (int i = 0; i < protocol::TRACKS_PER_PART * 8; ++i) row[8 + i] = static_cast<char>(DOT);
    row[8 + protocol::TRACKS_PER_PART * 8] = '\0';
    for (int n = 1; n <= protocol::PARTS; ++n) {
        row[5] = static_cast<char>('0' + n);
        write_at(4, FIRST_PART_ROW - 1 + n, row);
    }
}

void report_on_message_row(const char* text) {
    const int column = pc::wherex();
    const int row = pc::wherey();
    place(1, MESSAGE_ROW);
    pc::cputs(text);
    pc::gotoxy(column, row);
    tell_news(1, MESSAGE_ROW, text);
}
