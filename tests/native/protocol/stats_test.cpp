/*
 * Turns pairs of start and end times in seconds into transfer statistics and compares both the
 * elapsed count and its printed form. The speed is 143360 divided by the elapsed seconds, fraction
 * dropped: 143360 / 75 gives 1911.
 */
#include "protocol/stats.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

std::string shown(const protocol::TransferStats& s) {
    char text[32];
    // Minutes are not carried into hours, so 3600 s prints as 60:00, while %02d keeps 2 s as 0:02.
    std::snprintf(text, sizeof text, "%d:%02d (%d cps)", s.minutes(), s.seconds(), s.cps());
    return text;
}

TEST(TransferStats, ElapsedTimeAndSpeed) {
    const struct {
        std::int64_t start_s, end_s;
        int elapsed_s;
        const char* shown;
    } cases[] = {
        {1000, 1060, 60, "1:00 (2389 cps)"},
        {1000, 1075, 75, "1:15 (1911 cps)"},
        {1000, 1002, 2, "0:02 (71680 cps)"},
        // Within one second: the speed counts it as a second.
        {1000, 1000, 0, "0:00 (143360 cps)"},
        // A clock stepped back gives no negative time.
        {1000, 990, 0, "0:00 (143360 cps)"},
        {0, 3599, 3599, "59:59 (39 cps)"},
        {0, 3600, 3600, "60:00 (39 cps)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        const protocol::TransferStats s = protocol::transfer_stats(c.start_s, c.end_s);
        EXPECT_EQ(s.elapsed_s, c.elapsed_s);
        EXPECT_EQ(shown(s), c.shown);
    }
}

}  // namespace
