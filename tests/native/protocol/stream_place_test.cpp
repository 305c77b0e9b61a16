/*
 * Pins down the order in which sectors travel: parts, and tracks within a part, go upwards, while
 * sectors within a track go from 15 down to 0. One test checks chosen positions in full, the other
 * walks the whole stream and counts visits per sector of the image.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "protocol/protocol.h"

namespace {

using protocol::stream_place;

TEST(StreamPlace, KnownPlaces) {
    // For k = 559: 559 / 112 is part 4, remainder 111; 111 / 16 is track 6, remainder 15, hence
    // sector 0. The absolute track is 4 * 7 + 6 = 34, at image offset 34 * 0x1000 = 0x22000.
    const struct {
        int k;
        int part, track, sector, absolute_track;
        std::size_t part_offset, image_offset;
    } cases[] = {
        {0, 0, 0, 15, 0, 0xF00, 0xF00},    {15, 0, 0, 0, 0, 0x000, 0x000},
        {16, 0, 1, 15, 1, 0x1F00, 0x1F00}, {111, 0, 6, 0, 6, 0x6000, 0x6000},
        {112, 1, 0, 15, 7, 0xF00, 0x7F00}, {559, 4, 6, 0, 34, 0x6000, 0x22000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.k);
        const protocol::StreamPlace p = stream_place(c.k);
        EXPECT_EQ(p.part, c.part);
        EXPECT_EQ(p.track, c.track);
        EXPECT_EQ(p.sector, c.sector);
        EXPECT_EQ(p.absolute_track, c.absolute_track);
        EXPECT_EQ(p.part_offset(), c.part_offset);
        EXPECT_EQ(p.image_offset(), c.image_offset);
        EXPECT_EQ(protocol::sector_offset(p.track, p.sector), c.part_offset);
    }
}

TEST(StreamPlace, TheStreamCoversTheImageExactlyOnceInPartOrder) {
    std::vector<int> visits(protocol::IMAGE_BYTES / protocol::SECTOR_BYTES, 0);
    for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
        const protocol::StreamPlace p = stream_place(k);
        const std::size_t offset = p.image_offset();
        ASSERT_EQ(offset % protocol::SECTOR_BYTES, 0u) << k;
        // Must stop the test on failure, since the offset indexes visits next.
        ASSERT_LT(offset, protocol::IMAGE_BYTES) << k;
        ++visits[offset / protocol::SECTOR_BYTES];
        // A part's sectors all lie in that part, so the part buffer can be read and written
        // whole, in file order.
        EXPECT_EQ(offset / protocol::PART_BYTES, static_cast<std::size_t>(k / 112)) << k;
        EXPECT_LT(p.part_offset(), protocol::PART_BYTES) << k;
    }
    for (std::size_t i = 0; i < visits.size(); ++i) EXPECT_EQ(visits[i], 1) << "sector " << i;
}

}  // namespace
