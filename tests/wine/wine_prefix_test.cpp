/*
 * Checks that the port map of a Wine registry text can be read and rewritten. The tests pass
 * strings in and compare strings or maps coming out, and feed written text back to the reader so
 * both directions must agree.
 */
#include "platform/wine/wine_prefix.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Escaped twice: the four backslashes in this literal are two in the text, which is how the header
// stands there.
const char* const REG =
    "WINE REGISTRY Version 2\n"
    "\n"
    "[Software\\\\Wine\\\\Ports] 1798703365\n"
    "#time=1dd98fb74fedf34\n"
    "\"COM1\"=\"/dev/ttyS0\"\n"
    "\"COM4\"=\"/old/link\"\n"
    "\n"
    "[System\\\\Other] 1\n"
    "@=\"kept\"\n";

TEST(PortMap, ReadsTheSection) {
    const auto ports = wine::read_ports(REG);
    ASSERT_TRUE(ports);
    EXPECT_EQ(*ports, (wine::PortMap{{1, "/dev/ttyS0"}, {4, "/old/link"}}));
    // A text without the section gives no map at all, as opposed to an empty one.
    EXPECT_FALSE(wine::read_ports("WINE REGISTRY Version 2\n"));
}

TEST(PortMap, ReplacesOnlyTheValuesOfTheSection) {
    // The 5 must not show up: an existing header keeps its own number.
    const std::string out = wine::write_ports(REG, {{2, "/p/com2"}}, 5);
    EXPECT_EQ(out,
              "WINE REGISTRY Version 2\n"
              "\n"
              "[Software\\\\Wine\\\\Ports] 1798703365\n"
              "#time=1dd98fb74fedf34\n"
              "\"COM2\"=\"/p/com2\"\n"
              "\n"
              "[System\\\\Other] 1\n"
              "@=\"kept\"\n");
    EXPECT_EQ(*wine::read_ports(out), (wine::PortMap{{2, "/p/com2"}}));
}

TEST(PortMap, AddsAMissingSectionAndRoundTripsOddPaths) {
    const wine::PortMap map{{1, "/home/o\"b\\x/com1"}, {3, "/home/caf\xC3\xA9/com3"}};
    const std::string out = wine::write_ports("WINE REGISTRY Version 2\n", map, 42);
    EXPECT_NE(out.find("[Software\\\\Wine\\\\Ports] 42\n"), std::string::npos);
    // The UTF-8 pair C3 A9 is U+00E9, written as a four-digit escape.
    EXPECT_NE(out.find("\"COM3\"=\"/home/caf\\x{00e9}/com3\""), std::string::npos);
    const auto back = wine::read_ports(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, map);
    EXPECT_THROW(wine::write_ports("", {{1, "/bad\xFF"}}, 0), std::runtime_error);
    EXPECT_THROW(wine::write_ports("", {{1, "/bad\nline"}}, 0), std::runtime_error);
}

}  // namespace
