// build/sbl in tmux asks its port for low-latency mode and turns it off again on every
// way out: Q (after an ESC too), Ctrl-C, SIGTERM, and a pulled adapter. The port is a
// pty that plays a driver with the mode (tests/support/serial_shim.cpp, preloaded),
// which writes down every change.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/support/apple.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;
using test::Tmux;

const std::string SBL = std::string(SBL_BUILD_DIR) + "/sbl";

std::string pts_name(const std::string& slave) {
    return slave.substr(std::string("/dev/").size());
}

// The changes the program made to one pty, in order.
std::vector<std::string> changes(const fs::path& log, const std::string& slave) {
    std::ifstream in(log);
    std::vector<std::string> out;
    const std::string prefix = pts_name(slave) + " low latency ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    }
    return out;
}

std::vector<std::string> on_off(int times) {
    std::vector<std::string> v;
    for (int i = 0; i < times; ++i) v.insert(v.end(), {"on", "off"});
    return v;
}

// The console edition on COM1, which is the device at `com1` (a pty or a link to one).
struct Served {
    test::TempDir dir;
    fs::path log = dir.path() / "serial.log";
    Tmux tmux;
    explicit Served(const std::string& com1)
        : tmux("cd " + test::quoted(dir.path().string()) + " && " + SBL +
                   " 1 115200; echo \"[exit $?]\"; exec sleep 1000",
               {"SBL_COM1=" + com1, "SBL_COM2=", "LC_ALL=C.UTF-8",
                std::string("LD_PRELOAD=") + SERIAL_SHIM, "SBL_TEST_SERIAL_LOG=" + log.string(),
                // The shim comes before the sanitizer's runtime in an ASan build.
                "ASAN_OPTIONS=verify_asan_link_order=0"}) {
        EXPECT_TRUE(tmux.wait_for("READY.")) << tmux.capture();
    }
};

TEST(LowLatencyMode, TurnedOffAgainOnEveryWayOut) {
    struct Case {
        const char* what;
        std::function<void(Served&, test::Pty&)> act;
        int status;
        int opens;
    };
    const Case cases[] = {
        {"Q", [](Served& s, test::Pty&) { s.tmux.keys("q"); }, 0, 1},
        {"Ctrl-C", [](Served& s, test::Pty&) { s.tmux.keys("C-c"); }, 128 + SIGINT, 1},
        {"SIGTERM", [](Served& s, test::Pty&) { kill(s.tmux.program_pid(), SIGTERM); },
         128 + SIGTERM, 1},
        {"ESC during a put, then Q",
         [](Served& s, test::Pty& com1) {
             test::apple::PutOptions stall;
             stall.stop_after = 10;
             test::apple::put(com1, "STUCK.DSK", test::sparse_image(), stall);
             ASSERT_TRUE(s.tmux.wait_for("Receiving file STUCK.DSK")) << s.tmux.capture();
             s.tmux.keys("Escape");
             ASSERT_TRUE(s.tmux.wait_until([](const std::string& c) {
                 return test::line_of(c, 9) == "READY." &&
                        test::line_of(c, 12).find("\u25A0") == std::string::npos;
             })) << s.tmux.capture();
             s.tmux.keys("q");
         },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Pty com1;
        Served s(com1.slave_path());
        EXPECT_EQ(changes(s.log, com1.slave_path()), std::vector<std::string>{"on"})
            << "asked for at open";
        c.act(s, com1);
        EXPECT_EQ(test::wait_for_exit(s.tmux), c.status) << s.tmux.capture();
        EXPECT_EQ(changes(s.log, com1.slave_path()), on_off(c.opens));
    }
}

// A pulled adapter takes its setting with it; the one plugged in instead is asked
// again, and Q turns it off.
TEST(LowLatencyMode, AskedAgainOfTheAdapterPluggedInAfterAPull) {
    test::TempDir links;
    const fs::path link = links.path() / "ttyUSB0";
    auto first = std::make_unique<test::Pty>();
    // A master that tmux or the server inherited would keep the adapter plugged in.
    fcntl(first->master(), F_SETFD, FD_CLOEXEC);
    fs::create_symlink(first->slave_path(), link);
    Served s(link.string());
    const std::string first_slave = first->slave_path();

    first->close_master();
    fs::remove(link);
    ASSERT_TRUE(s.tmux.wait_for("went away")) << s.tmux.capture();
    test::Pty second;
    fs::create_symlink(second.slave_path(), link);
    ASSERT_TRUE(s.tmux.wait_for("is back")) << s.tmux.capture();
    first.reset();
    s.tmux.keys("q");
    EXPECT_EQ(test::wait_for_exit(s.tmux), 0) << s.tmux.capture();
    EXPECT_EQ(changes(s.log, second.slave_path()), on_off(1));
    const std::vector<std::string> before = changes(s.log, first_slave);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.front(), "on");
}

}  // namespace
