#include "platform/wine/wine_prefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace {

// The C++ escapes leave doubled backslashes in the section names, as the registry text has them.
// The second section is there to show that a rewrite stops at the end of the first.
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
    // Text without the section gives an empty optional, not an empty map.
    EXPECT_FALSE(wine::read_ports("WINE REGISTRY Version 2\n"));
}

TEST(PortMap, ReplacesOnlyTheValuesOfTheSection) {
    // The 5 must not show up in the result: a section that is already there keeps its header
    // number. In the next test the 42 becomes the number of a new header.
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
    // The quote and the backslash would break the quoted value if written raw, and the two UTF-8
    // bytes C3 A9 are the one character U+00E9, written as \x{00e9}.
    const wine::PortMap map{{1, "/home/o\"b\\x/com1"}, {3, "/home/caf\xC3\xA9/com3"}};
    const std::string out = wine::write_ports("WINE REGISTRY Version 2\n", map, 42);
    EXPECT_NE(out.find("[Software\\\\Wine\\\\Ports] 42\n"), std::string::npos);
    EXPECT_NE(out.find("\"COM3\"=\"/home/caf\\x{00e9}/com3\""), std::string::npos);
    const auto back = wine::read_ports(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, map);
    // FF can't occur in UTF-8, so it has no character to write; a line break would split the
    // value's line. Both are refused by a throw.
    EXPECT_THROW(wine::write_ports("", {{1, "/bad\xFF"}}, 0), std::runtime_error);
    EXPECT_THROW(wine::write_ports("", {{1, "/bad\nline"}}, 0), std::runtime_error);
}

// A run's copy of a prefix: its own registry and drive, Wine's program files shared,
// no port links of the first run's; made again only when Wine has set the first
// prefix up anew.
TEST(RunPrefix, ACopyOwnsItsRegistryAndSharesWinesFiles) {
    namespace fs = std::filesystem;
    const fs::path base = SBL_BUILD_DIR "/wine/copy-test";
    const fs::path copy = wine::run_prefix(base.string(), 2);
    EXPECT_EQ(wine::run_prefix(base.string(), 1), base.string());
    EXPECT_EQ(copy.string(), base.string() + "-2");
    // Trailing slashes go before the suffix is added; otherwise "-3" would name an entry inside
    // the first prefix.
    EXPECT_EQ(wine::run_prefix(base.string() + "//", 3), base.string() + "-3");
    // Clears what a run that ended early may have left.
    fs::remove_all(base);
    fs::remove_all(copy);
    const auto write = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    };
    write(base / "system.reg", "registry");
    write(base / ".update-timestamp", "1");
    write(base / "drive_c/windows/system32/kernel32.dll", "dll");
    write(base / "drive_c/windows/win.ini", "ini");
    write(base / "sorbel-ports/.keep", "");
    fs::create_directories(base / "dosdevices");
    fs::create_symlink("../drive_c", base / "dosdevices/c:");
    fs::create_symlink("/dev/null", base / "sorbel-ports/com1");

    wine::copy_prefix(base.string(), copy.string());
    // equivalent compares the files themselves, not their contents: a registry shared by a link
    // would fail here, and kernel32.dll below must be shared.
    EXPECT_FALSE(fs::equivalent(base / "system.reg", copy / "system.reg"));
    EXPECT_FALSE(
        fs::equivalent(base / "drive_c/windows/win.ini", copy / "drive_c/windows/win.ini"));
    EXPECT_TRUE(fs::equivalent(base / "drive_c/windows/system32/kernel32.dll",
                               copy / "drive_c/windows/system32/kernel32.dll"));
    // The link's text stays relative, so c: in the copy leads to the copy's own drive_c.
    EXPECT_EQ(fs::read_symlink(copy / "dosdevices/c:"), "../drive_c");
    // symlink_status does not follow links, so even a dangling one would count as present.
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy / "sorbel-ports")));

    // Up to date: left as it is (what its runs wrote stays).
    write(copy / "system.reg", "the copy's own");
    wine::copy_prefix(base.string(), copy.string());
    std::ifstream kept(copy / "system.reg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "the copy's own");
    // Wine updated the first prefix: the copy is made again.
    write(base / ".update-timestamp", "2");
    wine::copy_prefix(base.string(), copy.string());
    std::ifstream fresh(copy / "system.reg");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(fresh), {}), "registry");
    EXPECT_FALSE(fs::exists(copy.string() + ".new"));
    EXPECT_FALSE(fs::exists(copy.string() + ".old"));
    fs::remove_all(base);
    fs::remove_all(copy);
}

}  // namespace
