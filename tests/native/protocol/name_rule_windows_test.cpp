#include "protocol/name_rule_windows.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/case_name.h"

namespace {

struct NameCase {
    const char* name;
    bool allowed;
};

class WindowsName : public testing::TestWithParam<NameCase> {};

TEST_P(WindowsName, IsAllowedOnlyInsideTheCurrentDirectory) {
    EXPECT_EQ(protocol::windows_name_allowed(GetParam().name), GetParam().allowed)
        << '"' << GetParam().name << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowsName,
    testing::Values(
        // Plain names, subdirectories, dots that are not a way up.
        NameCase{"A.DSK", true}, NameCase{"GAMES\\ZORK.DSK", true}, NameCase{"GAMES/ZORK", true},
        NameCase{".HIDDEN", true}, NameCase{"A..B", true}, NameCase{"..A", true},
        NameCase{"./A.DSK", true}, NameCase{"CONSOLE.DSK", true}, NameCase{"COM10", true},
        NameCase{"COM0.DSK", true}, NameCase{"LPT", true}, NameCase{"NULL", true},
        NameCase{"MY DISK", true},
        // Empty, absolute, UNC and device namespaces.
        NameCase{"", false}, NameCase{"\\WINDOWS\\WIN.INI", false}, NameCase{"/etc/passwd", false},
        NameCase{"\\\\SERVER\\SHARE\\A", false}, NameCase{"\\\\.\\COM1", false},
        // Ways up, also as Windows reads them once it drops trailing dots and spaces.
        NameCase{"..", false}, NameCase{"..\\A.DSK", false}, NameCase{"../A.DSK", false},
        NameCase{"SUB\\..\\..\\A", false}, NameCase{"SUB/..", false}, NameCase{"...", false},
        NameCase{".. ", false}, NameCase{"SUB\\. .\\A", false}, NameCase{"SUB\\\\A", false},
        NameCase{".", false},
        // Drives and streams.
        NameCase{"C:A.DSK", false}, NameCase{"C:\\A.DSK", false}, NameCase{"A.DSK:SECRET", false},
        NameCase{"A.DSK::$DATA", false},
        // Devices, in any case, with any extension, trailing spaces, in a subdirectory.
        NameCase{"CON", false}, NameCase{"prn", false}, NameCase{"Aux.dsk", false},
        NameCase{"NUL", false}, NameCase{"nul.tar.gz", false}, NameCase{"COM1", false},
        NameCase{"com9.txt", false}, NameCase{"LPT1", false}, NameCase{"lpt9.DSK", false},
        NameCase{"NUL  .DSK", false}, NameCase{"SUB\\CON", false}, NameCase{"CONOUT$", false},
        NameCase{"conin$.x", false},
        // Control bytes never reach the system.
        NameCase{"A\rB", false}, NameCase{"\x1B[2J", false}, NameCase{"A\x7F", false}),
    [](const auto& info) {
        return (info.param.allowed ? "allowed_" : "refused_") + test::case_name(info.param.name);
    });

}  // namespace
