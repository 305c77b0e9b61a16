// The screen model's text-output rules, through the conio calls the program makes.
#include <wchar.h>

#include <clocale>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/native/console/console_fixture.h"

namespace {

using test::OnMemoryConsole;
// Drives the conio-style calls against a memory console and compares the resulting rows, cursor,
// attributes, bell count and version number with fixed expectations. Coordinates start at 1 on a
// screen of 80 columns by 25 rows, with the column given first. A table covers cursor movement,
// wrapping, scrolling and clearing; single tests cover formatted output, attributes and change
// tracking. The last tests follow code page 437 bytes to their Unicode glyphs and back, since
// cells hold bytes while row text is UTF-8.
class ScreenOutput : public OnMemoryConsole {};

// The output is held as a function because the table is built before any test's console is set; it
// must run inside the test body. Only the rows listed are compared, while the final cursor
// position is checked in each case.
struct OutputCase {
    const char* name;
    std::function<void()> run;
    std::vector<std::pair<int, std::string>> rows;  // row number, its text
    int column;
    int row;
};

class Output : public OnMemoryConsole, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(Output, FollowsTheConsoleRules) {
    const OutputCase& c = GetParam();
    c.run();
    for (const auto& [r, text] : c.rows) EXPECT_EQ(row(r), text) << "row " << r;
    EXPECT_EQ(pc::wherex(), c.column);
    EXPECT_EQ(pc::wherey(), c.row);
}

void at(int x, int y, const char* text) {
    pc::gotoxy(x, y);
    pc::cputs(text);
}

// Row texts leave out trailing blanks. In the first case "ab" fills columns 5 and 6, the line feed
// keeps column 7 on row 4, and "cd" ends with the cursor at column 9.
INSTANTIATE_TEST_SUITE_P(
    Rules, Output,
    ::testing::Values(
        OutputCase{"LineFeedKeepsTheColumn",
                   [] { at(5, 3, "ab\ncd"); },
                   {{3, "    ab"}, {4, "      cd"}},
                   9,
                   4},
        OutputCase{
            "CarriageReturnGoesToColumnOne", [] { at(5, 3, "abc\rX"); }, {{3, "X   abc"}}, 2, 3},
        OutputCase{
            "BackspaceMovesLeftWithoutErasing", [] { at(1, 1, "abc\b\bX"); }, {{1, "aXc"}}, 3, 1},
        OutputCase{"BackspaceStopsAtColumnOne", [] { at(3, 2, "\b\b\b\bZ"); }, {{2, "Z"}}, 2, 2},
        OutputCase{"BellDrawsNothing", [] { at(1, 1, "a\ab"); }, {{1, "ab"}}, 3, 1},
        OutputCase{"PastColumn80GoesOnAtTheNextRow",
                   [] { at(79, 1, "xyz"); },
                   {{1, std::string(78, ' ') + "xy"}, {2, "z"}},
                   2,
                   2},
        OutputCase{"LineFeedOnTheLastRowScrolls",
                   [] {
                       at(1, 1, "top");
                       at(1, 2, "second");
                       // The text leaves the cursor at column 7, and the scroll keeps it there:
                       // row 2 moves to row 1, row 25 to row 24, and "top" is lost.
                       at(4, 25, "end\n");
                   },
                   {{1, "second"}, {24, "   end"}, {25, ""}},
                   7,
                   25},
        OutputCase{"TheBottomRightCellScrollsAtOnce",
                   [] {
                       at(1, 1, "top");
                       // Filling the last cell wraps to a row 26 that does not exist, so the
                       // screen scrolls without waiting for another character. The E ends up on
                       // row 24 and the cursor at the start of the blank row 25.
                       at(80, 25, "E");
                   },
                   {{1, ""}, {24, std::string(79, ' ') + "E"}, {25, ""}},
                   1,
                   25},
        OutputCase{"OffScreenMovesAreIgnored",
                   [] {
                       // Starts away from the edges, so that a move clamped to the border or sent
                       // home would show up as a changed position.
                       pc::gotoxy(5, 5);
                       for (auto [x, y] : {std::pair{0, 1}, {81, 1}, {1, 0}, {1, 26}, {-1, -1}}) {
                           pc::gotoxy(x, y);
                       }
                   },
                   {},
                   5,
                   5},
        OutputCase{"ClearToEndOfRowKeepsTheCursor",
                   [] {
                       at(1, 1, "abcdefgh");
                       at(1, 2, "below");
                       // The cursor's own cell is cleared too: from column 4 on, "defgh" goes and
                       // "abc" stays.
                       pc::gotoxy(4, 1);
                       pc::clreol();
                   },
                   {{1, "abc"}, {2, "below"}},
                   4,
                   1},
        OutputCase{"ClearScreenHomesTheCursor",
                   [] {
                       at(10, 10, "x");
                       pc::clrscr();
                   },
                   {{10, ""}},
                   1,
                   1},
        // The failed-open message: its line feeds go down without returning.
        OutputCase{"UnableToOpenMessage",
                   [] {
                       at(1, 6, "Speed: ");
                       pc::cprintf("%ld", 2L);
                       // The "2" leaves the cursor at column 9, so after two line feeds the
                       // message starts there, behind 8 blanks. Its 31 characters take the cursor
                       // to column 40, and the last two line feeds to row 10.
                       pc::cprintf("\n\nUnable to open port %d at %ld bps.\n\n", 1, 2L);
                   },
                   {{6, "Speed: 2"}, {7, ""}, {8, "        Unable to open port 1 at 2 bps."}},
                   40,
                   10},
        OutputCase{"Goodbye", [] { at(1, 20, "Goodbye!\n"); }, {{20, "Goodbye!"}}, 9, 21}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenOutput, BellsAreCounted) {
    pc::cputs("\a\a");
    pc::putch(7);
    EXPECT_EQ(screen().bells(), 3);
}

TEST_F(ScreenOutput, FormattedTextReachesTheScreen) {
    pc::gotoxy(1, 20);
    // The result is the number of characters written: 33 of fixed text plus two hex digits. The
    // next call goes on from column 36 of the same row.
    EXPECT_EQ(pc::cprintf("ERROR: unknown command received: %02X", 0x07), 35);
    pc::cprintf("|%d|%ld|%02X|%02X", -5, 115200L, 0x7F, 0xAB);
    EXPECT_EQ(row(20), "ERROR: unknown command received: 07|-5|115200|7F|AB");
}

TEST_F(ScreenOutput, LongFormattedTextIsWrittenWhole) {
    const std::string name(1500, 'n');
    // The length is 5 + 1500 + 5. Row 1 takes 75 of the n's and rows 2 to 18 take 1360, which
    // leaves 65 for row 19.
    EXPECT_EQ(pc::cprintf("File %s sent", name.c_str()), 1510);
    // 1510 characters fill 18 rows and 70 columns of the 19th.
    EXPECT_EQ(row(19), std::string(65, 'n') + " sent");
    EXPECT_EQ(pc::wherex(), 71);
    EXPECT_EQ(pc::wherey(), 19);
}

TEST_F(ScreenOutput, ClearingAndScrollingUseTheCurrentAttribute) {
    pc::textattr(0x1F);
    pc::clrscr();
    EXPECT_EQ(screen().attribute_at(80, 25), 0x1F);
    // Changing the attribute affects later output only; the cells already cleared keep 0x1F, which
    // the check on row 24 relies on.
    pc::textattr(7);
    pc::cputs("a");
    EXPECT_EQ(screen().attribute_at(1, 1), 7);
    pc::textattr(0x70);
    pc::gotoxy(1, 25);
    // The line feed on the last row scrolls: the old row 25 moves up with its 0x1F, and the new
    // blank row takes the current 0x70.
    pc::cputs("\n");
    EXPECT_EQ(screen().attribute_at(1, 25), 0x70);
    EXPECT_EQ(screen().attribute_at(1, 24), 0x1F);
}

TEST_F(ScreenOutput, EveryChangeMovesTheVersionOn) {
    // The terminal draws only when the version moved; a change that leaves it alone
    // would stay off the screen.
    const std::vector<std::function<void()>> changes = {
        [] { pc::putch('a'); },  [] { pc::putch('\n'); },  [] { pc::putch('\r'); },
        [] { pc::putch('\b'); }, [] { pc::gotoxy(9, 9); }, [] { pc::clreol(); },
        [] { pc::clrscr(); },
    };
    // The changes run in order on one screen. The backspace comes right after a carriage return,
    // at column 1, where it cannot move the cursor, yet the version still has to differ.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const auto before = screen().version();
        changes[i]();
        EXPECT_NE(screen().version(), before) << "change " << i;
    }
}

TEST_F(ScreenOutput, PartRowGlyphsComeOutAsUtf8) {
    pc::gotoxy(4, 12);
    pc::cputs("Part 1: ");
    // The label takes columns 4 to 11, so the 56 dots fill columns 12 to 67. Two are then
    // overwritten with blocks, leaving 54.
    for (int i = 0; i < 56; ++i) pc::putch(0xFA);
    pc::gotoxy(12, 12);
    pc::putch(0xFE);
    pc::putch(0xFE);
    std::string expected = "   Part 1: \u25A0\u25A0";
    for (int i = 0; i < 54; ++i) expected += "\u00B7";
    EXPECT_EQ(row(12), expected);
    const std::string bytes = screen().row_bytes(12);
    ASSERT_EQ(bytes.size(), 80u);
    // String indexes start at 0 and columns at 1: index 11 is column 12, index 66 is the last dot
    // in column 67, and index 67 is the first blank after it.
    EXPECT_EQ(static_cast<unsigned char>(bytes[11]), 0xFE);
    EXPECT_EQ(static_cast<unsigned char>(bytes[66]), 0xFA);
    EXPECT_EQ(bytes[67], ' ');
}

TEST(Cp437, EveryByteIsOneDistinctSingleWidthGlyph) {
    // Both wcwidth and mbrtowc depend on the LC_CTYPE locale; in the default "C" locale the checks
    // on non-ASCII glyphs would not hold.
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    for (int i = 0; i < 256; ++i) {
        const auto c = static_cast<std::uint8_t>(i);
        const char32_t cp = pc::cp437_to_unicode(c);
        // A wide or zero-width glyph would shift the rest of its row on the terminal.
        EXPECT_EQ(wcwidth(static_cast<wchar_t>(cp)), 1) << "byte " << i;
        if (i >= 0x20 && i < 0x7F) {
            EXPECT_EQ(cp, static_cast<char32_t>(i));
        }
        // Byte 0 is left out because it shows as a space, which maps back to 0x20. For the other
        // bytes the round trip also proves the glyphs distinct, as two bytes sharing one could not
        // both come back.
        if (i != 0) {
            EXPECT_EQ(pc::unicode_to_cp437(cp), i) << "byte " << i;
        }
        // The UTF-8 text and the code point agree.
        wchar_t back = 0;
        std::mbstate_t state{};
        const char* text = pc::cp437_to_utf8(c);
        // A return value equal to the string's length means that one character used up the whole
        // text, with nothing after it.
        EXPECT_EQ(std::mbrtowc(&back, text, std::strlen(text), &state), std::strlen(text));
        EXPECT_EQ(static_cast<char32_t>(back), cp) << "byte " << i;
    }
    EXPECT_STREQ(pc::cp437_to_utf8(0xFA), "\u00B7");
    EXPECT_STREQ(pc::cp437_to_utf8(0xFE), "\u25A0");
    EXPECT_STREQ(pc::cp437_to_utf8(0x00), " ");
    EXPECT_EQ(pc::unicode_to_cp437(U'\u00E9'), 0x82);
    // A character outside the code page gives -1, which cannot be confused with a byte value from
    // 0 to 255.
    EXPECT_EQ(pc::unicode_to_cp437(U'\u20AC'), -1);
}

}  // namespace
