// Low-latency mode and the adapter's latency timer: the request and its undoing
// against a driver the test plays, a pty's refusal, the timer read from a sysfs of the
// test's own, and the host line asking at open and putting back at close.
#include "platform/serial_latency.h"

#include <linux/serial.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/pc/chips/host_line.h"
#include "tests/native/pc/pc_fixture.h"
#include "tests/support/fixtures.h"

namespace pctest {
namespace {

namespace fs = std::filesystem;

// A serial driver's two requests, every call written down. Other flags of the device
// must survive both ways.
struct FakeDriver {
    bool has_serial = true;  // false: refuses as a pty does
    bool takes_set = true;
    bool gone = false;  // the device went away: every request fails
    int flags = ASYNC_SKIP_TEST;
    std::vector<std::string> calls;
};
FakeDriver driver;

int fake_ioctl(int, unsigned long request, void* arg) {
    auto* s = static_cast<serial_struct*>(arg);
    if (driver.gone) {
        driver.calls.push_back("gone");
        errno = EIO;
        return -1;
    }
    if (!driver.has_serial) {
        errno = ENOTTY;
        return -1;
    }
    if (request == TIOCGSERIAL) {
        *s = serial_struct{};
        s->flags = driver.flags;
        return 0;
    }
    if (request != TIOCSSERIAL) return -1;
    if (!driver.takes_set) {
        driver.calls.push_back("set refused");
        errno = EPERM;
        return -1;
    }
    driver.calls.push_back(s->flags & ASYNC_LOW_LATENCY ? "low latency on" : "low latency off");
    driver.flags = s->flags;
    return 0;
}

bool low(int flags) {
    return (flags & ASYNC_LOW_LATENCY) != 0;
}

TEST(LowLatency, AskedForAndPutBackOnlyWhereItWasTurnedOn) {
    struct Case {
        const char* what;
        bool has_serial, takes_set;
        int flags;
        std::vector<std::string> on_enter, on_leave;
    };
    const Case cases[] = {
        {"a usb adapter", true, true, ASYNC_SKIP_TEST, {"low latency on"}, {"low latency off"}},
        {"already in low-latency mode", true, true, ASYNC_SKIP_TEST | ASYNC_LOW_LATENCY, {}, {}},
        {"a driver without the requests (a pty)", false, true, 0, {}, {}},
        {"a driver that refuses the mode", true, false, ASYNC_SKIP_TEST, {"set refused"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver = {c.has_serial, c.takes_set, false, c.flags, {}};
        host::LowLatency mode = host::enter_low_latency(3, fake_ioctl);
        EXPECT_EQ(driver.calls, c.on_enter);
        driver.calls.clear();
        EXPECT_TRUE(host::leave_low_latency(3, mode, fake_ioctl));
        EXPECT_EQ(driver.calls, c.on_leave);
        EXPECT_EQ(driver.flags, c.flags) << "the device is as it was found";
        driver.calls.clear();
        EXPECT_TRUE(host::leave_low_latency(3, mode, fake_ioctl));
        EXPECT_TRUE(driver.calls.empty()) << "put back once";
    }
}

TEST(LowLatency, APtyRefusesAndNothingIsOwed) {
    Peer pty;
    const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    host::LowLatency mode = host::enter_low_latency(fd);
    EXPECT_FALSE(mode.owed);
    EXPECT_TRUE(host::leave_low_latency(fd, mode));
    ::close(fd);
}

// sysfs files a tty under dev/char/MAJOR:MINOR; the usb-serial port is its `device`.
fs::path timer_file(const fs::path& root, const std::string& device) {
    struct stat st {};
    EXPECT_EQ(::stat(device.c_str(), &st), 0);
    return root / "dev/char" /
           (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) /
           "device/latency_timer";
}

TEST(LatencyTimer, ReadFromTheUsbSerialPortBehindTheDevice) {
    test::TempDir root;
    Peer adapter;
    const fs::path file = timer_file(root.path(), adapter.path());
    fs::create_directories(file.parent_path());
    const fs::path by_id = root.path() / "usb-FTDI_FT232R-if00-port0";
    fs::create_symlink(adapter.path(), by_id);

    struct Case {
        const char* what;
        const char* content;  // nullptr: no file (the driver has no timer)
        std::optional<int> ms;
    };
    const Case cases[] = {
        {"FTDI's default", "16\n", 16},
        {"lowered", "1\n", 1},
        {"no timer", nullptr, std::nullopt},
        {"unreadable", "fast\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file);
        if (c.content) std::ofstream(file) << c.content;
        for (const std::string& device : {adapter.path(), by_id.string()}) {
            const auto timer = host::latency_timer(device, root.path().string());
            ASSERT_EQ(timer.has_value(), c.ms.has_value()) << device;
            if (!timer) continue;
            EXPECT_EQ(timer->ms, *c.ms);
            EXPECT_EQ(timer->path, file.string());
            EXPECT_EQ(host::lowering_hint(*timer),
                      "to lower it, as root: echo 1 > " + file.string());
        }
    }
    EXPECT_FALSE(host::latency_timer("/nonexistent/ttyUSB9", root.path().string()));
    EXPECT_FALSE(host::latency_timer("", root.path().string()));

    ::setenv("SBL_SYSFS_ROOT", root.path().c_str(), 1);
    std::ofstream(file) << "16\n";
    EXPECT_EQ(host::latency_timer(adapter.path())->ms, 16) << "the root comes from the variable";
    ::unsetenv("SBL_SYSFS_ROOT");
}

TEST(HostLineLowLatency, OnAtOpenOffAtCloseAndOwedAcrossAHangUp) {
    Peer adapter;
    driver = {};
    pc::HostLine line;
    line.set_serial_ioctl(fake_ioctl);
    const pc::LineSettings settings{115200, 0x03, true, true};

    ASSERT_EQ(line.open(adapter.path(), settings), pc::PortState::ready);
    EXPECT_EQ(driver.calls, std::vector<std::string>{"low latency on"});
    line.close();
    EXPECT_EQ(driver.calls, (std::vector<std::string>{"low latency on", "low latency off"}));
    EXPECT_EQ(driver.flags, ASYNC_SKIP_TEST);

    // A device that hangs up cannot be told; if it comes back as itself, in low-latency
    // mode still, the next close puts it right.
    driver.calls.clear();
    ASSERT_EQ(line.open(adapter.path(), settings), pc::PortState::ready);
    driver.gone = true;
    line.hang_up();
    driver.gone = false;
    EXPECT_TRUE(low(driver.flags));
    ASSERT_EQ(line.open(adapter.path(), settings), pc::PortState::ready);
    line.close();
    EXPECT_EQ(driver.calls,
              (std::vector<std::string>{"low latency on", "gone", "low latency off"}));
    EXPECT_FALSE(low(driver.flags));

    // Another device at the next open owes nothing of the first.
    driver.calls.clear();
    Peer other;
    ASSERT_EQ(line.open(adapter.path(), settings), pc::PortState::ready);
    driver.gone = true;
    line.hang_up();
    driver = {};
    driver.flags |= ASYNC_LOW_LATENCY;  // set by someone else
    ASSERT_EQ(line.open(other.path(), settings), pc::PortState::ready);
    line.close();
    EXPECT_TRUE(driver.calls.empty()) << ::testing::PrintToString(driver.calls);
    EXPECT_TRUE(low(driver.flags)) << "not ours to turn off";
}

}  // namespace
}  // namespace pctest
