// A pseudo-terminal pair for tests: the program under test opens the slave by path
// (SBL_COMn), the test plays the Apple II on the master.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace test {

struct Timeout : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            throw std::runtime_error("no pty");
        }
        slave_path_ = ptsname(master_);
        // Keep a raw slave open for the whole test: no echo before the program sets
        // the line up, and no hang-up when the program closes its copy.
        slave_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
    }
    ~Pty() {
        if (slave_ >= 0) ::close(slave_);
        if (master_ >= 0) ::close(master_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& slave_path() const { return slave_path_; }
    // The far end goes away, as when a USB adapter is pulled.
    void close_master() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }
    int master() const { return master_; }

    void write(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0)
                done += static_cast<std::size_t>(n);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                throw std::runtime_error("pty write");
        }
    }
    void write_byte(std::uint8_t b) { write({b}); }

    // One byte, or Timeout.
    std::uint8_t read_byte(int timeout_ms = 10000) {
        pollfd p{master_, POLLIN, 0};
        for (;;) {
            const int r = poll(&p, 1, timeout_ms);
            if (r == 0) throw Timeout("no byte from the program");
            std::uint8_t b;
            const ssize_t n = ::read(master_, &b, 1);
            if (n == 1) return b;
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            throw std::runtime_error("pty read");
        }
    }
    std::vector<std::uint8_t> read_bytes(std::size_t count, int timeout_ms = 10000) {
        std::vector<std::uint8_t> out;
        while (out.size() < count) out.push_back(read_byte(timeout_ms));
        return out;
    }
    // Whatever arrives until the line has been quiet for quiet_ms.
    std::vector<std::uint8_t> read_until_quiet(int quiet_ms) {
        std::vector<std::uint8_t> out;
        try {
            for (;;) out.push_back(read_byte(quiet_ms));
        } catch (const Timeout&) {
        }
        return out;
    }
    // What has arrived already, without waiting for more.
    std::vector<std::uint8_t> read_available() { return read_until_quiet(0); }

  private:
    int master_ = -1;
    int slave_ = -1;
    std::string slave_path_;
};

// The protocol's link concept over the master side.
struct PtyLink {
    Pty& pty;
    void send(std::uint8_t b) { pty.write_byte(b); }
    std::uint8_t receive() { return pty.read_byte(); }
};

}  // namespace test
