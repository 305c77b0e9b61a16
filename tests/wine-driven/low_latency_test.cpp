// The launcher's low-latency mode for the ports it maps: asked of each device before
// the program starts, turned off at the end only where it was turned on, and only on
// the device node it was turned on for. A driver the test plays stands in for the
// ioctl; the devices are ptys.
#include "platform/wine/low_latency.h"

#include <gtest/gtest.h>
#include <linux/serial.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/pty.h"
#include "tests/support/wine_probe.h"

namespace {

namespace fs = std::filesystem;

// Low-latency flags per device node, and what was changed on which.
std::map<dev_t, int> g_flags;
std::vector<std::string> g_changes;
std::map<dev_t, std::string> g_names;

int fake_ioctl(int fd, unsigned long request, void* arg) {
    struct stat st {};
    fstat(fd, &st);
    auto* s = static_cast<serial_struct*>(arg);
    if (request == TIOCGSERIAL) {
        *s = serial_struct{};
        s->flags = g_flags[st.st_rdev];
        return 0;
    }
    g_flags[st.st_rdev] = s->flags;
    g_changes.push_back(g_names[st.st_rdev] + (s->flags & ASYNC_LOW_LATENCY ? " on" : " off"));
    return 0;
}

dev_t node(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_rdev;
}

TEST(LauncherLowLatency, OnWhileTheProgramRunsAndOffAfterWhereItWasOff) {
    test::Pty adapter, already, later;
    g_flags = {{node(already.slave_path()), ASYNC_LOW_LATENCY}};
    g_names = {{node(adapter.slave_path()), "adapter"},
               {node(already.slave_path()), "already"},
               {node(later.slave_path()), "later"}};
    g_changes.clear();
    const fs::path dir = fs::path(::testing::TempDir()) / "launcher_low_latency";
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        test::Pty second;
        g_names[node(second.slave_path())] = "second";
        fs::create_symlink(second.slave_path(), dir / "ttyUSB2");
        const wine::LowLatencyPorts ports({adapter.slave_path(), already.slave_path(), "",
                                           "/nonexistent/ttyUSB0", (dir / "ttyUSB2").string()},
                                          fake_ioctl);
        EXPECT_EQ(g_changes, (std::vector<std::string>{"adapter on", "second on"}));
        // A name that leads to another device by the end.
        fs::remove(dir / "ttyUSB2");
        fs::create_symlink(later.slave_path(), dir / "ttyUSB2");
        g_changes.clear();
    }
    EXPECT_EQ(g_changes, std::vector<std::string>{"adapter off"})
        << "not the device that took the other's name, nor the one found on";
    EXPECT_EQ(g_flags[node(already.slave_path())], ASYNC_LOW_LATENCY);
}

TEST(LauncherLowLatency, OnlyThePortsThatSblComNames) {
    for (int n = 1; n <= 9; ++n) unsetenv(("SBL_COM" + std::to_string(n)).c_str());
    setenv("SBL_COM2", "/dev/ttyUSB0", 1);
    setenv("SBL_COM3", "", 1);
    EXPECT_EQ(wine::mapped_devices(), (std::vector<std::string>{"/dev/ttyUSB0", ""}));
}

// The launcher itself, over a pty that plays a driver with the mode (the tests' serial
// shim, preloaded into the launcher and so into Wine): on before the program is up,
// off once it has ended.
TEST(LauncherLowLatency, TheLauncherTurnsItOnForTheRunAndOffAfter) {
    test::Pty line;
    const fs::path log = fs::path(::testing::TempDir()) / "launcher_serial.log";
    fs::remove(log);
    setenv("LD_PRELOAD", SERIAL_SHIM, 1);
    setenv("SBL_TEST_SERIAL_LOG", log.c_str(), 1);
    const auto changes = [&] {
        std::ifstream in(log);
        std::vector<std::string> out;
        const std::string prefix = line.slave_path().substr(5) + " low latency ";
        for (std::string l; std::getline(in, l);) {
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        }
        return out;
    };
    {
        test::WineProbe probe(line.slave_path());
        unsetenv("LD_PRELOAD");
        unsetenv("SBL_TEST_SERIAL_LOG");
        EXPECT_EQ(probe("init"), "ok");
        EXPECT_EQ(probe("open 1 19200"), "ok");
        const std::vector<std::string> running = changes();
        ASSERT_FALSE(running.empty());
        EXPECT_EQ(running.front(), "on");
        EXPECT_EQ(running.back(), "on") << "while the program runs";
    }  // the probe quits, and the launcher ends with it
    const std::vector<std::string> after = changes();
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), "off");
}

}  // namespace
