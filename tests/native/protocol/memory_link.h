// In-memory links for the protocol tests. Sent bytes are appended to `sent`; received
// bytes are popped from the scripted queue `script`.
//
// ScriptedLink is the console edition's kind of link: it has no stopped(), so the
// operations never stop between steps. A receive from an empty script throws, so an
// operation that reads more than the test scripted fails instead of hanging.
//
// StoppableLink is the dialog edition's kind: stopped() reports a run flag that drops
// when stop_when says so, or when a receive finds the script empty (the user reset while
// the job waited). Once the flag is down every receive gives 0 at once, as GetByte does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

namespace protocol_test {

using Bytes = std::vector<std::uint8_t>;

struct LinkStarved : std::runtime_error {
    LinkStarved() : std::runtime_error("receive() with nothing left in the script") {}
};

class ScriptedLink {
  public:
    explicit ScriptedLink(const Bytes& replies = {}) : script(replies.begin(), replies.end()) {}

    void send(std::uint8_t byte) { sent.push_back(byte); }
    std::uint8_t receive() {
        if (script.empty()) throw LinkStarved();
        const std::uint8_t byte = script.front();
        script.pop_front();
        ++received;
        return byte;
    }

    Bytes sent;
    std::deque<std::uint8_t> script;
    std::size_t received = 0;
};

class StoppableLink {
  public:
    explicit StoppableLink(const Bytes& replies = {}) : script(replies.begin(), replies.end()) {}

    void send(std::uint8_t byte) { sent.push_back(byte); }
    std::uint8_t receive() {
        if (!down() && script.empty()) reset = true;
        if (down()) return 0;
        const std::uint8_t byte = script.front();
        script.pop_front();
        ++received;
        return byte;
    }
    bool stopped() {
        ++checks;
        return down();
    }

    Bytes sent;
    std::deque<std::uint8_t> script;
    std::size_t received = 0;
    std::size_t checks = 0;  // calls of stopped() so far, this one included
    std::function<bool(const StoppableLink&)> stop_when;

  private:
    bool down() {
        if (!reset && stop_when && stop_when(*this)) reset = true;
        return reset;
    }
    bool reset = false;
};

// TimedScriptLink is a timed link on a virtual clock: each scripted byte arrives at its
// own time, waits move the clock on, sends take no time. A test scripts when the peer's
// bytes come and reads back when ours went.
struct Arrival {
    std::uint8_t byte;
    std::uint64_t at_us;
};

class TimedScriptLink {
  public:
    TimedScriptLink(std::uint32_t byte_time_us, bool paced)
        : byte_time_(byte_time_us), paced_(paced) {}

    void send(std::uint8_t byte) {
        sent.push_back(byte);
        sent_at.push_back(now);
    }
    std::uint8_t receive() {
        if (script.empty()) throw LinkStarved();
        if (script.front().at_us > now) now = script.front().at_us;
        const std::uint8_t byte = script.front().byte;
        script.pop_front();
        return byte;
    }
    bool wait_byte(std::uint32_t us) {
        if (!script.empty() && script.front().at_us <= now + us) {
            if (script.front().at_us > now) now = script.front().at_us;
            return true;
        }
        now += us;
        return false;
    }
    std::uint32_t byte_time_us() const { return byte_time_; }
    bool paced() const { return paced_; }
    std::uint64_t clock_us() const { return now; }

    // A tail link's look at what has arrived by now, untaken.
    std::size_t waiting() const {
        std::size_t n = 0;
        while (n < script.size() && script[n].at_us <= now) ++n;
        return n;
    }
    std::uint8_t peek(std::size_t i) const { return script[i].byte; }
    bool wait_more(std::size_t n, std::uint32_t us) {
        if (n < script.size() && script[n].at_us <= now + us) {
            if (script[n].at_us > now) now = script[n].at_us;
            return true;
        }
        now += us;
        return false;
    }

    // Bytes arriving one byte time apart from at_us on.
    void arrive(const Bytes& bytes, std::uint64_t at_us) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
            script.push_back({bytes[i], at_us + i * byte_time_});
    }

    Bytes sent;
    std::vector<std::uint64_t> sent_at;
    std::deque<Arrival> script;
    std::uint64_t now = 0;

  private:
    std::uint32_t byte_time_;
    bool paced_;
};

// A timed link whose run flag drops at stop_at on its clock, as the dialog edition's
// does at Reset: from then every wait gives false and every receive 0, at once.
class StoppingTimedLink : public TimedScriptLink {
  public:
    StoppingTimedLink(std::uint32_t byte_time_us, std::uint64_t stop_at_us)
        : TimedScriptLink(byte_time_us, false), stop_at_(stop_at_us) {}

    bool stopped() const { return now >= stop_at_; }
    bool wait_byte(std::uint32_t us) {
        if (stopped()) return false;
        const std::uint64_t until = now + us < stop_at_ ? now + us : stop_at_;
        if (!script.empty() && script.front().at_us <= until) return TimedScriptLink::wait_byte(us);
        now = until;
        return false;
    }
    std::uint8_t receive() { return stopped() ? 0 : TimedScriptLink::receive(); }

  private:
    std::uint64_t stop_at_;
};

}  // namespace protocol_test
