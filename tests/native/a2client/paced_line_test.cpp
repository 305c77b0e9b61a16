// PacedLine: bytes are taken and handed on no earlier than a real line would allow.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "tools/a2client/line.h"

namespace a2client {
namespace {

using namespace std::chrono_literals;

struct StampedLine : Line {
    std::deque<Received> in;
    std::vector<Clock::time_point> written_at;
    bool write(std::uint8_t, Deadline) override {
        written_at.push_back(Clock::now());
        return true;
    }
    std::optional<Received> read(Deadline) override {
        if (in.empty()) return std::nullopt;
        const Received r = in.front();
        in.pop_front();
        return r;
    }
};

TEST(PacedLine, ReceivedBytesFollowOneAnotherAtTheLineRate) {
    StampedLine inner;
    const auto t0 = Clock::now();
    for (std::uint8_t b = 0; b < 4; ++b) inner.in.push_back({b, t0});  // a burst
    const auto late = t0 + 20ms;
    inner.in.push_back({9, late});  // arrives after the line went idle
    PacedLine line(inner, 100000);  // 10 bits a byte: 100 us each

    for (int k = 1; k <= 4; ++k) {
        const auto r = line.read(std::nullopt);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->at, t0 + k * 100us);
        EXPECT_GE(Clock::now(), r->at);  // never handed on before its last bit
    }
    const auto r = line.read(std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at, late + 100us);
    EXPECT_GE(Clock::now(), r->at);
    EXPECT_FALSE(line.read(std::nullopt));
}

TEST(PacedLine, WritesWaitForTheLineToBeFree) {
    StampedLine inner;
    PacedLine line(inner, 10000);  // 1 ms a byte
    const auto start = Clock::now();
    for (int i = 0; i < 5; ++i) line.write(0x55, std::nullopt);
    ASSERT_EQ(inner.written_at.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_GE(inner.written_at[i], start + (static_cast<int>(i) + 1) * 1ms) << i;
    }
}

}  // namespace
}  // namespace a2client
