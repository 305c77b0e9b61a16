// Short names of a long-name directory, as DOS shows and resolves them.
#include "platform/pc/services/short_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

// Pairs names[i] with shorts[i], as pc::short_names answers in the order of its list. Keyed by
// long name, two results compare equal whatever that order was; the names must differ, or a later
// one replaces an earlier.
std::map<std::string, std::string> shorts_of(const Names& names) {
    const Names shorts = pc::short_names(names);
    std::map<std::string, std::string> by_name;
    for (std::size_t i = 0; i < names.size(); ++i) by_name[names[i]] = shorts[i];
    return by_name;
}

TEST(ShortNames, WhatAlreadyFitsEightDotThree) {
    // The edges are 8 characters before the dot and 3 after it: ABCDEFGH.DSK fits, ABCDEFGHI.DSK
    // and A.DSKX do not. Lower case counts as fitting, since it only needs upper-casing.
    const struct {
        const char* name;
        bool fits;
    } cases[] = {
        {"A.DSK", true},          {"game.dsk", true},   {"README", true},
        {"ABCDEFGH.DSK", true},   {"FOO~1.DSK", true},  {"$(A)-B_.{}", true},
        {"ABCDEFGHI.DSK", false}, {"A.DSKX", false},    {"A.B.C", false},
        {".hidden", false},       {"NAME.", false},     {"", false},
        {"MY GAME.DSK", false},   {"A+B.DSK", false},   {"A[1].DSK", false},
        {"\xC3\x9C.DSK", false},  {"A\x1B.DSK", false}, {".", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::fits_short_name(c.name), c.fits) << c.name;
}

TEST(ShortNames, FittingNamesAreUpperCasedOthersGetUniqueAliases) {
    const Names names = {
        "LongNames.dsk",
        "LongNamesToo.dsk",
        "game.dsk",
        "A.DSK",
        ".hidden",
        "my disk.dsk",
        "\xC3\x9C"  // NOLINT(bugprone-suspicious-missing-comma): "be" would join the escape
        "ber.po",
        "x.tar.gz",
        "FOOBAR~1.DSK",
        "FoobarBaz.dsk",
        "...",
        "DOS33.master.dsk",
    };
    // An alias takes up to six characters of the base, a ~ and a number. The last dot starts the
    // extension and other dots vanish, so x.tar.gz becomes XTAR~1.GZ; a leading dot starts none,
    // so .hidden becomes HIDDEN~1. The two bytes of the UTF-8 letter each turn into an underscore.
    const std::map<std::string, std::string> expected = {
        {"LongNames.dsk", "LONGNA~1.DSK"},
        {"LongNamesToo.dsk", "LONGNA~2.DSK"},
        {"game.dsk", "GAME.DSK"},
        {"A.DSK", "A.DSK"},
        {".hidden", "HIDDEN~1"},
        {"my disk.dsk", "MYDISK~1.DSK"},
        {"\xC3\x9C"
         "ber.po",
         "__BER~1.PO"},
        {"x.tar.gz", "XTAR~1.GZ"},
        {"FOOBAR~1.DSK", "FOOBAR~1.DSK"},  // a real name the aliases step around
        {"FoobarBaz.dsk", "FOOBAR~2.DSK"},
        {"...", "_~1"},
        {"DOS33.master.dsk", "DOS33M~1.DSK"},
    };
    EXPECT_EQ(shorts_of(names), expected);
    for (const auto& [name, short_name] : expected) {
        EXPECT_LE(short_name.size(), 12u) << name;
        EXPECT_TRUE(pc::fits_short_name(short_name)) << short_name;
    }
}

TEST(ShortNames, AliasesDependOnTheSetNotTheOrder) {
    Names names;
    // The numbers 101 to 112 all have three digits, so sorting them as text or as numbers gives
    // the same order, and twelve of them go past ~9.
    for (int i = 1; i <= 12; ++i) names.push_back("DiskNumber" + std::to_string(100 + i) + ".dsk");
    names.push_back("game.dsk");
    names.push_back("GAME.DSK");
    const std::map<std::string, std::string> first = shorts_of(names);
    std::reverse(names.begin(), names.end());
    EXPECT_EQ(shorts_of(names), first);
    std::rotate(names.begin(), names.begin() + 5, names.end());
    EXPECT_EQ(shorts_of(names), first);
    // Past ~9 the base gives way to the number.
    EXPECT_EQ(first.at("DiskNumber101.dsk"), "DISKNU~1.DSK");
    EXPECT_EQ(first.at("DiskNumber109.dsk"), "DISKNU~9.DSK");
    // ~10 takes three of the eight places, which leaves five for the base.
    EXPECT_EQ(first.at("DiskNumber110.dsk"), "DISKN~10.DSK");
    EXPECT_EQ(first.at("DiskNumber112.dsk"), "DISKN~12.DSK");
    // Names that differ only in case share no short name: both get aliases.
    EXPECT_EQ(first.at("GAME.DSK"), "GAME~1.DSK");
    // GAME.DSK has number 1 in each order tried, in line with upper case coming before lower case
    // in byte order.
    EXPECT_EQ(first.at("game.dsk"), "GAME~2.DSK");
}

TEST(ShortNames, ANameMeansTheOneEntryItMatchesIgnoringCaseOrAsAnAlias) {
    const Names names = {"LongNames.dsk", "Apple.dsk", "game.dsk", "GAME.DSK", "B.DSK"};
    const Names shorts = pc::short_names(names);
    // entry is an index into names, or one of two codes that tell no match from more than one.
    // GAME~1.DSK is entry 3 and GAME~2.DSK entry 2, so the aliases still reach both files where
    // the plain name is ambiguous.
    const struct {
        const char* wanted;
        int entry;
    } cases[] = {
        {"LONGNA~1.DSK", 0},
        {"longna~1.dsk", 0},
        {"LONGNAMES.DSK", 0},  // the long name itself, case aside
        {"LongNames.dsk", 0},
        {"APPLE.DSK", 1},
        {"b.dsk", 4},
        {"GAME~1.DSK", 3},
        {"GAME~2.DSK", 2},
        {"GAME.DSK", pc::AMBIGUOUS},  // even spelt exactly: DOS knows no case
        {"game.dsk", pc::AMBIGUOUS},
        {"LONGNA~2.DSK", pc::NO_ENTRY},
        {"C.DSK", pc::NO_ENTRY},
        {"", pc::NO_ENTRY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pc::find_entry(names, shorts, c.wanted), c.entry) << c.wanted;
    }
}

}  // namespace
