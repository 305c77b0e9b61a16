// Line timing for the line-fault guards (line_guard.h): how long the line must be quiet
// before a copy counts as ended, how long a stall lasts, the one loop that waits for a
// quiet line, and the look at what has come without taking it, which tells the peer's
// next command from anything else.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "protocol/link.h"
#include "protocol/protocol.h"

namespace protocol {

// Long enough for the rest of a copy to show itself: 20 byte times, and never less
// than a few milliseconds, however fast the line.
inline constexpr std::uint32_t QUIET_BYTE_TIMES = 20;
inline constexpr std::uint32_t QUIET_FLOOR_US = 5000;
// Far longer than any gap inside a copy, shorter than a person's patience.
inline constexpr std::uint32_t RECEIVE_STALL_FLOOR_US = 1000000;
// A sender cannot tell a stuck decoder from a peer that is busy (writing a floppy
// before it answers), so it waits longer before it ends the attempt itself.
inline constexpr std::uint32_t SEND_STALL_FLOOR_US = 5000000;
inline constexpr std::uint32_t STALL_BYTE_TIMES = 200;
// Rounds of attempt-ending bytes that go unanswered, each a send stall and more: after
// half a minute of them the peer is gone, not busy (nothing it does between copies
// takes half as long).
inline constexpr int LINE_LOST_ROUNDS = 6;
// After a byte that may have been the peer's last of the transfer, how long its next
// command is given to show before anything of ours goes out (a 00 would read as the
// end of a listing or a good status): a batch peer sends it at once.
inline constexpr std::uint32_t NEXT_COMMAND_US = 100000;

template <TimedLink L>
std::uint32_t quiet_us(L& link) {
    const std::uint32_t span = QUIET_BYTE_TIMES * link.byte_time_us();
    return span > QUIET_FLOOR_US ? span : QUIET_FLOOR_US;
}

template <TimedLink L>
std::uint32_t stall_us(L& link, std::uint32_t floor_us) {
    const std::uint32_t span = STALL_BYTE_TIMES * link.byte_time_us();
    return span > floor_us ? span : floor_us;
}

// The one wait for a quiet line: until no byte has come for quiet us, and not before
// not_before on the link's clock. Each byte that comes is handed to take(), which takes
// it from the link and gives true to wait on, or false to end the wait at once. Ends
// early when the link stops.
template <TimedLink L, class Take>
void wait_until_quiet(L& link, std::uint32_t quiet, std::uint64_t not_before, Take&& take) {
    for (;;) {
        const std::uint64_t now = link.clock_us();
        const std::uint64_t wait = now < not_before ? not_before - now : 0;
        const std::uint32_t span = wait > quiet ? static_cast<std::uint32_t>(wait) : quiet;
        if (!link.wait_byte(span)) {
            if (link_stopped(link) || link.clock_us() >= not_before) return;
            continue;
        }
        if (!take()) return;
    }
}

// Takes and drops bytes until none has come for quiet us, and not before not_before.
// Returns how many were dropped.
template <TimedLink L>
std::size_t discard_until_quiet(L& link, std::uint32_t quiet, std::uint64_t not_before = 0) {
    std::size_t dropped = 0;
    wait_until_quiet(link, quiet, not_before, [&] {
        (void)link.receive();
        ++dropped;
        return true;
    });
    return dropped;
}

// A tail link also lets a guard look at what has come without taking it:
//   std::size_t waiting()                  unread bytes
//   std::uint8_t peek(std::size_t i)       the i-th of them, i < waiting()
//   bool wait_more(std::size_t n, us)      waits at most us for more than n unread bytes
template <class L>
concept TailLink = TimedLink<L> && requires(L& link, std::size_t n, std::uint32_t us) {
    { link.waiting() } -> std::convertible_to<std::size_t>;
    { link.peek(n) } -> std::convertible_to<std::uint8_t>;
    { link.wait_more(n, us) } -> std::convertible_to<bool>;
};

// The longest command: the command byte, a whole name field and its terminator.
inline constexpr std::size_t LONGEST_COMMAND = 1 + WINDOWS_NAME_LIMIT + 1;

// True when bytes[0..n) are one command or the start of one, as a conforming peer sends
// it before it waits for our answer: D alone, or R or S, name bytes and at most one
// terminator, which ends it.
inline bool command_shaped(const std::uint8_t* bytes, std::size_t n) {
    if (n == 0 || n > LONGEST_COMMAND) return false;
    const std::uint8_t command = bytes[0] & COMMAND_MASK;
    if (command == CMD_DIR) return n == 1;
    if (command != CMD_GET_IMAGE && command != CMD_PUT_IMAGE) return false;
    for (std::size_t i = 1; i < n; ++i) {
        if ((bytes[i] & COMMAND_MASK) == 0) return i == n - 1;
    }
    return n - 1 <= WINDOWS_NAME_LIMIT;
}

// Looks, without taking, at what has come by the time the line is quiet: gives how many
// bytes (more than LONGEST_COMMAND: too many for one command) and, when they could be
// one, copies them into seen.
template <TailLink L>
[[gnu::noinline]] std::size_t look_until_quiet(L& link, std::uint8_t (&seen)[LONGEST_COMMAND]) {
    const std::uint32_t quiet = quiet_us(link);
    std::size_t n = link.waiting();
    while (n <= LONGEST_COMMAND && link.wait_more(n, quiet)) n = link.waiting();
    seen[0] = 0;  // never read unset, even when nothing came
    for (std::size_t i = 0; i < n && i < LONGEST_COMMAND; ++i) seen[i] = link.peek(i);
    return n;
}

// True when the bytes waiting are the peer's next command: a command byte, then what a
// conforming peer sends with it before it waits for our answer, and a quiet line. The
// bytes stay unread. Any other first byte is judged at once. Every wait for a reply
// asks it, so it stays out of line (SBL.COM has little room).
template <TailLink L>
[[gnu::noinline]] bool command_waiting(L& link) {
    if (link.waiting() == 0) return false;
    const std::uint8_t first = link.peek(0) & COMMAND_MASK;
    if (first != CMD_DIR && first != CMD_GET_IMAGE && first != CMD_PUT_IMAGE) return false;
    std::uint8_t seen[LONGEST_COMMAND];
    return command_shaped(seen, look_until_quiet(link, seen));
}

}  // namespace protocol
