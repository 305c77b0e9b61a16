// build/sbl in tmux when its serial line is in trouble: a device it cannot open, and an
// adapter pulled while idle or mid-transfer and plugged in again. The adapter is a pty
// behind a link path (as udev names a USB adapter), joined by a cable the test can pull
// to the pty a2client plays the Apple II on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/apple.h"
#include "tests/support/cable.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;
using test::Cable;
using test::Tmux;

const std::string SBL = std::string(SBL_BUILD_DIR) + "/sbl";
const std::string A2CLIENT = std::string(SBL_BUILD_DIR) + "/a2client";

std::string program(const test::TempDir& dir, const std::string& args) {
    return "cd " + test::quoted(dir.path().string()) + " && " + SBL + " " + args +
           "; echo \"[exit $?]\"; exec sleep 1000";
}

// a2client's commands over the Apple II's end of the cable; its exit status.
int apple(const Cable& cable, const test::TempDir& dir, const std::string& commands) {
    const std::string cmd = "cd " + test::quoted(dir.path().string()) + " && " + A2CLIENT +
                            " --device " + cable.apple_device() + " --log client.log " + commands;
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Served {
    test::TempDir dir;
    Cable cable{dir.path() / "ttyUSB0"};
    Tmux tmux{program(dir, "1 115200"),
              {"SBL_COM1=" + cable.link().string(), "SBL_COM2=", "LC_ALL=C.UTF-8"}};
    Served() { EXPECT_TRUE(tmux.wait_for("READY.")) << tmux.capture(); }
    std::string gone() const {
        return "COM1: " + cable.link().string() + " went away; waiting for it to come back.";
    }
    std::string back() const { return "COM1: " + cable.link().string() + " is back."; }
};

TEST(PulledAdapter, IdleTheServerSaysSoAndHearsTheAppleAgainOnceItIsBack) {
    Served s;
    test::write_file(s.dir.path() / "disk.dsk", test::random_image(7));
    s.cable.pull();
    ASSERT_TRUE(s.tmux.wait_for(s.gone())) << s.tmux.capture();
    EXPECT_EQ(test::line_of(s.tmux.capture(), 9), "READY.");
    EXPECT_EQ(test::line_of(s.tmux.capture(), 20), s.gone()) << "on the message row";
    usleep(600000);  // the looks find nothing for a while
    s.cable.plug();
    ASSERT_TRUE(s.tmux.wait_for(s.back())) << s.tmux.capture();
    EXPECT_EQ(test::line_of(s.tmux.capture(), 20), s.back());
    EXPECT_EQ(apple(s.cable, s.dir, "put disk.dsk COPY.DSK get COPY.DSK back.dsk"), 0);
    EXPECT_EQ(test::read_file(s.dir.path() / "back.dsk"), test::random_image(7));
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
}

// The copy cut off by the pull is refused by the Apple II once the line is back (the
// server's filler ends it) and sent again: the get goes on, and the image arrives whole.
TEST(PulledAdapter, MidTransferTheAppleIisRetriesCarryTheGetOn) {
    Served s;
    test::write_file(s.dir.path() / "DISK.DSK", test::random_image(3));
    bool told_gone = false, told_back = false;
    s.cable.pull_mid_copy(40000);
    std::jthread unplugger([&] {
        for (int ms = 0; !s.cable.pulled() && ms < 30000; ++ms) usleep(1000);
        told_gone = s.tmux.wait_for(s.gone());
        s.cable.plug();
        told_back = s.tmux.wait_for(s.back());
    });
    const int status = apple(s.cable, s.dir, "get DISK.DSK got.dsk");
    unplugger.join();
    EXPECT_EQ(status, 0) << test::shell_output("cat " + (s.dir.path() / "client.log").string());
    EXPECT_EQ(test::read_file(s.dir.path() / "got.dsk"), test::random_image(3));
    EXPECT_TRUE(told_gone);
    EXPECT_TRUE(told_back);
    EXPECT_TRUE(s.tmux.wait_until([](const std::string& c) {
        return test::line_of(c, 16).ends_with("  OK");
    })) << s.tmux.capture();
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
}

// The Apple II ends its side in the middle of a get (as after a line lost for a while):
// its completion byte comes where the reply to sector 50 was due, then nothing. The get
// ends by itself, WITH ERRORS and where, and the next command is served, met by no
// stray sector bytes.
TEST(LostLine, AGetWhoseAppleIiHasEndedItsSideEndsAndSaysWhere) {
    Served s;
    const test::Bytes image = test::random_image(4);
    test::write_file(s.dir.path() / "DISK.DSK", image);
    EXPECT_EQ(apple(s.cable, s.dir, "--stop-after 50 --hold 0 get DISK.DSK got.dsk raw 00"), 0)
        << test::shell_output("cat " + (s.dir.path() / "client.log").string());
    ASSERT_TRUE(s.tmux.wait_for("File DISK.DSK sent WITH ERRORS in")) << s.tmux.capture();
    const std::string screen = s.tmux.capture();  // the result runs on into row 21
    EXPECT_NE((test::line_of(screen, 20) + test::line_of(screen, 21))
                  .find("Line lost at track $03, sector $0D."),
              std::string::npos)
        << screen;
    EXPECT_TRUE(
        s.tmux.wait_until([](const std::string& c) { return test::line_of(c, 9) == "READY."; }));
    EXPECT_EQ(apple(s.cable, s.dir, "get DISK.DSK again.dsk"), 0);
    EXPECT_EQ(test::read_file(s.dir.path() / "again.dsk"), image);
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
}

// ESC in a get whose Apple II went silent: the message row says where it was abandoned.
TEST(LostLine, EscInAGetSaysWhereItWasAbandoned) {
    Served s;
    test::write_file(s.dir.path() / "DISK.DSK", test::random_image(6));
    EXPECT_EQ(apple(s.cable, s.dir, "--stop-after 40 --hold 0 get DISK.DSK got.dsk"), 5);
    ASSERT_TRUE(s.tmux.wait_for("Sending file DISK.DSK")) << s.tmux.capture();
    s.tmux.keys("Escape");
    EXPECT_TRUE(s.tmux.wait_for("Get of DISK.DSK abandoned at track $02, sector $07."))
        << s.tmux.capture();
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0);
}

