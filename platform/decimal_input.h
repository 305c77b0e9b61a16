// scanf's "%d" over a platform's standard input, the one reading both PCs share. Input
// has int peek() (the next character, or a negative value at the end, without taking
// it) and void take(). Freestanding, for SBL.COM.
#pragma once

#include <cstdint>

namespace platform_input {

inline bool is_space(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

// The value as it would be stored, wrapping modulo 2^32 (the caller narrows further).
// False, with nothing but white space and a sign taken, when no digit follows.
template <class Input>
bool scan_decimal(Input& in, std::uint32_t& out) {
    int c = in.peek();
    while (c >= 0 && is_space(c)) {
        in.take();
        c = in.peek();
    }
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        in.take();
        c = in.peek();
    }
    if (!is_digit(c)) return false;
    std::uint32_t value = 0;
    while (is_digit(c)) {
        value = value * 10u + static_cast<std::uint32_t>(c - '0');
        in.take();
        c = in.peek();
    }
    out = negative ? 0u - value : value;
    return true;
}

// scanf("%d") into a short and into a long int, as the console edition's prompts use it.
template <class Input>
bool scan_int16(Input& in, std::int16_t& value) {
    std::uint32_t v;
    if (!scan_decimal(in, v)) return false;
    value = static_cast<std::int16_t>(static_cast<std::uint16_t>(v));
    return true;
}

template <class Input>
bool scan_int32(Input& in, std::int32_t& value) {
    std::uint32_t v;
    if (!scan_decimal(in, v)) return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

}  // namespace platform_input
