/*
 * Checks which names check_name accepts and, for the others, which reason it gives. The first test
 * uses the default path syntax; the second runs one table under both that and a DOS syntax, where
 * the backslash also separates and a colon marks a drive. The expected verdicts also fix which
 * reason wins when several fit.
 */
#include "protocol/name_rule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using protocol::NameVerdict;

TEST(NameRule, KeepsNamesInTheCurrentDirectoryAndPrintable) {
    struct Case {
        std::string name;
        NameVerdict verdict;
    };
    // Only a component of exactly two dots counts as the way up: ..DSK and a/... pass, while a/..
    // is refused though it only leads back to the start.
    const Case cases[] = {
        {"GAMES.DSK", NameVerdict::allowed},
        {"sub/DISK.DSK", NameVerdict::allowed},
        {"..DSK", NameVerdict::allowed},
        {"a/...", NameVerdict::allowed},
        {"", NameVerdict::empty},
        {"/etc/passwd", NameVerdict::absolute},
        {"..", NameVerdict::parent},
        {"../X.DSK", NameVerdict::parent},
        {"a/../../X.DSK", NameVerdict::parent},
        {"a/..", NameVerdict::parent},
        {std::string("A\x1B[2JB.DSK"), NameVerdict::control_byte},
        {std::string("A\nB"), NameVerdict::control_byte},
        {std::string("DEL\x7F"), NameVerdict::control_byte},
        {std::string("\x01"), NameVerdict::control_byte},
    };
    for (const Case& c : cases)
        EXPECT_EQ(protocol::check_name(c.name.c_str()), c.verdict) << c.name;
    // A compile-time check: name_allowed has to stay usable in constant expressions, or the test
    // stops building.
    static_assert(protocol::name_allowed("A.DSK") && !protocol::name_allowed("../A"));
}

TEST(NameRule, FollowsThePlatformsSeparatorsAndDrives) {
    constexpr protocol::PathSyntax dos{"/\\", ':'};
    struct Case {
        const char* name;
        NameVerdict posix;
        NameVerdict on_dos;
    };
    // On DOS the name ../A: fits two reasons and yields drive, so the colon outranks the parent
    // step.
    const Case cases[] = {
        {"GAMES.DSK", NameVerdict::allowed, NameVerdict::allowed},
        {"SUB\\A.DSK", NameVerdict::allowed, NameVerdict::allowed},
        {"..\\ROOT.DSK", NameVerdict::allowed, NameVerdict::parent},  // one odd name on POSIX
        {"A\\..\\..\\B", NameVerdict::allowed, NameVerdict::parent},
        {"SUB/..\\X", NameVerdict::allowed, NameVerdict::parent},
        {"\\ROOT.DSK", NameVerdict::allowed, NameVerdict::absolute},
        {"/ROOT.DSK", NameVerdict::absolute, NameVerdict::absolute},
        {"D:NEW.DSK", NameVerdict::allowed, NameVerdict::drive},
        {"A.DSK:", NameVerdict::allowed, NameVerdict::drive},
        {"../A:", NameVerdict::parent, NameVerdict::drive},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(protocol::check_name(c.name), c.posix) << c.name;
        EXPECT_EQ(protocol::check_name(c.name, dos), c.on_dos) << c.name;
    }
}

}  // namespace
