// The two byte primitives every protocol operation talks through.
//
// A link is any object with
//   void send(std::uint8_t)    hands one byte to the line; may wait, may abort
//   std::uint8_t receive()     waits for one byte; may abort
// and, optionally,
//   bool stopped()             true once the operation is being abandoned
//   void send_string(const char*)   sends a text's bytes, as send_string() below does
// A link without stopped() never stops between steps, and the check costs nothing.
//
// The abort rule. A link is abandoned in one of two ways: it stops (stopped() turns
// true, and every call returns at once: the dialog edition's Reset), or a call never
// returns (the console edition's ESC, a longjmp back to the command loop, dos/abort.h;
// SBL.COM has no exceptions). Nothing on the frames a longjmp leaves is destroyed, so a
// protocol operation holds nothing across a link call that needs destroying: no local,
// argument or captured object with a non-trivial destructor (no std::string, no RAII
// guard). What an abort must give back (a file, a buffer) the caller keeps where its
// abort handler finds it. transfer_flow.h refuses to build over sides that break it.
//
// A timed link, which the line-fault guards of line_guard.h need, also has
//   std::uint32_t byte_time_us()      one byte's time on the line at its speed (10 bits),
//                                     rounded down; never 0
//   bool paced()                      true when bytes really take that long to reach the
//                                     far end (a serial line); false when they arrive at
//                                     once (a pty), so arrival times say nothing
//   std::uint64_t clock_us()          a monotonic clock
//   bool wait_byte(std::uint32_t us)  waits at most us for a received byte without taking
//                                     it; true when receive() would return at once. With 0
//                                     it only looks. May abort; a stopping link gives
//                                     false.
// The guards use time only to tell a line that has gone quiet from one that is still
// delivering, and, on a paced line, a reply that came sooner than the bytes it answers
// could have crossed the wire.
#pragma once

#include <concepts>
#include <cstdint>

namespace protocol {

template <class L>
concept ByteLink = requires(L& link, std::uint8_t byte) {
    link.send(byte);
    { link.receive() } -> std::convertible_to<std::uint8_t>;
};

template <class L>
concept TimedLink = ByteLink<L> && requires(L& link, std::uint32_t us) {
    { link.byte_time_us() } -> std::convertible_to<std::uint32_t>;
    { link.paced() } -> std::convertible_to<bool>;
    { link.clock_us() } -> std::convertible_to<std::uint64_t>;
    { link.wait_byte(us) } -> std::convertible_to<bool>;
};

template <class L>
inline constexpr bool can_stop = requires(L& link) {
    { link.stopped() } -> std::convertible_to<bool>;
};

template <class L>
bool link_stopped(L& link) {
    if constexpr (can_stop<L>) {
        return link.stopped();
    } else {
        return false;
    }
}

// Sends the bytes of a NUL-terminated text, without the NUL; through the link's own
// send_string when it has one.
template <ByteLink L>
void send_string(L& link, const char* text) {
    if constexpr (requires(L & l) { l.send_string(text); }) {
        link.send_string(text);
    } else {
        for (; *text != '\0'; ++text) link.send(static_cast<std::uint8_t>(*text));
    }
}

}  // namespace protocol
