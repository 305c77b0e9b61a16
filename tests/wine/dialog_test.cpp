// The dialog edition end to end: SBL.EXE under Wine on an Xvfb display of the test's,
// COM1 and COM2 on ptys, driven by keys as a user drives it (Enter is Connect, ESC is
// Reset) and read from beside it by the dialog probe. Screenshots of each test land in
// build/screens.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>

#include <string>

#include "tests/support/dialog_session.h"

namespace {

constexpr unsigned WM_XFER_PROGRESS = 1027;
constexpr unsigned WM_XFER_BAD_CRC = 1029;

std::string Shot(const std::string& name) {
    mkdir(SBL_BUILD_DIR "/screens", 0755);
    return SBL_BUILD_DIR "/screens/" + name + ".png";
}

speed_t LineSpeed(const test::Pty& line) {
    termios t{};
    tcgetattr(line.master(), &t);
    return cfgetospeed(&t);
}

const std::string kCompact = "Sorbel|&Connect|Ready.|1|19200|10|0 0 0 0 0|1";
const std::string kConnected = "Sorbel|Dis&connect|Ready.|1|19200|10|0 0 0 0 0|1";

TEST(DialogOnDisplay, StartsCompactAndEnterConnectsAndDisconnects) {
    test::DialogSession s;
    EXPECT_EQ(s.State(), kCompact);
    EXPECT_FALSE(test::Held(s.com1.slave_path()));  // the program starts disconnected
    s.Screenshot(Shot("start"));

    s.Keys("Return");
    EXPECT_EQ(s.WaitState(kConnected), kConnected);
    EXPECT_TRUE(test::Held(s.com1.slave_path()));
    EXPECT_EQ(LineSpeed(s.com1), static_cast<speed_t>(B19200));
    s.Screenshot(Shot("connected"));

    s.Keys("Return");
    EXPECT_EQ(s.WaitState(kCompact), kCompact);
    EXPECT_FALSE(test::Held(s.com1.slave_path()));
}

TEST(DialogOnDisplay, ASpeedOrPortChosenWhileConnectedReopensThePort) {
    test::DialogSession s({"9600"});
    s.Keys("Return");
    s.WaitState("Sorbel|Dis&connect|Ready.|1|9600|10|0 0 0 0 0|1");
    EXPECT_EQ(LineSpeed(s.com1), static_cast<speed_t>(B9600));
    // Tab to the speed list, the next rate down the list.
    s.Keys("Tab Down");
    EXPECT_EQ(s.WaitState("Sorbel|Dis&connect|Ready.|1|19200|10|0 0 0 0 0|1"),
              "Sorbel|Dis&connect|Ready.|1|19200|10|0 0 0 0 0|1");
    EXPECT_EQ(LineSpeed(s.com1), static_cast<speed_t>(B19200));
    // Back to the port list: port 2 from it moves the connection to COM2.
    s.Keys("shift+Tab Down");
    EXPECT_EQ(s.WaitState("Sorbel|Dis&connect|Ready.|2|19200|10|0 0 0 0 0|1"),
              "Sorbel|Dis&connect|Ready.|2|19200|10|0 0 0 0 0|1");
    EXPECT_TRUE(test::WaitFor([&] { return !test::Held(s.com1.slave_path()); }));
    EXPECT_TRUE(test::Held(s.com2.slave_path()));
}

TEST(DialogOnDisplay, APortThatDoesNotExistGivesTheBoxAndStaysDisconnected) {
    test::DialogSession s({"3"});
    s.Keys("Return");
    std::string boxes;
    EXPECT_TRUE(test::WaitFor([&] { return (boxes = s.Boxes()) != "none"; })) << boxes;
    EXPECT_EQ(boxes, "SBL: No such COM port on this system.");
    s.Screenshot(Shot("no_such_port"));
    s.Keys("Return", test::Shell("xdotool search --onlyvisible --name '^SBL$'"));
    EXPECT_TRUE(test::WaitFor([&] { return s.Boxes() == "none"; }));
    EXPECT_EQ(s.State(), "Sorbel|&Connect|Ready.|3|19200|10|0 0 0 0 0|1");
}

TEST(DialogOnDisplay, NoticesShowAndEscResetsWithThePortKeptOpen) {
    test::DialogSession s;
    s.Keys("Return");
    s.WaitState(kConnected);
    ASSERT_EQ(s.Post(WM_XFER_PROGRESS, 111), "ok");
    ASSERT_EQ(s.Post(WM_XFER_PROGRESS, 300), "ok");
    ASSERT_EQ(s.Post(WM_XFER_BAD_CRC, 546), "ok");
    const std::string error =
        "Sorbel|Dis&connect|Track $22, sector $2: bad CRC|1|19200|10|111 0 76 0 0|1";
    EXPECT_EQ(s.WaitState(error), error);
    s.Screenshot(Shot("bad_crc"));
    s.Keys("Escape");
    EXPECT_EQ(s.WaitState(kConnected), kConnected);
    EXPECT_TRUE(test::Held(s.com1.slave_path()));
}

TEST(DialogOnDisplay, TheAboutBoxOpensFromTheSystemMenuWhileNoticesGoOn) {
    test::DialogSession s;
    s.Keys("alt+space Up Return");  // the last item of the system menu
    std::string boxes;
    EXPECT_TRUE(test::WaitFor([&] { return (boxes = s.Boxes()) != "none"; })) << boxes;
    EXPECT_EQ(boxes.rfind("About Sorbel: Sorbel    version 1.23 (2) ", 0), 0u) << boxes;
    // Behind the box the dialog takes no input but still handles what is posted to it.
    ASSERT_EQ(s.Post(WM_XFER_PROGRESS, 50), "ok");
    EXPECT_EQ(s.WaitState("Sorbel|&Connect|Ready.|1|19200|10|50 0 0 0 0|0"),
              "Sorbel|&Connect|Ready.|1|19200|10|50 0 0 0 0|0");
    s.Screenshot(Shot("about"));
    s.Keys("Return", test::Shell("xdotool search --onlyvisible --name '^About Sorbel$'"));
    EXPECT_TRUE(test::WaitFor([&] { return s.Boxes() == "none"; }));
    EXPECT_EQ(s.WaitState("Sorbel|&Connect|Ready.|1|19200|10|50 0 0 0 0|1"),
              "Sorbel|&Connect|Ready.|1|19200|10|50 0 0 0 0|1");
}

TEST(DialogOnDisplay, ClosingEndsTheProgramAndFreesThePort) {
    test::DialogSession s;
    s.Keys("Return");
    s.WaitState(kConnected);
    ASSERT_TRUE(test::Held(s.com1.slave_path()));
    s.Keys("alt+F4");
    EXPECT_EQ(s.WaitExit(15000), 0);
    EXPECT_FALSE(test::Held(s.com1.slave_path()));
}

}  // namespace
