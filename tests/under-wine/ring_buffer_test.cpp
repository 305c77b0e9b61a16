#include "windows/ring_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Fills `n` bytes through write spans, wrapping as the ring does; returns bytes stored.
DWORD Fill(CRingBuffer& ring, DWORD n, BYTE first = 0) {
    DWORD stored = 0;
    while (stored < n) {
        DWORD count = n - stored;
        BYTE* at = ring.GetWriteSpan(&count);
        if (count == 0) break;
        for (DWORD i = 0; i < count; ++i) at[i] = static_cast<BYTE>(first + stored + i);
        ring.CommitWrite(static_cast<int>(count));
        stored += count;
    }
    return stored;
}

std::vector<BYTE> Take(CRingBuffer& ring, DWORD n) {
    std::vector<BYTE> out;
    while (out.size() < n) {
        DWORD count = n - static_cast<DWORD>(out.size());
        const BYTE* at = ring.GetReadSpan(&count);
        if (count == 0) break;
        out.insert(out.end(), at, at + count);
        ring.CommitRead(static_cast<int>(count));
    }
    return out;
}

// Moves both positions to `pos` of an empty ring.
void PlaceAt(CRingBuffer& ring, int pos) {
    Fill(ring, static_cast<DWORD>(pos));
    Take(ring, static_cast<DWORD>(pos));
}

struct SpanCase {
    int read, write;    // positions before the call
    DWORD write_room;   // offered by GetWriteSpan
    DWORD read_filled;  // offered by GetReadSpan
};

class RingSpans : public ::testing::TestWithParam<SpanCase> {};

TEST_P(RingSpans, OfferTheContiguousRoomAndFill) {
    const SpanCase c = GetParam();
    CRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(8));
    PlaceAt(ring, c.read);
    Fill(ring, static_cast<DWORD>((c.write - c.read + 8) % 8));
    ASSERT_EQ(ring.GetReadPos(), c.read);
    ASSERT_EQ(ring.GetWritePos(), c.write);
    DWORD room = 100, filled = 100;
    ring.GetWriteSpan(&room);
    ring.GetReadSpan(&filled);
    EXPECT_EQ(room, c.write_room);
    EXPECT_EQ(filled, c.read_filled);
}

INSTANTIATE_TEST_SUITE_P(
    CapacityEight, RingSpans,
    ::testing::Values(SpanCase{0, 0, 7, 0},  // empty at 0: the writer may reach index 6
                      SpanCase{0, 7, 0, 7},  // full
                      SpanCase{5, 6, 2, 1},  // indices 6 and 7, up to the physical end
                      SpanCase{5, 0, 4, 3},  // wrapped: indices 0 to 3, the slot before 5
                      SpanCase{5, 4, 0, 3},  // full across the wrap; 3 before the end
                      SpanCase{3, 3, 5, 0}),
    [](const ::testing::TestParamInfo<SpanCase>& info) {
        return "read" + std::to_string(info.param.read) + "_write" +
               std::to_string(info.param.write);
    });

TEST(RingBuffer, WrapsAndKeepsOrderAndOneSlotFree) {
    CRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(8));
    PlaceAt(ring, 5);
    EXPECT_EQ(Fill(ring, 100, 0x40), 7u);  // one slot stays free
    std::vector<BYTE> want;
    for (int i = 0; i < 7; ++i) want.push_back(static_cast<BYTE>(0x40 + i));
    EXPECT_EQ(Take(ring, 100), want);
    EXPECT_EQ(ring.GetReadPos(), ring.GetWritePos());
}

TEST(RingBuffer, ASpanWithAFullRequestIsCutNotMoved) {
    CRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(8));
    DWORD n = 0xFFFFFFFF;  // compared unsigned: a huge request is simply cut
    ring.GetWriteSpan(&n);
    EXPECT_EQ(n, 7u);
}

TEST(RingBuffer, AllocateEmptiesAndAFailureKeepsTheSize) {
    CRingBuffer ring;
    ASSERT_TRUE(ring.Allocate(32768));
    Fill(ring, 10);
    ASSERT_TRUE(ring.Allocate(16));
    EXPECT_EQ(ring.GetSize(), 16);
    EXPECT_EQ(ring.GetReadPos(), 0);
    EXPECT_EQ(ring.GetWritePos(), 0);
    EXPECT_FALSE(ring.Allocate(0x7FFFFFFF));
    EXPECT_EQ(ring.GetSize(), 16);
}

}  // namespace
