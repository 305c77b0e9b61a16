// After the user abandoned a transfer (ESC, Reset): what is still coming of it is
// dropped until the line is quiet, so none of it is taken for a command. This happens
// once, so it can afford a longer silence than the guards (line_timing.h), and rides
// over a busy moment of ours.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "protocol/line_timing.h"
#include "protocol/link.h"

namespace protocol {

inline constexpr std::uint32_t ABANDONED_QUIET_US = 100000;

template <TimedLink L>
std::uint32_t abandoned_quiet_us(L& link) {
    const std::uint32_t quiet = quiet_us(link);
    return quiet > ABANDONED_QUIET_US ? quiet : ABANDONED_QUIET_US;
}

// A link that knows when its line last brought a byte:
//   std::uint64_t last_arrival_us()   on clock_us()'s clock (0: never); "now" while
//                                     bytes are on their way in but not yet received
// With it, the silence before the drop began counts too: a peer that fell quiet long
// ago has its next command taken from its first byte, however soon it comes.
template <class L>
inline constexpr bool knows_arrival = requires(L& link) {
    { link.last_arrival_us() } -> std::convertible_to<std::uint64_t>;
};

// Drops every byte already received; true when the line has by then been quiet for
// `quiet` us since its last byte. Never waits.
template <TimedLink L>
requires knows_arrival<L>
bool drop_stale(L& link, std::uint32_t quiet, std::size_t* dropped = nullptr) {
    while (link.wait_byte(0)) {
        (void)link.receive();
        if (dropped != nullptr) ++*dropped;
    }
    const std::uint64_t last = link.last_arrival_us();
    const std::uint64_t now = link.clock_us();
    return now >= last && now - last >= quiet;
}

// Drops what is still coming until the line is quiet; gives how many bytes went.
template <TimedLink L>
std::size_t discard_abandoned(L& link) {
    const std::uint32_t quiet = abandoned_quiet_us(link);
    if constexpr (knows_arrival<L>) {
        std::size_t dropped = 0;
        while (!drop_stale(link, quiet, &dropped) && !link_stopped(link)) {
            // What is left of the span since the last byte; a byte that comes meanwhile
            // starts it again.
            const std::uint64_t last = link.last_arrival_us();
            const std::uint64_t now = link.clock_us();
            const std::uint64_t since = now > last ? now - last : 0;
            (void)link.wait_byte(since < quiet ? static_cast<std::uint32_t>(quiet - since) : 0);
        }
        return dropped;
    } else {
        return discard_until_quiet(link, quiet);
    }
}

}  // namespace protocol
