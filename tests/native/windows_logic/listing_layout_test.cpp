/*
 * Runs the directory listing over a made-up list of names and a scripted link, then compares the
 * bytes sent with the expected screen text. Names are laid out on a 40-column screen in slots of
 * 14, so the tests count spaces exactly. Others follow the pauses of a long listing, where a
 * nonzero reply continues and a zero reply or a stopped link ends it, with the two zero bytes of
 * END still sent.
 */
#include "windows/listing_layout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/native/protocol/memory_link.h"

namespace {

using protocol_test::Bytes;
using protocol_test::ScriptedLink;
using protocol_test::StoppableLink;

// The directory search, over a list of names.
struct ListSearch {
    std::vector<std::string> names;
    std::size_t at = 0;
    const char* first() {
        at = 0;
        return next();
    }
    // The pointer refers into names, so it holds only while the search lives and names is
    // unchanged; null marks the end.
    const char* next() { return at < names.size() ? names[at++].c_str() : nullptr; }
};

std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::string spaces(int n) {
    return std::string(static_cast<std::size_t>(n), ' ');
}

std::string header(const std::string& path) {
    return "DIRECTORY OF " + path + "\r" + std::string(40, '-');
}

// The length is given because a plain C string would end at the first zero byte.
const std::string END("\0\0", 2);

// Without replies, the names must be few enough that no pause is reached.
std::string listing(const std::string& path, std::vector<std::string> names,
                    const Bytes& replies = {}) {
    ScriptedLink link(replies);
    ListSearch search{std::move(names)};
    windows_listing::send_listing(link, path.c_str(), search);
    return text_of(link.sent);
}

TEST(WindowsListing, TheEightCharacterPathExample) {
    EXPECT_EQ(listing("C:\\DISKS", {".", "..", "A.DSK", "B.DSK"}),
              header("C:\\DISKS") + "." + spaces(13) + ".." + spaces(12) + "A.DSK" + spaces(7) +
                  "B.DSK" + END);
}

TEST(WindowsListing, AnEmptySearchSaysNoFiles) {
    EXPECT_EQ(listing("C:\\DISKS", {}), header("C:\\DISKS") + "NO FILES" + END);
}

struct LayoutCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* what;
    std::vector<std::string> names;
    std::string entries;  // what follows the rule, before DIR_END
};

class Layout : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, PlacesNamesInSlotsOfFourteen) {
    EXPECT_EQ(listing("C:\\DISKS", GetParam().names),
              header("C:\\DISKS") + GetParam().entries + END);
}

const std::string N12(12, 'c'), N14(14, 'n'), N27(27, 'w'), N40(40, 'f'), N45(45, 'l');

// Slots begin at columns 0, 14 and 28, the last only 12 wide. A name of 12 at column 28 therefore
// ends the line without fill. One of 27 at column 14 would reach 41, so 26 spaces finish the line
// first, and one more space then takes it to column 28. A name of 45 ends at column 5 of the next
// line and needs 9 spaces to reach 14.
INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    testing::Values(
        LayoutCase{"fourteen_in_slot_0_leaves_slot_1_empty", {N14, "B"}, N14 + spaces(14) + "B"},
        LayoutCase{"twelve_at_column_28_ends_the_line",
                   {"A", "B", N12, "C"},
                   "A" + spaces(13) + "B" + spaces(13) + N12 + "C"},
        LayoutCase{"twenty_seven_at_column_14_moves_down",
                   {"A", N27, "C"},
                   "A" + spaces(13) + spaces(26) + N27 + " " + "C"},
        LayoutCase{"forty_five_at_column_0_runs_over", {N45, "B"}, N45 + spaces(9) + "B"},
        LayoutCase{"forty_at_column_0_still_fills_a_slot", {N40, "B"}, N40 + spaces(14) + "B"},
        LayoutCase{"the_last_name_is_not_filled", {"A"}, "A"}),
    [](const auto& info) { return std::string(info.param.what); });

// Counting from 1001 keeps each name at five characters, so three fit on a line.
std::vector<std::string> numbered(int n) {
    std::vector<std::string> names;
    for (int i = 1; i <= n; ++i) names.push_back("E" + std::to_string(1000 + i));
    return names;
}

// The entry numbers (1-based) that each pause comes before.
std::vector<int> pauses_before(const std::string& stream) {
    std::vector<int> out;
    int entries = 0;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        if (stream.compare(i, 2, std::string("\0\1", 2)) == 0) out.push_back(entries + 1);
        // Each numbered name holds "E1" once and the headers used here never do, so this counts
        // entries.
        if (stream.compare(i, 2, "E1") == 0) ++entries;
    }
    return out;
}

// Nineteen lines of three names are 57 entries, so the first pause precedes entry 58; 21 more
// lines add 63, which puts the second before entry 121.
TEST(WindowsListing, PausesComeAfterNineteenLinesThenTwentyOne) {
    const std::string stream = listing("C:\\DISKS", numbered(130), {0x80, 0x80});
    EXPECT_THAT(pauses_before(stream), testing::ElementsAre(58, 121));
    EXPECT_EQ(stream.substr(stream.size() - 7), "E1130" + END);
}

TEST(WindowsListing, ALongerPathStartsTheCountHigher) {
    // 13 + 27 characters fill the first screen line: no carriage return, count from 3.
    const std::string path = "C:\\" + std::string(24, 'P');
    const std::string stream = listing(path, numbered(60), {0x01});
    EXPECT_EQ(stream.substr(0, 41), "DIRECTORY OF " + path + "-");
    // One line fewer fits before the pause: 18 * 3 = 54 entries, then the pause.
    EXPECT_THAT(pauses_before(stream), testing::ElementsAre(55));
}

TEST(WindowsListing, AZeroReplyEndsTheListingAtOnce) {
    ScriptedLink link({0x00});
    ListSearch search{numbered(100)};
    windows_listing::send_listing(link, "C:\\DISKS", search);
    const std::string stream = text_of(link.sent);
    // The pause bytes are followed directly by END, with no further name between them.
    EXPECT_EQ(stream.substr(stream.size() - 4), std::string("\0\1\0\0", 4));
    EXPECT_TRUE(link.script.empty());
}

TEST(WindowsListing, AStopEndsAtTheNextEntryOrThePauseWithDirEnd) {
    // Stopped once the first name has gone: its fill still goes, then DIR_END.
    StoppableLink link;
    link.stop_when = [](const StoppableLink& l) {
        // The 5 is the length of "E1001"; the 9 spaces expected below fill its slot of 14.
        return l.sent.size() >= header("C:\\DISKS").size() + 5;
    };
    ListSearch search{numbered(10)};
    windows_listing::send_listing(link, "C:\\DISKS", search);
    EXPECT_EQ(text_of(link.sent), header("C:\\DISKS") + "E1001" + spaces(9) + END);

    // Stopped while waiting for the pause reply: the reply reads as 0.
    StoppableLink waiting;
    ListSearch many{numbered(100)};
    windows_listing::send_listing(waiting, "C:\\DISKS", many);
    const std::string stream = text_of(waiting.sent);
    EXPECT_EQ(stream.substr(stream.size() - 4), std::string("\0\1\0\0", 4));
}

}  // namespace
