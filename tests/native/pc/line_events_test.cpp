// What the board does when the line's device cannot be opened, refuses its settings, or
// goes away and comes back, on a scripted line.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/pc_contract.h"
#include "tests/native/pc/pc_fixture.h"
#include "tests/support/fixtures.h"

namespace pctest {
namespace {

using LineEvents = ScriptedTest;

// An open that fails leaves COM1 without a card until the program opens it again.
TEST_F(LineEvents, AFailedOpenLeavesNoUartAndSaysWhy) {
    struct Case {
        pc::PortState open, configure;
        const char* cause;
    };
    const Case cases[] = {
        {pc::PortState::in_use, pc::PortState::ready,
         "COM1 is scripted: in use by another program"},
        {pc::PortState::not_serial, pc::PortState::ready, "COM1 is scripted: not a serial device"},
        {pc::PortState::ready, pc::PortState::refused,
         "COM1 is scripted: the device did not keep the line settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause);
        pc::reset_machine();
        line = ScriptedLine{};
        pc::machine().attach_line(1, &line);
        line.open_answer = c.open;
        line.configure_answer = c.configure;
        program_divisor(COM1, 12);
        pc::outportb(COM1 + 3, 0x03);
        EXPECT_EQ(pc::inportb(COM1 + 3), 0xFF) << "nothing answers";
        EXPECT_FALSE(line.live());
        ASSERT_NE(pc::com_open_failure(1), nullptr);
        EXPECT_STREQ(pc::com_open_failure(1), c.cause);

        // The cause gone, the program's next write opens the port.
        line.open_answer = line.configure_answer = pc::PortState::ready;
        program_divisor(COM1, 12);
        pc::outportb(COM1 + 3, 0x03);
        EXPECT_TRUE(line.live());
        EXPECT_EQ(pc::inportb(COM1 + 3), 0x03);
        EXPECT_EQ(pc::com_open_failure(1), nullptr);
    }
}

TEST_F(LineEvents, APulledDeviceIsLookedForAndOpenedAgainAtTheSameSettings) {
    open_com1(12);
    const pc::LineSettings before = line.settings.back();
    line.pull();
    pc::service_devices();
    EXPECT_FALSE(line.live());
    EXPECT_EQ(last_notice(), "COM1: scripted went away; waiting for it to come back.");

    // Away: the program goes on, sending into nothing.
    pc::outportb(COM1, 'x');
    pc::service_devices();
    EXPECT_TRUE(line.sent.empty());

    // Still missing at the first look; the wait ends for each look, so it never sleeps
    // through one.
    line.open_answer = pc::PortState::missing;
    const int opens = line.opens;
    pc::wait_for_devices(-1, -1);
    EXPECT_EQ(line.opens, opens + 1);
    EXPECT_FALSE(line.live());

    line.open_answer = pc::PortState::in_use;
    pc::wait_for_devices(-1, -1);
    EXPECT_EQ(last_notice(), "COM1: scripted is back but in use; trying again.");

    line.open_answer = pc::PortState::ready;
    pc::wait_for_devices(-1, -1);
    ASSERT_TRUE(line.live());
    EXPECT_EQ(line.settings.back(), before);
    EXPECT_EQ(last_notice(), "COM1: scripted is back.");
    line.arrive({'y'});
    pc::service_devices();
    EXPECT_EQ(received.bytes, std::vector<std::uint8_t>{'y'});
    EXPECT_EQ(pc::inportb(COM1 + 3), 0x03) << "the UART answered all along";
}

// Where a notice shows is the program's to say: the machine hands the sink the text and
// leaves the screen alone, with no sink too.
TEST_F(LineEvents, TheNoticeGoesToTheSinkAndLeavesTheScreenAlone) {
    for (const bool sink : {true, false}) {
        SCOPED_TRACE(sink ? "with a sink" : "without one");
        pc::reset_machine();
        line = ScriptedLine{};
        pc::machine().attach_line(1, &line);
        notices().clear();
        pc::set_line_notice_sink(sink ? record_notice : nullptr);
        open_com1();
        pc::gotoxy(7, 9);
        pc::cputs("READY.");
        const std::string screen = console.screen().text();
        line.pull();
        pc::service_devices();
        EXPECT_FALSE(line.live());
        EXPECT_EQ(notices().size(), sink ? 1U : 0U);
        EXPECT_EQ(console.screen().text(), screen);
        EXPECT_EQ(pc::wherex(), 13);
        EXPECT_EQ(pc::wherey(), 9);
    }
}

// While away, an open by the program itself (a restart, C) fails as any open does.
TEST_F(LineEvents, TheProgramsOwnOpenOfAnAbsentDeviceFails) {
    open_com1();
    line.pull();
    pc::service_devices();
    line.open_answer = pc::PortState::missing;
    program_divisor(COM1, 1);
    pc::outportb(COM1 + 3, 0x03);
    EXPECT_EQ(pc::inportb(COM1 + 3), 0xFF);
    EXPECT_STREQ(pc::com_open_failure(1), "COM1 is scripted: no such device");
}

TEST_F(LineEvents, OpenFailureNamesTheFirstPortTheBiosCannotCount) {
    struct Case {
        const char* com1;
        pc::PortState probe;
        int port;
        const char* cause;
    };
    const Case cases[] = {
        {"scripted", pc::PortState::ready, 1, nullptr},
        {"", pc::PortState::ready, 1, "COM1 has no device (SBL_COM1 is empty)"},
        {"scripted", pc::PortState::permission_denied, 1,
         "COM1 is scripted: permission denied -- ask for access to it"},
        {"scripted", pc::PortState::missing, 2,
         "COM2 works only when COM1 works too; COM1 is scripted: no such device"},
        {"scripted", pc::PortState::ready, 3,
         "sbl knows COM1 and COM2 (SBL_COM1 and SBL_COM2 name them)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cause ? c.cause : "fine");
        setenv("SBL_COM1", c.com1, 1);
        setenv("SBL_COM2", "/dev/null", 1);
        line.probe_answer = c.probe;
        const char* cause = pc::com_open_failure(c.port);
        if (c.cause == nullptr) {
            EXPECT_EQ(cause, nullptr);
        } else {
            ASSERT_NE(cause, nullptr);
            EXPECT_STREQ(cause, c.cause);
        }
    }
}

// The permission hint names the group that may use the device, or says to ask.
TEST_F(LineEvents, APermissionHintNamesTheDevicesOwnGroup) {
    test::TempDir dir;
    const group* other = nullptr;
    for (const group* g = getgrent(); g != nullptr && other == nullptr; g = getgrent()) {
        if (g->gr_gid != 0) other = g;
    }
    ASSERT_NE(other, nullptr) << "no group but root's";
    const std::string other_name = other->gr_name;
    const gid_t other_gid = other->gr_gid;
    endgrent();
    struct Case {
        gid_t gid;
        mode_t mode;
        std::string hint;
    } cases[] = {
        {other_gid, 0660, "join the " + other_name + " group"},
        {other_gid, 0600, "ask for access to it"},  // the group may not use it
        {0, 0660, "ask for access to it"},          // nobody joins root's group
    };
    const std::string device = (dir.path() / "ttyX").string();
    test::write_file(device, {});
    line.probe_answer = pc::PortState::permission_denied;
    setenv("SBL_COM1", device.c_str(), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint);
        ASSERT_EQ(chown(device.c_str(), static_cast<uid_t>(-1), c.gid), 0);
        ASSERT_EQ(chmod(device.c_str(), c.mode), 0);
        EXPECT_EQ(std::string(pc::com_open_failure(1)),
                  "COM1 is " + device + ": permission denied -- " + c.hint);
    }
}

// Opening the port again (C, Ctrl-L, a restart) drops what came while it was closed,
// as the first open does: only bytes after it are the program's.
TEST_F(LineEvents, OpeningThePortAgainDropsWhatCameWhileItWasClosed) {
    open_com1(12);
    line.arrive({'a'});
    pc::service_devices();
    EXPECT_EQ(received.bytes, std::vector<std::uint8_t>{'a'});
    pc::outportb(0x21, pc::inportb(0x21) | COM1_MASK_BIT);  // closed, as serial_close
    line.arrive({'s', 't', 'a', 'l', 'e'});
    open_com1(6);
    line.arrive({'b'});
    pc::service_devices();
    EXPECT_EQ(received.bytes, (std::vector<std::uint8_t>{'a', 'b'}));
}

}  // namespace
}  // namespace pctest
