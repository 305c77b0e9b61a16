// The two byte primitives every protocol operation talks through.
//
// A link is any object with
//   void send(std::uint8_t)    hands one byte to the line; may wait, may throw (abort)
//   std::uint8_t receive()     waits for one byte; may throw (abort)
// and, optionally,
//   bool stopped()             true once the operation is being abandoned
// A link without stopped() never stops between steps, and the check costs nothing.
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

// Sends the bytes of a NUL-terminated text, without the NUL.
template <ByteLink L>
void send_string(L& link, const char* text) {
    for (; *text != '\0'; ++text) link.send(static_cast<std::uint8_t>(*text));
}

}  // namespace protocol
