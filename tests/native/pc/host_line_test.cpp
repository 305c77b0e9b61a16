// The UART's host side over a real pty: bytes both ways, line settings and the
// device's own termios, bytes from before the open, and a far end that goes away and
// comes back.
#include "platform/pc/chips/host_line.h"

#include <sys/ioctl.h>
#include <sys/wait.h>

#include <filesystem>
#include <thread>

#include "tests/native/pc/pc_fixture.h"
#include "tests/support/fixtures.h"

namespace pctest {
namespace {

using HostLine = MachineTest;

// serial_send's wait: THRE, watching the devices meanwhile as kbhit does.
void send(std::uint16_t base, std::uint8_t byte) {
    while (!(pc::inportb(base + 5) & 0x20)) {
        pc::service_devices();
        pc::wait_for_devices(-1, 2);
    }
    pc::outportb(base, byte);
}

TEST_F(HostLine, BytesFlowBothWaysInOrder) {
    open_com1();
    std::vector<std::uint8_t> in(3000), out(3000);
    for (std::size_t i = 0; i < in.size(); ++i) {
        in[i] = static_cast<std::uint8_t>(i);
        out[i] = static_cast<std::uint8_t>(255 - i % 251);
    }
    std::vector<std::uint8_t> at_peer;
    std::thread far_end([&] {
        peer.write(in);
        at_peer = peer.drain(500);
    });
    for (std::uint8_t b : out) send(COM1, b);
    ASSERT_TRUE(pump_until([&] { return received.bytes.size() >= in.size(); }));
    far_end.join();
    EXPECT_EQ(received.bytes, in);
    EXPECT_EQ(at_peer, out);
}

TEST_F(HostLine, ATransmitByteTheHostCannotTakeWaitsInThrAndIsNotLost) {
    open_com1();
    // Nobody reads the far end, so the output buffer and then the pty fill up.
    std::size_t written = 0;
    while (pc::inportb(COM1 + 5) & 0x20) {
        pc::outportb(COM1, static_cast<std::uint8_t>(written++));
        if (written % 1024 == 0) pc::service_devices();
        ASSERT_LT(written, 1u << 22) << "the pty never filled";
    }
    EXPECT_EQ(pc::inportb(COM1 + 5) & 0x40, 0) << "TEMT clear too";
    ASSERT_EQ(pc::machine().wait_set(-1).size(), 1u);
    EXPECT_TRUE(pc::machine().wait_set(-1)[0].events & POLLOUT);
    std::vector<std::uint8_t> at_peer;
    std::thread far_end([&] { at_peer = peer.drain(500); });
    ASSERT_TRUE(pump_until([] { return (pc::inportb(COM1 + 5) & 0x20) != 0; }));
    // The rest of the buffered output leaves as the far end takes it.
    EXPECT_TRUE(pump_until([] { return !pc::machine().line(1).output_pending(); }));
    far_end.join();
    ASSERT_EQ(at_peer.size(), written);
    for (std::size_t i = 0; i < written; ++i) ASSERT_EQ(at_peer[i], static_cast<std::uint8_t>(i));
}

// A pty keeps the speed, stop bits and PARODD but forces CS8 and clears PARENB, so
// only those are looked at.
TEST_F(HostLine, HostSpeedAndFrameFollowTheUart) {
    struct Case {
        std::uint16_t divisor;
        speed_t speed;
        std::uint8_t lcr;
        tcflag_t cflag;
    };
    const Case cases[] = {
        {384, B300, 0x03, 0},      {96, B1200, 0x07, CSTOPB},          {12, B9600, 0x1F, CSTOPB},
        {3, B38400, 0x0A, PARODD}, {2, B57600, 0x0F, CSTOPB | PARODD}, {1, B115200, 0x03, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor);
        program_divisor(COM1, c.divisor);
        pc::outportb(COM1 + 3, c.lcr);
        EXPECT_EQ(peer.speed(), c.speed);
        EXPECT_EQ(peer.cflag() & (CSTOPB | PARODD), c.cflag);
    }
}

TEST_F(HostLine, AFarEndThatGoesAwayLeavesASilentLineThatCostsNothing) {
    open_com1();
    peer.write({'x'});
    ASSERT_TRUE(pump_until([] { return received.bytes.size() == 1; }));
    peer.hang_up();
    ASSERT_TRUE(pump_until([] { return pc::machine().line(1).silent(); }));
    EXPECT_FALSE(pc::machine().line(1).live());
    EXPECT_TRUE(pc::machine().wait_set(-1).empty()) << "a silent line is not polled";

    // The wait really sleeps instead of waking at once on a dead descriptor.
    const auto start = std::chrono::steady_clock::now();
    pc::wait_for_devices(-1, 50);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

    // The program goes on: sending completes (the byte goes nowhere), receiving waits.
    send(COM1, 'y');
    send(COM1, 'z');
    pc::service_devices();
    EXPECT_EQ(received.bytes.size(), 1u);

    // Programming the divisor again reopens the line, here on a new far end.
    Peer again;
    setenv("SBL_COM1", again.path().c_str(), 1);
    program_divisor(COM1, 12);
    ASSERT_TRUE(pc::machine().line(1).live());
    EXPECT_EQ(again.speed(), B9600);
    again.write({'w'});
    ASSERT_TRUE(pump_until([] { return received.bytes.size() == 2; }));
    EXPECT_EQ(received.bytes.back(), 'w');
}

// A device found cooked at 2400 bps: how the far end sees it while we hold it and after.
void make_cooked(int master) {
    termios t{};
    tcgetattr(master, &t);
    t.c_lflag |= ICANON | ECHO | ISIG;
    t.c_iflag |= ICRNL | IXON;
    cfsetispeed(&t, B2400);
    cfsetospeed(&t, B2400);
    ASSERT_EQ(tcsetattr(master, TCSANOW, &t), 0);
}
bool is_cooked(const Peer& peer) {
    termios t{};
    tcgetattr(peer.master(), &t);
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == (ICANON | ECHO | ISIG) &&
           (t.c_iflag & (ICRNL | IXON)) == (ICRNL | IXON) && cfgetospeed(&t) == B2400;
}

// Every way out gives the device back as it was found: a reset (the program's close),
// the end of the process (the machine's destructor), and a break.
TEST_F(HostLine, TheDevicesTermiosIsGivenBackOnEveryWayOut) {
    make_cooked(peer.master());
    open_com1();
    EXPECT_FALSE(is_cooked(peer));
    EXPECT_EQ(peer.speed(), B115200);
    pc::reset_machine();
    EXPECT_TRUE(is_cooked(peer)) << "reset";

    struct Exit {
        const char* what;
        void (*leave)();
    };
    const Exit exits[] = {
        {"exit", [] { std::exit(0); }},
        {"break",
         [] {
             pc::install_break_handling();
             raise(SIGTERM);
             pc::service_devices();
         }},
    };
    for (const Exit& e : exits) {
        SCOPED_TRACE(e.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            open_com1();
            if (is_cooked(peer)) _exit(3);
            e.leave();
            _exit(4);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_NE(WEXITSTATUS(status), 3) << "the child's line was not set up";
        EXPECT_NE(WEXITSTATUS(status), 4) << "the child did not leave as asked";
        EXPECT_TRUE(is_cooked(peer));
    }
}

// Bytes queued before the program opened the port are not its commands.
TEST_F(HostLine, BytesThatArrivedBeforeTheOpenAreDropped) {
    // A raw descriptor of our own on the device shows when the bytes wait in its queue.
    const int queue = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(queue, 0);
    termios raw{};
    tcgetattr(queue, &raw);
    cfmakeraw(&raw);
    tcsetattr(queue, TCSANOW, &raw);
    peer.write({'D', ')', 0x00});
    ASSERT_TRUE(pump_until([&] {
        int queued = 0;
        return ::ioctl(queue, FIONREAD, &queued) == 0 && queued == 3;
    }));
    open_com1();
    peer.write({'k'});
    // Whatever came first would be received first.
    ASSERT_TRUE(pump_until([] { return !received.bytes.empty(); }));
    EXPECT_EQ(received.bytes, std::vector<std::uint8_t>{'k'});
    ::close(queue);
}

// The pulled adapter: the device path (a link, as udev gives) leads nowhere for a while,
// then to a new device, which is opened at the settings the program set.
TEST_F(HostLine, APulledAdapterIsOpenedAgainWhenItsPathLeadsToADeviceAgain) {
    test::TempDir dir;
    const std::filesystem::path link = dir.path() / "ttyUSB0";
    std::filesystem::create_symlink(peer.path(), link);
    setenv("SBL_COM1", link.c_str(), 1);
    open_com1(12);
    pc::outportb(COM1 + 3, 0x07);
    peer.hang_up();
    ASSERT_TRUE(pump_until([&] {
        return last_notice() ==
               "COM1: " + link.string() + " went away; waiting for it to come back.";
    }));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(dir.path() / "nothing", link);
    pump_for(600);  // a few looks find nothing
    EXPECT_FALSE(pc::machine().line(1).live());

    Peer again;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(again.path(), link);
    ASSERT_TRUE(pump_until([] { return pc::machine().line(1).live(); }));
    EXPECT_EQ(last_notice(), "COM1: " + link.string() + " is back.");
    EXPECT_EQ(again.speed(), B9600);
    EXPECT_EQ(again.cflag() & CSTOPB, static_cast<tcflag_t>(CSTOPB));
    again.write({'w'});
    ASSERT_TRUE(pump_until([] { return received.bytes.size() == 1; }));
    EXPECT_EQ(received.bytes, std::vector<std::uint8_t>{'w'});
}

// What the device reads back after tcsetattr decides: any setting it did not keep is a
// refusal.
TEST(TermiosTaken, OnlyWhatTheDeviceKeptCounts) {
    termios wanted{};
    cfmakeraw(&wanted);
    wanted.c_cflag |= CLOCAL | CREAD | CS7 | PARENB;
    wanted.c_cflag &= ~CSIZE;
    wanted.c_cflag |= CS7;
    cfsetispeed(&wanted, B9600);
    cfsetospeed(&wanted, B9600);
    wanted.c_cc[VMIN] = 1;
    struct Case {
        const char* what;
        void (*change)(termios&);
        bool taken;
    };
    const Case cases[] = {
        {"kept", [](termios&) {}, true},
        {"the rest of c_iflag is the device's", [](termios& t) { t.c_iflag |= IUTF8; }, true},
        {"speed", [](termios& t) { cfsetospeed(&t, B4800); }, false},
        {"8 bits",
         [](termios& t) {
             t.c_cflag &= ~CSIZE;
             t.c_cflag |= CS8;
         },
         false},
        {"parity off", [](termios& t) { t.c_cflag &= ~PARENB; }, false},
        {"stop bits", [](termios& t) { t.c_cflag |= CSTOPB; }, false},
        {"hardware flow", [](termios& t) { t.c_cflag |= CRTSCTS; }, false},
        {"echo", [](termios& t) { t.c_lflag |= ECHO; }, false},
        {"XON/XOFF", [](termios& t) { t.c_iflag |= IXON; }, false},
        {"VMIN", [](termios& t) { t.c_cc[VMIN] = 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        termios got = wanted;
        c.change(got);
        EXPECT_EQ(pc::termios_taken(wanted, got), c.taken);
    }
}

TEST_F(HostLine, TheLineOpensOnTheFirstRegisterWriteAndIsHeldExclusively) {
    EXPECT_FALSE(pc::machine().line(1).live());
    (void)pc::inportb(COM1 + 3);
    EXPECT_FALSE(pc::machine().line(1).live()) << "a read does not open it";
    pc::outportb(COM1 + 7, 0x55);
    ASSERT_TRUE(pc::machine().line(1).live());
    EXPECT_EQ(pc::probe_com(1), pc::PortState::ready) << "our own line still counts";
    const int other = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0) << "another program cannot lock it";
    ::close(other);
    pc::reset_machine();
    EXPECT_EQ(pc::machine().line(1).descriptor(), -1);
    const int after = ::open(peer.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(after, 0);
    EXPECT_EQ(flock(after, LOCK_EX | LOCK_NB), 0) << "released by reset";
    ::close(after);
}

TEST_F(HostLine, WaitWakesForTheLineAndForTheExtraDescriptor) {
    open_com1();
    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    struct Case {
        const char* what;
        std::function<void()> poke;
    };
    const Case cases[] = {
        {"line", [&] { peer.write({'k'}); }},
        {"extra fd", [&] { ASSERT_EQ(::write(keys[1], "k", 1), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread poker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            c.poke();
        });
        const auto start = std::chrono::steady_clock::now();
        pc::wait_for_devices(keys[0], 20000);
        poker.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    ::close(keys[0]);
    ::close(keys[1]);
}

}  // namespace
}  // namespace pctest
