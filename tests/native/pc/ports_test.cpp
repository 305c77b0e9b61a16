// Which COM ports exist: SBL_COMn, the device's state, and the BIOS count.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "platform/pc/chips/host_line.h"
#include "tests/native/pc/pc_fixture.h"
#include "tests/support/fixtures.h"

namespace pctest {
namespace {

// Bits 9 to 11 of the PC equipment word hold the number of serial ports, so shifting by 9 and
// masking with 7 gives 0 to 7: a word of 0x0400 gives 2.
int equipment_ports() {
    return (pc::biosequip() >> 9) & 7;
}

// GoogleTest builds a and b before SetUp and destroys them after TearDown, so the machine is reset
// while the devices its lines may use still exist.
class Ports : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int n = 1; n <= 9; ++n) unsetenv(("SBL_COM" + std::to_string(n)).c_str());
        pc::reset_machine();
    }
    void TearDown() override { pc::reset_machine(); }
    void set(int n, const std::string& device) {
        setenv(("SBL_COM" + std::to_string(n)).c_str(), device.c_str(), 1);
    }
    Peer a, b;
};

TEST_F(Ports, DeviceNamesComeFromTheEnvironment) {
    EXPECT_EQ(pc::com_device(3), "/dev/ttyS2");
    set(3, "");
    // An empty value does not fall back to the default name; the tests below use it to take a port
    // away.
    EXPECT_EQ(pc::com_device(3), "");
    set(9, "/dev/pts/77");
    EXPECT_EQ(pc::com_device(9), "/dev/pts/77");
}

TEST_F(Ports, TheBiosCountsConsecutiveUsablePortsFromCom1) {
    struct Case {
        const char* what;
        std::string com1, com2, com3;
        int count;
    };
    // Each row has an empty or nonexistent device among COM1 to COM3, which ends the count before
    // COM4, left unset by SetUp. In the last row COM3 is usable, but the gap at COM2 keeps the
    // count at 1.
    const Case cases[] = {
        {"COM1 only", a.path(), "/nonexistent/tty", "", 1},
        {"COM1 and COM2", a.path(), b.path(), "", 2},
        {"COM1 empty", "", b.path(), "", 0},
        {"gap after COM1", a.path(), "", b.path(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set(1, c.com1);
        set(2, c.com2);
        set(3, c.com3);
        EXPECT_EQ(equipment_ports(), c.count);
    }
}

TEST_F(Ports, APortLockedByAnotherProgramIsInUseAndNotCounted) {
    set(1, a.path());
    set(2, "");
    const int holder = ::open(a.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // flock ties the lock to this open descriptor, so closing holder is what frees the port for
    // the second probe.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(pc::probe_com(1), pc::PortState::in_use);
    EXPECT_EQ(equipment_ports(), 0);
    ::close(holder);
    EXPECT_EQ(pc::probe_com(1), pc::PortState::ready);
}

// Opening a tty raises its modem lines: counting and the help text must not.
TEST_F(Ports, CountingAndProbingOpenNoDevice) {
    set(1, a.path());
    set(2, b.path());
    // Set up only now, the watches miss the opens the fixture did itself. Without IN_NONBLOCK the
    // read below would wait for ever when all is well; with it, no event means -1.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, a.path().c_str(), IN_OPEN), 0);
    ASSERT_GE(inotify_add_watch(watch, b.path().c_str(), IN_OPEN), 0);
    EXPECT_EQ(equipment_ports(), 2);
    EXPECT_EQ(pc::probe_com(2), pc::PortState::ready);
    char events[256];
    EXPECT_LT(::read(watch, events, sizeof events), 0) << "a device was opened";
    ::close(watch);
}

TEST_F(Ports, OurOwnOpenLineStillCountsWhenTheProgramOpensAgain) {
    set(1, a.path());
    set(2, "");
    program_divisor(COM1, 12);
    // Without a live line here the count below would prove nothing about a port this process holds
    // itself.
    ASSERT_TRUE(pc::machine().line(1).live());
    EXPECT_EQ(equipment_ports(), 1);
}

TEST_F(Ports, ProbeTellsMissingFromPermissionDenied) {
    test::TempDir dir;
    set(1, "");
    EXPECT_EQ(pc::probe_com(1), pc::PortState::missing);
    set(1, (dir.path() / "none").string());
    EXPECT_EQ(pc::probe_com(1), pc::PortState::missing);

    // Root opens anything, so the denied case runs as nobody in a child.
    chmod(dir.path().c_str(), 0755);
    test::write_file(dir.path() / "locked", {});
    chmod((dir.path() / "locked").c_str(), 0600);
    set(1, (dir.path() / "locked").string());
    set(2, "");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first: once the user is no longer root, setgid is refused. Exit
        // code 2 keeps a failed switch apart from a failed check, which gives 1.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        const bool denied = pc::probe_com(1) == pc::PortState::permission_denied;
        // _exit ends the child here; returning would remove the directory the parent still uses
        // and run the remaining tests a second time.
        _exit(denied && equipment_ports() == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Only a terminal is a port: a file or another kind of device is refused by the count
// (without opening it) and, if the count cannot tell, by the open.
TEST_F(Ports, OnlyTerminalsArePorts) {
    test::TempDir dir;
    test::write_file(dir.path() / "image", {});
    struct Case {
        std::string device;
        pc::PortState state;
    };
    const Case cases[] = {
        {(dir.path() / "image").string(), pc::PortState::not_serial},
        {dir.path().string(), pc::PortState::not_serial},
        {"/dev/null", pc::PortState::not_serial},
        {a.path(), pc::PortState::ready},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        set(1, c.device);
        EXPECT_EQ(pc::probe_com(1), c.state);
        EXPECT_EQ(equipment_ports(), c.state == pc::PortState::ready ? 1 : 0);
    }
    // The open asks the device itself, whatever the count found.
    pc::HostLine line;
    EXPECT_EQ(line.open("/dev/null", {}), pc::PortState::not_serial);
    // A refused open leaves the line closed, and the same object can then open a real terminal.
    EXPECT_FALSE(line.live());
    EXPECT_EQ(line.open(a.path(), {}), pc::PortState::ready);
}

TEST(PortStateText, NamesEveryState) {
    EXPECT_STREQ(pc::port_state_text(pc::PortState::ready), "ready");
    EXPECT_STREQ(pc::port_state_text(pc::PortState::missing), "missing");
    EXPECT_STREQ(pc::port_state_text(pc::PortState::permission_denied), "permission denied");
    EXPECT_STREQ(pc::port_state_text(pc::PortState::in_use), "in use");
    EXPECT_STREQ(pc::port_state_text(pc::PortState::not_serial), "not a serial device");
    EXPECT_STREQ(pc::port_state_text(pc::PortState::refused), "settings refused");
}

}  // namespace
}  // namespace pctest
