// Number input with scanf's rules over line-buffered standard input.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/native/console/console_fixture.h"

namespace {

using test::OnMemoryConsole;

// Checks number reading by pushing text into a memory console and calling pc::scan_int16 and
// pc::scan_int32 until the expected results are used up. The table-driven cases look at return
// values and stored numbers, and each read starts from this sentinel so that a failed read can be
// seen to leave its variable alone. It fits in 16 bits, so both widths can hold it. The later
// tests follow the echo on the screen, and how text left over from one read meets the next read or
// a newly set console.
constexpr std::int32_t UNTOUCHED = 1234;

struct ScanCase {
    const char* name;
    const char* input;
    bool wide;  // "%D" into 32 bits rather than "%d" into 16
    // One entry per read: the value read, or nullopt for no number (value unchanged).
    std::vector<std::optional<std::int32_t>> reads;
};

class NumberInput : public OnMemoryConsole, public ::testing::WithParamInterface<ScanCase> {};

// The whole input is pushed before the first read, so what one read leaves behind is what the next
// one finds. That is how a case shows which characters were consumed.
TEST_P(NumberInput, ReadsLikeScanf) {
    const ScanCase& c = GetParam();
    console_.push_input(c.input);
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
        bool ok;
        std::int32_t got;
        if (c.wide) {
            std::int32_t v = UNTOUCHED;
            ok = pc::scan_int32(v);
            got = v;
        } else {
            // The result is widened with its sign, so a 16-bit pattern of all ones compares as -1
            // in the table.
            std::int16_t v = UNTOUCHED;
            ok = pc::scan_int16(v);
            got = v;
        }
        EXPECT_EQ(ok, c.reads[i].has_value()) << "read " << i;
        EXPECT_EQ(got, c.reads[i].value_or(UNTOUCHED)) << "read " << i;
    }
}

using R = std::vector<std::optional<std::int32_t>>;
constexpr auto none = std::nullopt;

// Sixteen-bit reads keep the low 16 bits: 70000 - 65536 = 4464, 65535 becomes -1 and 32768 becomes
// -32768. For " 96x" the x stays and blocks both later reads, while in "+\n9\n" the lone sign is
// used up by the failed read, so the next one gets 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberInput,
    ::testing::Values(ScanCase{"StopsAtANonDigitWhichStays", " 96x\n", true, R{96, none, none}},
                      ScanCase{"TextIsNoNumberAndStays", "abc\n", false, R{none, none}},
                      ScanCase{"TheRestOfTheLineIsKept", "12 34\n", false, R{12, 34, none}},
                      ScanCase{"LineEndsAreSkipped", "\n\n7\n", false, R{7, none}},
                      ScanCase{"WhiteSpaceOfAllKinds", "\t \r\n\f 8\n", false, R{8}},
                      ScanCase{"Negative", "-5\n", false, R{-5}},
                      ScanCase{"Positive", "+5\n", true, R{5}},
                      ScanCase{"SignAloneIsNoNumber", "+\n", false, R{none}},
                      ScanCase{"SignThenTextIsNoNumber", "-x\n", false, R{none, none}},
                      ScanCase{"SignThenANewLineLeavesTheNextLine", "+\n9\n", false, R{none, 9}},
                      ScanCase{"EndOfInput", "", false, R{none, none}},
                      ScanCase{"LastLineWithoutItsEnd", "42", false, R{42, none}},
                      ScanCase{"SixteenBitsWrap", "70000 65535 -32768 32768\n", false,
                               R{4464, -1, -32768, -32768}},
                      ScanCase{"ThirtyTwoBits", "115200 4294967295 -2147483648\n", true,
                               R{115200, -1, INT32_MIN}},
                      ScanCase{"LeadingZeros", "0009600\n", true, R{9600}},
                      ScanCase{"Zero", "0\n", false, R{0}}),
    [](const auto& info) { return std::string(info.param.name); });

class NumberEcho : public OnMemoryConsole {};

TEST_F(NumberEcho, TypedTextLandsAtTheCursorAndEnterEndsTheRow) {
    console_.push_input(" 1 \n 38400\n");
    pc::gotoxy(1, 5);
    pc::cputs("Serial port: ");
    std::int16_t port = 0;
    ASSERT_TRUE(pc::scan_int16(port));
    EXPECT_EQ(port, 1);
    // The prompt ends in a space and the typed line starts with one, hence two before the 1. The
    // blank typed after the 1 does not show in the row's text.
    EXPECT_EQ(row(5), "Serial port:  1");
    EXPECT_EQ(pc::wherex(), 1);
    EXPECT_EQ(pc::wherey(), 6);
    pc::gotoxy(1, 6);
    pc::cputs("Speed: ");
    std::int32_t speed = 0;
    // The blank and line end left after the 1 are skipped as white space, without a second echo,
    // before the next line is read.
    ASSERT_TRUE(pc::scan_int32(speed));
    EXPECT_EQ(speed, 38400);
    EXPECT_EQ(row(6), "Speed:  38400");
    EXPECT_EQ(pc::wherey(), 7);
}

TEST_F(NumberEcho, ALineIsEchoedOnlyWhenItIsRead) {
    console_.push_input("12\n34\n");
    std::int16_t v = 0;
    ASSERT_TRUE(pc::scan_int16(v));
    EXPECT_EQ(row(1), "12");
    EXPECT_EQ(row(2), "") << "the second line is not typed yet";
    // Moving the cursor between the reads shows when the echo happens: had "34" been echoed along
    // with the first line, it would not land on row 10.
    pc::gotoxy(1, 10);
    ASSERT_TRUE(pc::scan_int16(v));
    EXPECT_EQ(v, 34);
    EXPECT_EQ(row(10), "34");
}

TEST_F(NumberEcho, UnreadTextMeetsTheNextPromptWithoutANewLine) {
    // Text at the speed prompt is not used, and the next port prompt finds it again
    // without anything more being echoed.
    console_.push_input("abc\n");
    std::int32_t speed = 0;
    EXPECT_FALSE(pc::scan_int32(speed));
    const std::string after_first = console_.screen().text();
    std::int16_t port = 0;
    EXPECT_FALSE(pc::scan_int16(port));
    EXPECT_EQ(port, 0);
    EXPECT_EQ(console_.screen().text(), after_first);
}

// Sets the consoles itself instead of using the fixture, because it needs two. The first read
// takes 1 and leaves " 2\n" behind; if that carried over, the last read would give 2, not 7.
TEST(NumberInputOwner, ANewConsoleStartsWithFreshInput) {
    pc::MemoryConsole first;
    pc::set_console(&first);
    first.push_input("1 2\n");
    std::int16_t v = 0;
    ASSERT_TRUE(pc::scan_int16(v));
    pc::MemoryConsole second;
    pc::set_console(&second);
    second.push_input("7\n");
    ASSERT_TRUE(pc::scan_int16(v));
    EXPECT_EQ(v, 7) << "the first console's leftover must not leak into the second";
    // Unset before the two local consoles are destroyed, so that no pointer to a dead object stays
    // behind.
    pc::set_console(nullptr);
}

}  // namespace
