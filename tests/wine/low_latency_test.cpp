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
#include <map>

#include "tests/support/pty.h"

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

}  // namespace
