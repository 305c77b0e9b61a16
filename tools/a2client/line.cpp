/*
 * Moves bytes over non-blocking descriptors under deadlines, and opens those descriptors from a
 * serial device or a TCP address. FdLine reads in batches into a queue of time-stamped bytes,
 * which read() hands out one at a time; PacedLine wraps another Line and holds each byte back for
 * its line time, pumping the inner line while it waits. A deadline that passes is an ordinary
 * return value, while a dead line is thrown from gone(). The descriptors that open_serial_device()
 * and connect_tcp() return belong to the caller, as FdLine does not close the one it is given.
 */
#include "tools/a2client/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/device_access.h"
#include "tools/a2client/errors.h"

namespace a2client {

namespace {

// Waits are cut into slices this long so a dead peer is noticed.
constexpr int PEER_SLICE_MS = 20;

// Timeout for poll(): -1 waits for ever, 0 means the deadline is here. Rounding up matters: 0.3 ms
// left becomes 1 ms, where rounding down would give 0 and spin the caller's loop until the
// deadline. With sliced set, 250 ms or no deadline at all both become 20.
int poll_ms(const Deadline& deadline, bool sliced) {
    int ms = -1;
    if (deadline) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
        // The upper bound, about 12 days, keeps the value within an int; a longer wait just goes
        // round the caller's loop again.
        ms = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
    }
    if (sliced && (ms < 0 || ms > PEER_SLICE_MS)) ms = PEER_SLICE_MS;
    return ms;
}

bool passed(const Deadline& deadline) {
    return deadline && Clock::now() >= *deadline;
}

}  // namespace

FdLine::FdLine(int fd, PeerCheck peer_gone) : fd_(fd), peer_gone_(std::move(peer_gone)) {}

void FdLine::gone(const std::string& why) {
    throw line_gone(why);
}

// Asks first and drains afterwards, so bytes the peer sent before it went are picked up. Returns
// normally while any are queued, and throws only once the queue is empty.
void FdLine::check_peer() {
    if (!peer_gone_) return;
    if (auto why = peer_gone_()) {
        while (take_in()) {
        }
        if (queue_.empty()) gone(*why);
    }
}

bool FdLine::take_in() {
    std::uint8_t buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
        // One stamp for the whole batch: they were all there by now.
        const auto now = Clock::now();
        for (ssize_t i = 0; i < n; ++i) queue_.push_back({buf[i], now});
        return true;
    }
    // An interrupted read counts as nothing there; read() comes round and tries again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return false;
    if (!queue_.empty()) return false;  // deliver what came before the hang-up
    // The peer check's reason says more than an errno text, so it goes first.
    if (peer_gone_) {
        if (auto why = peer_gone_()) gone(*why);
    }
    gone(n == 0 ? "the line went away (end of file)"
                : std::string("the line went away (") + std::strerror(errno) + ")");
}

// Ends only when a read finds nothing, so the descriptor must be non-blocking. Can throw, as
// take_in() does.
void FdLine::pump() {
    while (take_in()) {
    }
}

// The deadline is tested only after the queue and the descriptor have been tried, so a deadline of
// now, or one already past, still yields a byte that is waiting.
std::optional<Received> FdLine::read(Deadline deadline) {
    for (;;) {
        if (!queue_.empty()) {
            const Received r = queue_.front();
            queue_.pop_front();
            return r;
        }
        if (take_in()) continue;
        check_peer();
        // check_peer() may just have queued the peer's last bytes; they go out before the deadline
        // is looked at.
        if (!queue_.empty()) continue;
        if (passed(deadline)) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, poll_ms(deadline, static_cast<bool>(peer_gone_))) < 0 && errno != EINTR) {
            gone(std::string("poll on the line failed: ") + std::strerror(errno));
        }
    }
}

bool FdLine::write(std::uint8_t byte, Deadline deadline) {
    return write_all(&byte, 1, deadline);
}

// Tries the device before testing the deadline, so a late call can still succeed. On false, a
// leading part of the block may already have gone.
bool FdLine::write_all(const std::uint8_t* bytes, std::size_t count, Deadline deadline) {
    std::size_t done = 0;
    while (done < count) {
        check_peer();
        const ssize_t n = ::write(fd_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            gone(std::string("the line went away (") + std::strerror(errno) + ")");
        }
        if (passed(deadline)) return false;
        // The result of poll() is not needed: after an error or hang-up the next write() reports
        // it.
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, poll_ms(deadline, static_cast<bool>(peer_gone_)));
    }
    return true;
}

// At 9,600 bps a byte takes 10 / 9600 s, about 1.04 ms. A speed of zero or below counts as 1 bps.
// inner is held by reference and must outlive this object.
PacedLine::PacedLine(Line& inner, long bps)
    : inner_(inner),
      byte_time_(std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>(10.0 / static_cast<double>(bps > 0 ? bps : 1)))) {}

void PacedLine::wait_until(Clock::time_point t) {
    // Sleep for the bulk, spin for the last stretch: a byte at 115,200 bps lasts 87 us,
    // shorter than a sleep's overshoot. Arrivals are stamped meanwhile.
    for (;;) {
        const auto left = t - Clock::now();
        if (left <= Clock::duration::zero()) return;
        if (left > std::chrono::milliseconds(2)) {
            // Wakes 1 ms early to leave room for overshoot: with 33 ms left, a byte at 300 bps, it
            // sleeps 32 and spins through the rest.
            std::this_thread::sleep_for(left - std::chrono::milliseconds(1));
        }
        inner_.pump();
    }
}

