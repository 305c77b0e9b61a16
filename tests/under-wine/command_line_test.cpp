// The command line: the value of each parameter alone decides port or speed.
#include "windows/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One command line and the texts expected from it. args leaves out the program name, and port and
// speed are both given even when args sets only one, since the other must keep its default of "1"
// or "19200".
struct Case {
    const char* name;
    std::vector<const char*> args;
    const char* port;
    const char* speed;
};

class WindowsCommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsCommandLine, SortsParametersByValue) {
    // Parsing starts after argv[0], so without this entry the first parameter of a case would be
    // skipped.
    std::vector<const char*> argv{"SBL.EXE"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    CTransferCommandLineInfo info;
    AfxParseArguments(info, static_cast<int>(argv.size()), argv.data());
    EXPECT_STREQ(info.m_strPort, GetParam().port);
    EXPECT_STREQ(info.m_strSpeed, GetParam().speed);
}

// The split lies between 9 and 10. Text without a leading number counts as 0, hence a port. The
// result is the number written anew, so "0019200" gives "19200" and "2x" gives "2". Only one
// switch character is stripped: "--5" leaves "-5", which is below 10 and so a port.
INSTANTIATE_TEST_SUITE_P(Parameters, WindowsCommandLine,
                         ::testing::Values(Case{"none", {}, "1", "19200"},
                                           Case{"port_then_speed", {"2", "9600"}, "2", "9600"},
                                           Case{"speed_then_port", {"9600", "2"}, "2", "9600"},
                                           Case{"later_port_wins", {"3", "4"}, "4", "19200"},
                                           Case{"slash_switch", {"/2"}, "2", "19200"},
                                           Case{"dash_switch", {"-2"}, "2", "19200"},
                                           Case{"dash_speed", {"-19200"}, "1", "19200"},
                                           Case{"nine_is_a_port", {"9"}, "9", "19200"},
                                           Case{"ten_is_a_speed", {"10"}, "1", "10"},
                                           Case{"no_number_is_port_0", {"COM2"}, "0", "19200"},
                                           Case{"trailing_letters", {"2x"}, "2", "19200"},
                                           Case{"fast", {"115200"}, "1", "115200"},
                                           Case{"leading_zeros", {"0019200"}, "1", "19200"},
                                           Case{"negative_is_a_port", {"--5"}, "-5", "19200"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Becomes part of the test's name, so each case needs a unique name
                             // of letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// The markers reach ParseParam as ParseCommandLine sets them.
TEST(WindowsCommandLineMarkers, SwitchCharacterStrippedAndLastMarked) {
    struct Recorder : CCommandLineInfo {
        std::vector<std::string> seen;
        // Records the call without passing it to the base class, so only the splitting into
        // parameters is tested here.
        void ParseParam(const char* param, BOOL flag, BOOL last) override {
            seen.push_back(std::string(param) + (flag ? " flag" : "") + (last ? " last" : ""));
        }
    } info;
    // The slash inside "x/y" is not in first place, so it stays and sets no flag.
    const char* argv[] = {"SBL.EXE", "/dde", "-2", "9600", "x/y"};
    AfxParseArguments(info, 5, argv);
    EXPECT_EQ(info.seen, (std::vector<std::string>{"dde flag", "2 flag", "9600", "x/y last"}));
}

}  // namespace
