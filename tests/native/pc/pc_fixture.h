// Shared pieces of the machine tests: a pty or a scripted line standing in for the
// cable, a handler that records what it receives, and the UART programming the console
// edition does.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pc/board.h"
#include "platform/pc/console/memory_console.h"
#include "platform/pc/machine.h"
#include "platform/pc_contract.h"
#include "tests/native/pc/scripted_line.h"

namespace pctest {

constexpr std::uint16_t COM1 = 0x3F8;
constexpr std::uint16_t COM2 = 0x2F8;
constexpr int COM1_VECTOR = 0x0C;
constexpr std::uint8_t COM1_MASK_BIT = 0x10;

// A pty whose master plays the far end; unlike the shared helper it can hang up.
class Peer {
  public:
    Peer() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("no pty");
        }
        path_ = ptsname(master_);
    }
    ~Peer() { hang_up(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    const std::string& path() const { return path_; }
    int master() const { return master_; }
    void hang_up() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    void write(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p{master_, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }
    // Everything readable within timeout_ms of quiet.
    std::vector<std::uint8_t> drain(int timeout_ms = 200) {
        std::vector<std::uint8_t> out;
        pollfd p{master_, POLLIN, 0};
        while (poll(&p, 1, timeout_ms) > 0) {
            std::uint8_t buf[4096];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    speed_t speed() const {
        termios t{};
        tcgetattr(master_, &t);
        return cfgetospeed(&t);
    }
    tcflag_t cflag() const {
        termios t{};
        tcgetattr(master_, &t);
        return t.c_cflag;
    }

  private:
    int master_ = -1;
    std::string path_;
};

// What the recording handler saw.
struct Received {
    std::vector<std::uint8_t> bytes;
    int active = 0;
    int deepest = 0;
    bool send_eoi = true;
};
inline Received received;

// Reads RBR, re-enables interrupts and acknowledges, as the console edition's handler.
inline void recording_handler() {
    ++received.active;
    received.deepest = std::max(received.deepest, received.active);
    received.bytes.push_back(pc::inportb(COM1));
    pc::enable();
    if (received.send_eoi) pc::outportb(0x20, 0x20);
    --received.active;
}

// Divisor behind DLAB, LCR restored, as serial_set_speed does it.
inline void program_divisor(std::uint16_t base, std::uint16_t divisor) {
    const std::uint8_t lcr = pc::inportb(base + 3);
    pc::outportb(base + 3, lcr | 0x80);
    pc::outportb(base, divisor & 0xFF);
    pc::outportb(base + 1, divisor >> 8);
    pc::outportb(base + 3, lcr);
}

// COM1 opened as the console edition opens it, with the recording handler.
inline void open_com1(std::uint16_t divisor = 1) {
    program_divisor(COM1, divisor);
    pc::setvect(COM1_VECTOR, recording_handler);
    pc::outportb(COM1 + 3, 0x03);
    pc::outportb(COM1 + 4, 0x0B);
    (void)pc::inportb(COM1);
    pc::outportb(COM1 + 1, 0x01);
    pc::outportb(0x21, pc::inportb(0x21) & ~COM1_MASK_BIT);
}

// Services the machine until done() holds; false after timeout_ms.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        pc::service_devices();
        pc::wait_for_devices(-1, 5);
    }
    return true;
}

// Services the machine for a while, whatever happens.
inline void pump_for(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        pc::service_devices();
        pc::wait_for_devices(-1, 5);
    }
}

// Services until the host has no byte left for COM1: all of them are in the UART.
inline void pump_host_dry() {
    pc::Machine& m = pc::machine();
    for (int quiet = 0; quiet < 5;) {
        pc::service_devices();
        pollfd p{m.line(1).descriptor(), POLLIN, 0};
        const bool more = m.line(1).live() && poll(&p, 1, 20) > 0;
        quiet = (more || m.line(1).has_buffered()) ? 0 : quiet + 1;
    }
}

// The line notices the machine gave to the sink the tests install, newest last.
inline std::vector<std::string>& notices() {
    static std::vector<std::string> given;
    return given;
}
inline void record_notice(const char* text) {
    notices().emplace_back(text);
}
inline std::string last_notice() {
    return notices().empty() ? std::string() : notices().back();
}

// A fresh machine with COM1 on a new pty and COM2 absent, a memory console, and line
// notices recorded.
class MachineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SBL_COM1", peer.path().c_str(), 1);
        setenv("SBL_COM2", "", 1);
        pc::reset_machine();
        pc::set_console(&console);
        notices().clear();
        pc::set_line_notice_sink(record_notice);
        received = Received{};
        alarm(60);  // a hung case fails instead of stalling the run
    }
    void TearDown() override {
        alarm(0);
        pc::reset_machine();
        pc::set_console(nullptr);
        pc::set_line_notice_sink(nullptr);
    }

    Peer peer;
    pc::MemoryConsole console;
};

// The same with COM1 on a scripted line: no pty, no clock.
class ScriptedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("SBL_COM1", "scripted", 1);
        setenv("SBL_COM2", "", 1);
        pc::reset_machine();
        pc::machine().attach_line(1, &line);
        pc::set_console(&console);
        notices().clear();
        pc::set_line_notice_sink(record_notice);
        received = Received{};
    }
    void TearDown() override {
        pc::reset_machine();
        pc::set_console(nullptr);
        pc::set_line_notice_sink(nullptr);
    }

    ScriptedLine line;
    pc::MemoryConsole console;
};

}  // namespace pctest