bool PacedLine::write(std::uint8_t byte, Deadline deadline) {
    // tx_free_ is when the previous byte's last bit leaves. After a pause the byte starts now,
    // otherwise right behind the previous one. The deadline limits the inner write, not this
    // pacing wait.
    const auto start = std::max(Clock::now(), tx_free_);
    tx_free_ = start + byte_time_;
    wait_until(tx_free_);
    return inner_.write(byte, deadline);
}

bool PacedLine::write_all(const std::uint8_t* bytes, std::size_t count, Deadline deadline) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = i == 0 ? std::max(Clock::now(), tx_free_) : tx_free_;
        tx_free_ = start + byte_time_;
        wait_until(tx_free_);
        if (!inner_.write(bytes[i], deadline)) return false;
    }
    return true;
}

std::optional<Received> PacedLine::read(Deadline deadline) {
    auto r = inner_.read(deadline);
    if (!r) return r;
    // Bytes that arrive in one batch share a stamp and are spread out here: three stamped t at
    // 9,600 bps come out at about t+1.04, t+2.08 and t+3.13 ms. The byte has already left the
    // inner line, so it is returned even if the deadline passes meanwhile.
    rx_free_ = std::max(r->at, rx_free_) + byte_time_;
    wait_until(rx_free_);
    r->at = rx_free_;
    return r;
}

namespace {

// termios takes speed codes, which need not equal the rate, hence a table.
struct SpeedCode {
    long bps;
    speed_t code;
};

constexpr SpeedCode SPEEDS[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

}  // namespace

bool make_raw(int fd, long bps) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    // CSIZE is a mask, so it is cleared before CS8 is set.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CREAD | CLOCAL;
    // With software flow control on, data bytes 0x11 and 0x13 would be swallowed as XON and XOFF.
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With VMIN at 0 an idle line could read as 0 bytes, which take_in() treats as end of file.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (bps != 0) {
        const auto it = std::find_if(std::begin(SPEEDS), std::end(SPEEDS),
                                     [bps](const SpeedCode& s) { return s.bps == bps; });
        if (it == std::end(SPEEDS)) {
            // The search sets no errno, and callers report it. The device is still unchanged at
            // this point.
            errno = EINVAL;
            return false;
        }
        ::cfsetispeed(&t, it->code);
        ::cfsetospeed(&t, it->code);
    }
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// Each byte opens a new 20 ms window, cut off at give_up, so a line that never falls quiet still
// ends the loop.
std::size_t discard_stale_input(Line& line) {
    using namespace std::chrono_literals;
    const auto give_up = Clock::now() + 2s;
    std::size_t n = 0;
    while (Clock::now() < give_up && line.read(std::min(give_up, Clock::now() + 20ms))) ++n;
    return n;
}

int open_serial_device(const std::string& path, long bps) {
    // The servers hold their device exclusive (TIOCEXCL) and locked (flock); so does
    // the client, for as long as it runs.
    const auto held = [&] {
        return ClientError(EXIT_BUSY, path +
                                          " is in use by another program (a server, or "
                                          "another a2client, holds it); end that first");
    };
    // O_NONBLOCK keeps open() from waiting for carrier and is what FdLine relies on; O_NOCTTY
    // keeps the device from becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EBUSY) throw held();
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        // What the servers say too: the group to join and how.
        throw usage_error("cannot open " + path + ": " + host::denied_text(path));
    }
    if (fd < 0) throw usage_error("cannot open " + path + ": " + std::strerror(errno));
    if (!::isatty(fd)) {
        ::close(fd);
        throw usage_error(path + " is not a serial device or pty");
    }
    // Locked before make_raw(), so a device someone else has locked keeps its settings. The lock
    // lasts as long as the open descriptor does.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        throw held();
    }
    if (!make_raw(fd, bps)) {
        // Taken before close(), which may change errno.
        const std::string why = std::strerror(errno);
        ::close(fd);
        throw usage_error("cannot set " + path + " raw at " + std::to_string(bps) + " bps: " + why);
    }
    return fd;
}

int connect_tcp(const std::string& address, Deadline deadline) {
    // Splits at the last colon, so a host may contain colons itself: ::1:6502 gives ::1 and 6502.
    const std::size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == address.size()) {
        throw usage_error("--tcp: expected HOST:PORT, got '" + address + "'");
    }
    const std::string host = address.substr(0, colon);
    const std::string port = address.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The name is looked up once, and failure is final; only the connecting is retried.
    if (const int e = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); e != 0) {
        throw usage_error("--tcp " + address + ": " + ::gai_strerror(e));
    }
    std::string why = "no address";
    for (;;) {
        for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
            const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
            if (fd < 0) continue;
            // The socket is still blocking, so connect() returns the final outcome; O_NONBLOCK is
            // set after it succeeds.
            if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
                ::freeaddrinfo(found);
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
                return fd;
            }
            why = std::strerror(errno);
            ::close(fd);
        }
        // Tested after a full pass over the addresses, so each is tried at least once, even with a
        // deadline already past.
        if (passed(deadline)) {
            ::freeaddrinfo(found);
            throw ClientError(EXIT_TIMEOUT, "cannot connect to " + address + ": " + why);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace a2client
