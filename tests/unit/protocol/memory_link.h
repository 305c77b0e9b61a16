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

}  // namespace protocol_test
