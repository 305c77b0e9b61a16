#include "protocol/name_rule_dos.h"

#include <gtest/gtest.h>

namespace {

TEST(DosName, OnlyNamesDosKeepsAsGivenAndNoDevice) {
    const struct {
        const char* name;
        bool allowed;
    } cases[] = {
        // 8.3 as given, in any case, in a subfolder, with the characters DOS takes.
        {"A", true},
        {"GAMEDISK.DSK", true},
        {"gamedisk.dsk", true},
        {"GAMEDI~1.DSK", true},
        {"SUB\\ZORK.DSK", true},
        {"SUB/ZORK", true},
        {"A.", true},
        {"$#&!-@^_.{}~", true},
        {"CONSOLE.DSK", true},
        {"COM10", true},
        {"COM0.DSK", true},
        {"LPT", true},
        {"NULL.TXT", true},
        // Names DOS would cut or rewrite into another.
        {"GAMEDISK1.DSK", false},
        {"A.DSKX", false},
        {"A.B.C", false},
        {"LONGFOLDER\\A.DSK", false},
        {"MY DISK", false},
        {"A+B.DSK", false},
        {"A,B", false},
        {"A;B", false},
        {"A=B", false},
        {"[A].DSK", false},
        {"A|B", false},
        {"\"A\"", false},
        {"A*.DSK", false},
        {"A?.DSK", false},
        {".DSK", false},
        {"", false},
        {"SUB\\", false},
        // Devices, with or without an extension, in any case and any folder.
        {"CON", false},
        {"con.dsk", false},
        {"NUL.txt", false},
        {"Aux", false},
        {"PRN", false},
        {"CLOCK$", false},
        {"COM1", false},
        {"com9.DSK", false},
        {"LPT1", false},
        {"SUB\\NUL", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(protocol::dos_name_allowed(c.name), c.allowed) << '"' << c.name << '"';
    }
}

}  // namespace
