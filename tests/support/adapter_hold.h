// What a USB serial adapter does with the bytes it receives before the host sees them:
// it gathers them and sends a packet when 62 have come (a full USB packet) or when its
// latency timer runs out, whichever is first. The timer runs on its own, every period,
// so a lone byte (a reply) waits anywhere from 0 to a whole period, 16 ms by default.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace test {

class AdapterHold {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t PACKET = 62;

    // A period of zero holds nothing.
    explicit AdapterHold(std::chrono::microseconds period, Clock::time_point start = Clock::now())
        : period_(period), start_(start) {}

    bool holding() const { return !held_.empty(); }

    // Bytes received from the line at now; returns what goes to the host at once.
    std::vector<std::uint8_t> take(const std::uint8_t* bytes, std::size_t n,
                                   Clock::time_point now) {
        std::vector<std::uint8_t> out = due(now);
        if (period_.count() == 0) {
            out.insert(out.end(), bytes, bytes + n);
            return out;
        }
        if (held_.empty() && n > 0) release_at_ = next_tick_after(now);
        held_.insert(held_.end(), bytes, bytes + n);
        const std::size_t full = held_.size() / PACKET * PACKET;
        out.insert(out.end(), held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(full));
        held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(full));
        return out;
    }

    // What the timer lets go by now: everything held, once it has run out since the
    // first of them came.
    std::vector<std::uint8_t> due(Clock::time_point now) {
        std::vector<std::uint8_t> out;
        if (!held_.empty() && now >= release_at_) out.swap(held_);
        return out;
    }

    // When the held bytes go (meaningful while holding()).
    Clock::time_point next_due() const { return release_at_; }

    // How long a wait for the line may last: until the held bytes go, most_ms at most.
    int wait_ms(int most_ms) const {
        if (!holding()) return most_ms;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_due() - Clock::now());
        return static_cast<int>(std::clamp<long>(left.count(), 0, most_ms));
    }

  private:
    // When the timer next runs out after t.
    Clock::time_point next_tick_after(Clock::time_point t) const {
        const auto ticks = (t - start_) / period_ + 1;
        return start_ + ticks * period_;
    }

    std::chrono::microseconds period_;
    Clock::time_point start_;
    Clock::time_point release_at_{};
    std::vector<std::uint8_t> held_;
};

// One round of a loopback plug on such an adapter, at the master fd of the plugged pty:
// waits for the line (most_ms at most), then sends back through the hold what came and
// what the timer lets go. False once the pty cannot be written.
inline bool loop_back_once(int fd, AdapterHold& hold, int most_ms) {
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, hold.wait_ms(most_ms));
    std::uint8_t buf[4096];
    const ssize_t n = (p.revents & POLLIN) ? ::read(fd, buf, sizeof buf) : 0;
    const auto now = AdapterHold::Clock::now();
    const std::vector<std::uint8_t> out =
        n > 0 ? hold.take(buf, static_cast<std::size_t>(n), now) : hold.due(now);
    for (std::size_t done = 0; done < out.size();) {
        const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
        if (w > 0) {
            done += static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd room{fd, POLLOUT, 0};
            ::poll(&room, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace test
