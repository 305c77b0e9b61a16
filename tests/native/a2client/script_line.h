// A Line that replays a fixed server stream and records what the client sent.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tools/a2client/errors.h"
#include "tools/a2client/line.h"

namespace a2client::test {

using Bytes = std::vector<std::uint8_t>;

struct ScriptLine : Line {
    std::deque<std::uint8_t> in;
    Bytes out;
    bool hang_up_when_dry = false;  // the far end goes away once the script is spent

    explicit ScriptLine(const Bytes& stream = {}) : in(stream.begin(), stream.end()) {}

    bool write(std::uint8_t byte, Deadline) override {
        out.push_back(byte);
        return true;
    }
    std::vector<Bytes> writes;  // what each write_all carried
    bool write_all(const std::uint8_t* bytes, std::size_t count, Deadline deadline) override {
        writes.emplace_back(bytes, bytes + count);
        return Line::write_all(bytes, count, deadline);
    }
    // A spent script is a silent server: the wait times out at once.
    std::optional<Received> read(Deadline) override {
        if (in.empty()) {
            if (hang_up_when_dry) throw line_gone("the line went away");
            return std::nullopt;
        }
        const std::uint8_t b = in.front();
        in.pop_front();
        return Received{b, Clock::now()};
    }
};

inline Bytes bytes_of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
inline Bytes operator+(Bytes a, const Bytes& b) {
    return a += b;
}

}  // namespace a2client::test
