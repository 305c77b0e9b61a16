/*
 * Runs check_name over accepted and refused names, expecting the exact verdict for each, so a
 * refusal for the wrong reason fails too.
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
    // Dots alone don't refuse a name: "..DSK" and "a/..." pass, while a whole component ".." is
    // refused wherever it stands.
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
    // Evaluated by the compiler, so name_allowed must stay usable in constant expressions.
    static_assert(protocol::name_allowed("A.DSK") && !protocol::name_allowed("../A"));
}

}  // namespace
