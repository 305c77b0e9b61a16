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

#include "tests/support/pty.h"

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

// The probe under sblwin, spoken to through two pipes.
class Probe {
  public:
    // com2: the device for COM2, or "" to leave it to /dev/null.
    explicit Probe(const std::string& com1, const std::string& com2 = "/dev/null") {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            setenv("SBL_WINEPREFIX", SBL_WINE_TEST_PREFIX, 1);
            setenv("SBLWIN_EXE", SBL_BUILD_DIR "/windows/port_probe.exe", 1);
            setenv("SBL_COM1", com1.c_str(), 1);
            setenv("SBL_COM2", com2.c_str(), 1);
            for (int n = 3; n <= 9; ++n) setenv(("SBL_COM" + std::to_string(n)).c_str(), "", 1);
            execl(SBL_BUILD_DIR "/sblwin", "sblwin", nullptr);
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        EXPECT_EQ(Line(60000), "ready");
    }
    ~Probe() {
        if (to_ >= 0) {
            Say("quit");
            close(to_);
        }
        int status;
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        close(from_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    std::string operator()(const std::string& command, int timeout_ms = 10000) {
        Say(command);
        return Line(timeout_ms);
    }
    pid_t pid() const { return pid_; }

  private:
    void Say(const std::string& command) {
        const std::string line = command + "\n";
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("probe gone");
        }
    }
    std::string Line(int timeout_ms) {
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return "(no answer)";
            char chunk[4096];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return "(probe ended)";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
};

// Sum of the lParams in a "notices ..." answer.
long Announced(const std::string& notices) {
    std::istringstream in(notices);
    std::string word;
    in >> word;
    long total = 0, n;
    while (in >> n) total += n;
    return total;
}

// CPU seconds used so far by a process and its descendants that have not ended
// (utime + stime of each), from /proc.
double TreeCpuSeconds(pid_t root) {
    double total = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        if (std::getline(stat, line)) {
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string f;
            long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && fields >> f; ++i) {
                if (i == 14) utime = std::stol(f);
                if (i == 15) stime = std::stol(f);
            }
            total += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        std::ifstream children("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) +
                               "/children");
        pid_t c;
        while (children >> c) todo.push_back(c);
    }
    return total;
}

// Open raises DTR as its last step that can fail, so "ok" means SETDTR succeeded
// (on a pty only through the launcher's shim; Wine alone fails it with error 50).
TEST(WinePort, OpenSetsEightNoneOneAtTheSpeedAndRaisesDtr) {
    test::Pty line;
    Probe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    ASSERT_EQ(probe("open 1 19200"), "ok");
    EXPECT_EQ(probe("dcb"), "dcb 19200 8 0 0");
    termios t{};
    ASSERT_EQ(tcgetattr(line.master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(probe("close"), "ok");
}

TEST(WinePort, ASpeedNotInTheTableRoundsUp) {
    test::Pty line;
    Probe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    ASSERT_EQ(probe("open 1 20000"), "ok");
    EXPECT_EQ(probe("dcb"), "dcb 38400 8 0 0");
    termios t{};
    ASSERT_EQ(tcgetattr(line.master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B38400);
}

TEST(WinePort, FailuresGiveTheirTexts) {
    test::Pty line;
    Probe probe(line.slave_path());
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
    Probe probe(line.slave_path());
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
    Probe probe(line.slave_path());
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
    EXPECT_TRUE(line.read_until_quiet(200).empty());
}

TEST(WinePort, BytesThatCameWhileClosedAreGoneAfterOpen) {
    test::Pty line;
    Probe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    line.write({1, 2, 3});
    ASSERT_EQ(probe("open 1 19200"), "ok");
    line.write({4});
    EXPECT_GE(Announced(probe("wait 1 10000")), 1);
    EXPECT_EQ(probe("drain"), "bytes 04");
}

TEST(WinePort, AFullRingStoresNothingMoreAndLosesNothing) {
    test::Pty line;
    Probe probe(line.slave_path());
    ASSERT_EQ(probe("init 16"), "ok");  // holds 15
    ASSERT_EQ(probe("open 1 115200"), "ok");
    Bytes sent;
    for (int i = 0; i < 20; ++i) sent.push_back(static_cast<std::uint8_t>(0xA0 + i));
    line.write(sent);
    const std::string first = probe("wait 15 10000");
    EXPECT_EQ(Announced(first), 15);
    // Settle, then the pass that met the full ring must have ended with a 0 notice.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string all = first + probe("notices").substr(7);
    EXPECT_NE(all.find(" 0"), std::string::npos) << all;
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
    Probe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(probe("open 1 9600"), "ok");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // reader in its wait
        ASSERT_EQ(probe("close", 5000), "ok") << round;
    }
}

TEST(WinePort, TheFarEndVanishingNeitherCrashesNorSpins) {
    test::Pty line;
    Probe probe(line.slave_path());
    ASSERT_EQ(probe("init"), "ok");
    ASSERT_EQ(probe("open 1 19200"), "ok");
    line.close_master();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double before = TreeCpuSeconds(probe.pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double used = TreeCpuSeconds(probe.pid()) - before;
    EXPECT_LT(used, 0.3) << "the probe's processes kept a processor busy";
    EXPECT_EQ(probe("read"), "none 5a");
    EXPECT_EQ(probe("close", 5000).substr(0, 2), "ok");
}

}  // namespace
