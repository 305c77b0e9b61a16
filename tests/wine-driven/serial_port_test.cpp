// CSerialPort over real ptys, under Wine: the port probe (a Windows program that
// drives one CSerialPort by commands) runs through the sblwin launcher with COM1 and
// COM2 mapped to ptys of the test's, and the test plays the far end of the line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cable.h"
#include "tests/support/fixtures.h"
#include "tests/support/pty.h"
#include "tests/support/wine_probe.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Hex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

// Sum of the lParams in a "notices ..." answer.
long Announced(const std::string& notices) {
    std::istringstream in(notices);
    std::string word;
    in >> word;
    long total = 0, n;
    while (in >> n) total += n;
    return total;
}

// Open raises DTR as its last step that can fail, so "ok" means SETDTR succeeded
// (on a pty only through the launcher's shim; Wine alone fails it with error 50). A
// speed not in the table rounds up to the next one that is.
TEST(WinePort, OpenSetsEightNoneOneAtTheSpeedAndRaisesDtr) {
    struct Case {
        const char* asked;
        const char* dcb;
        speed_t line;
    };
    for (const Case& c :
         {Case{"19200", "dcb 19200 8 0 0", B19200}, Case{"20000", "dcb 38400 8 0 0", B38400}}) {
        SCOPED_TRACE(c.asked);
        test::Pty line;
        test::WineProbe probe(line.slave_path());
        ASSERT_EQ(probe("init"), "ok");
        ASSERT_EQ(probe(std::string("open 1 ") + c.asked), "ok");
        EXPECT_EQ(probe("dcb"), c.dcb);
        termios t{};
        ASSERT_EQ(tcgetattr(line.master(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.line);
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
        EXPECT_EQ(probe("close"), "ok");
    }
}

TEST(WinePort, FailuresGiveTheirTexts) {
    test::Pty line;
    test::WineProbe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    // COM3 is not mapped; 0 and 10 name no device at all.
    EXPECT_EQ(probe("open 3 19200"), "fail No such COM port on this system.");
    EXPECT_EQ(probe("open 0 19200"), "fail No such COM port on this system.");
    EXPECT_EQ(probe("open 10 19200"), "fail No such COM port on this system.");
    // COM2 is /dev/null: it opens, but it is no serial line.
    const std::string other = probe("open 2 19200");
    EXPECT_EQ(other.rfind("fail ERROR 0x", 0), 0u) << other;
    EXPECT_NE(other.find(" from GetCommState"), std::string::npos) << other;
    // Nothing was left open: COM1 still opens.
    EXPECT_EQ(probe("open 1 19200"), "ok");
}

TEST(WinePort, APortHeldByAnotherProgramIsInUse) {
    test::Pty line;
    // The lock the console edition takes on its device.
    const int holder = open(line.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    test::WineProbe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    EXPECT_EQ(probe("open 1 19200"), "fail COM port is in use by another application.");
    close(holder);
    EXPECT_EQ(probe("open 1 19200"), "ok");
    // Now the program holds it: a console-edition lock fails.
    const int late = open(line.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_NE(flock(late, LOCK_EX | LOCK_NB), 0);
    close(late);
}

TEST(WinePort, BytesGoBothWaysAndEachReadIsAnnounced) {
    test::Pty line;
    test::WineProbe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    ASSERT_EQ(probe("open 1 115200"), "ok");
    EXPECT_EQ(probe("read"), "none 5a");  // empty ring: the output byte is untouched
    line.write({'h', 'e', 'l', 'l', 'o'});
    EXPECT_EQ(Announced(probe("wait 5 10000")), 5);
    EXPECT_EQ(probe("drain"), "bytes 68656c6c6f");
    EXPECT_EQ(probe("write 52000615"), "ok");
    EXPECT_EQ(line.read_bytes(4), (Bytes{0x52, 0x00, 0x06, 0x15}));
    EXPECT_EQ(probe("flush"), "ok");
    EXPECT_EQ(probe("close"), "ok");
    EXPECT_EQ(probe("write 41"), "dropped");
    // Opened again, the first byte on the line is the next one written.
    ASSERT_EQ(probe("open 1 115200"), "ok");
    EXPECT_EQ(probe("write 42"), "ok");
    EXPECT_EQ(line.read_byte(), 0x42);
}

TEST(WinePort, BytesThatCameWhileClosedAreGoneAfterOpen) {
    test::Pty line;
    test::WineProbe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    line.write({1, 2, 3});
    ASSERT_EQ(probe("open 1 19200"), "ok");
    line.write({4});
    EXPECT_GE(Announced(probe("wait 1 10000")), 1);
    EXPECT_EQ(probe("drain"), "bytes 04");
}

TEST(WinePort, AFullRingStoresNothingMoreAndLosesNothing) {
    test::Pty line;
    test::WineProbe probe(line.slave_path());
    ASSERT_EQ(probe("init 16"), "ok");  // holds 15
    ASSERT_EQ(probe("open 1 115200"), "ok");
    Bytes sent;
    for (int i = 0; i < 20; ++i) sent.push_back(static_cast<std::uint8_t>(0xA0 + i));
    line.write(sent);
    const std::string first = probe("wait 15 10000");
    EXPECT_EQ(Announced(first), 15);
    // The pass that met the full ring ends with a notice of 0 bytes.
    const std::string all = probe("wait-empty 10000");
    EXPECT_NE((all + " ").find(" 0 "), std::string::npos) << all;
    probe("notices");  // forgets them
    EXPECT_EQ(probe("drain"), "bytes " + Hex(Bytes(sent.begin(), sent.begin() + 15)));
    // The rest waited in the driver; the next byte starts a pass that takes it all.
    line.write({0xFF});
    EXPECT_EQ(Announced(probe("wait 6 10000")), 6);
    Bytes rest(sent.begin() + 15, sent.end());
    rest.push_back(0xFF);
    EXPECT_EQ(probe("drain"), "bytes " + Hex(rest));
}

TEST(WinePort, CloseEndsTheReaderWaitAndReopens) {
    test::Pty line;
    test::WineProbe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(probe("open 1 9600"), "ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reader in its wait
        ASSERT_EQ(probe("close", 5000), "ok") << round;
    }
}

// Close at once after Open finds the reader thread still arming its wait: Close must
// end that wait too, not wait for a byte that never comes.
TEST(WinePort, CloseRightAfterOpenReturns) {
    test::Pty line;
    test::WineProbe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    for (int round = 0; round < 30; ++round) {
        ASSERT_EQ(probe("open 1 9600"), "ok");
        ASSERT_EQ(probe("close", 5000), "ok") << round;
    }
}

TEST(WinePort, TheFarEndVanishingNeitherCrashesNorSpins) {
    test::Pty line;
    test::WineProbe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    ASSERT_EQ(probe("open 1 19200"), "ok");
    line.close_master();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = test::TreeCpuSeconds(probe.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = test::TreeCpuSeconds(probe.pid()) - before;
    EXPECT_LT(used, 0.3) << "the probe's processes kept a processor busy";
    EXPECT_EQ(probe("read"), "none 5a");
    EXPECT_EQ(probe("close", 5000).substr(0, 2), "ok");
}

// A USB adapter pulled while the port is open (the adapter's pty closed, its name
// leading nowhere, as udev leaves it): the port says it is lost, closes without a
// failure, cannot be opened while the adapter is away, and opens the adapter that is
// plugged in again, whose bytes go both ways.
TEST(WinePort, APulledAdapterIsLostAndOpensAgainOnceItIsBack) {
    test::TempDir dir;
    test::Cable cable(dir.path() / "ttyUSB0");
    test::WineProbe probe(cable.link().string());
    ASSERT_EQ(probe("init"), "ok");
    ASSERT_EQ(probe("open 1 115200"), "ok");
    EXPECT_EQ(probe("lost 0"), "open");
    cable.pull();
    EXPECT_EQ(probe("lost 10000"), "lost");
    EXPECT_EQ(probe("write 41"), "dropped");
    EXPECT_EQ(probe("close", 5000), "ok");
    EXPECT_EQ(probe("open 1 115200"), "fail No such COM port on this system.");
    cable.plug();
    ASSERT_EQ(probe("open 1 115200"), "ok");
    // The Apple II's end of the cable.
    const int apple = open(cable.apple_device().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(apple, 0);
    termios raw{};
    tcgetattr(apple, &raw);
    cfmakeraw(&raw);
    tcsetattr(apple, TCSANOW, &raw);
    EXPECT_EQ(probe("write 52"), "ok");
    pollfd p{apple, POLLIN, 0};
    std::uint8_t b = 0;
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    EXPECT_EQ(read(apple, &b, 1), 1);
    EXPECT_EQ(b, 0x52);
    b = 0x06;
    EXPECT_EQ(write(apple, &b, 1), 1);
    close(apple);
    EXPECT_EQ(Announced(probe("wait 1 10000")), 1);
    EXPECT_EQ(probe("drain"), "bytes 06");
    EXPECT_EQ(probe("lost 0"), "open");
}

}  // namespace