// While the adapter is away ESC still abandons the transfer; the port then cannot be
// opened, and the program says why.
TEST(PulledAdapter, EscStillAbandonsATransferWhileTheAdapterIsAway) {
    Served s;
    test::write_file(s.dir.path() / "disk.dsk", test::random_image(5));
    std::jthread client([&] {
        apple(s.cable, s.dir, "--timeout 5 --stop-after 40 --hold 100 put disk.dsk X.DSK");
    });
    ASSERT_TRUE(s.tmux.wait_for("Receiving file X.DSK")) << s.tmux.capture();
    s.cable.pull();
    ASSERT_TRUE(s.tmux.wait_for(s.gone())) << s.tmux.capture();
    s.tmux.keys("Escape");
    ASSERT_TRUE(s.tmux.wait_for("Unable to open port 1 at 115200 bps.")) << s.tmux.capture();
    EXPECT_TRUE(s.tmux.wait_for("COM1 is " + s.cable.link().string() + ": no such device"))
        << s.tmux.capture();
    s.tmux.keys("0", true);
    s.tmux.keys("Enter");
    EXPECT_EQ(wait_for_exit(s.tmux), 255) << s.tmux.capture();
}

TEST(PulledAdapter, QStillQuitsWhileTheAdapterIsAway) {
    Served s;
    s.cable.pull();
    ASSERT_TRUE(s.tmux.wait_for(s.gone())) << s.tmux.capture();
    s.tmux.keys("q");
    EXPECT_EQ(wait_for_exit(s.tmux), 0) << s.tmux.capture();
}

// What the screen says under the failure line, for each reason a port cannot be had.
TEST(OpenFailure, TheRowBelowSaysWhyAndShorterTextsLeaveNothingBehind) {
    test::TempDir dir;
    test::write_file(dir.path() / "plain", {});
    test::Pty held;
    const int holder = ::open(held.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    struct Case {
        std::string device, cause;
    };
    const Case cases[] = {
        {(dir.path() / "none").string(), "no such device"},
        {(dir.path() / "plain").string(), "not a serial device"},
        {"/dev/null", "not a serial device"},
        {held.slave_path(), "in use by another program"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        Tmux tmux(program(dir, "1 115200"), {"SBL_COM1=" + c.device, "SBL_COM2="});
        ASSERT_TRUE(tmux.wait_for("Unable to open port 1 at 115200 bps.")) << tmux.capture();
        const std::string screen = tmux.capture();
        EXPECT_EQ(test::line_of(screen, 8), "             Unable to open port 1 at 115200 bps.");
        EXPECT_EQ(test::line_of(screen, 9), "COM1 is " + c.device + ": " + c.cause);
        // Typed answers put the text on the same rows each time: a shorter one after a
        // longer one holds its own text only.
        for (const char* speed : {"115200", "12"}) {
            tmux.keys("1", true);
            tmux.keys("Enter");
            ASSERT_TRUE(tmux.wait_for("Speed:")) << tmux.capture();
            tmux.keys(speed, true);
            tmux.keys("Enter");
            const std::string unable = std::string("Unable to open port 1 at ") + speed + " bps.";
            EXPECT_TRUE(tmux.wait_until([&](const std::string& now) {
                return test::line_of(now, 9) == unable;
            })) << tmux.capture();
            const std::string again = tmux.capture();
            EXPECT_EQ(test::line_of(again, 10), "COM1 is " + c.device + ": " + c.cause);
        }
        tmux.keys("0", true);
        tmux.keys("Enter");
        EXPECT_EQ(wait_for_exit(tmux), 255) << tmux.capture();
    }
    ::close(holder);
}

}  // namespace
