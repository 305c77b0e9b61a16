// Sector coder and decoder: a difference code with runs, then the CRC, then the
// receiver's ACK or NAK, repeated until ACK.
//
// Code: prev starts at 0. Each byte goes as d = byte - prev. A zero d opens a run of
// equal bytes and is followed by the index just past the run (256 sent as 0). The coder
// sends while it scans and the decoder stores as it receives: no coded copy is kept.
//
// Both sides fold each plain byte into the CRC as they pass it rather than in a second
// pass: the CRC is one long chain of dependent table look-ups, and run beside the coding
// it costs almost nothing more than the chain itself.
//
// send_sector and receive_sector are the plain exchange, as the Apple II runs it. The
// servers run the same coding pass and decoding attempt under the line-fault guards of
// line_guard.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/crc.h"
#include "protocol/link.h"
#include "protocol/protocol.h"

namespace protocol {

// One coding pass: the coded sector and its CRC, low byte first. Returns the bytes
// sent, or 0 when the link stopped (tested after each coding step); the CRC sent goes
// to *crc_sent when asked for.
template <ByteLink L>
std::size_t send_coded_sector(L& link, const CrcTable& table, const std::uint8_t* sector,
                              std::uint16_t* crc_sent = nullptr) {
    std::uint8_t prev = 0;
    std::uint16_t crc = 0;
    std::size_t i = 0;
    std::size_t sent = 0;
    while (i < SECTOR_BYTES) {
        const std::uint8_t cur = sector[i];
        const std::uint8_t d = static_cast<std::uint8_t>(cur - prev);
        prev = cur;
        link.send(d);
        ++sent;
        if (d != 0) {
            crc = crc16_update(table, crc, cur);
            ++i;
        } else {
            while (i < SECTOR_BYTES && sector[i] == cur && !link_stopped(link)) {
                crc = crc16_update(table, crc, cur);
                ++i;
            }
            link.send(static_cast<std::uint8_t>(i));  // 256 goes as 0
            ++sent;
        }
        if (link_stopped(link)) return 0;
    }
    link.send(static_cast<std::uint8_t>(crc & 0xFF));
    link.send(static_cast<std::uint8_t>(crc >> 8));
    if (crc_sent != nullptr) *crc_sent = crc;
    return sent + 2;
}

struct DecodeResult {
    enum Outcome { good, bad_crc, starved, stopped } outcome;
    std::uint16_t expected;  // the CRC of the decoded bytes
    std::uint16_t got;       // the CRC received
};

// One decoding attempt into sector[0..255], taking its bytes from next(byte&), which
// gives false when no byte comes (the attempt is then starved). Sends no reply.
template <ByteLink L, class Next>
DecodeResult decode_sector(L& link, const CrcTable& table, std::uint8_t* sector, Next&& next) {
    std::uint8_t total = 0;
    std::uint16_t expected = 0;
    std::size_t i = 0;
    std::uint8_t c = 0;
    while (i < SECTOR_BYTES) {
        if (!next(c)) return {DecodeResult::starved, expected, 0};
        if (c != 0) {
            total = static_cast<std::uint8_t>(total + c);
            sector[i++] = total;
            expected = crc16_update(table, expected, total);
        } else {
            // An end of 0, or one not past the run's start, fills the rest.
            std::uint8_t end = 0;
            if (!next(end)) return {DecodeResult::starved, expected, 0};
            do {
                sector[i++] = total;
                expected = crc16_update(table, expected, total);
            } while (i < SECTOR_BYTES && i != end && !link_stopped(link));
        }
        if (link_stopped(link)) return {DecodeResult::stopped, expected, 0};
    }
    std::uint8_t low = 0, high = 0;
    if (!next(low) || !next(high)) return {DecodeResult::starved, expected, 0};
    const std::uint16_t got = static_cast<std::uint16_t>(low | (high << 8));
    return {got == expected ? DecodeResult::good : DecodeResult::bad_crc, expected, got};
}

// Sends one 256-byte sector until the peer answers exactly ACK. Every other reply is
// passed to on_refused(reply) and the whole sector goes again. Returns true when
// acknowledged, false when the link stopped (tested after each coding step).
template <ByteLink L, class OnRefused>
bool send_sector(L& link, const CrcTable& table, const std::uint8_t* sector,
                 OnRefused&& on_refused) {
    for (;;) {
        if (send_coded_sector(link, table, sector) == 0) return false;
        const std::uint8_t reply = link.receive();
        if (reply == ACK) return true;
        on_refused(reply);
    }
}

// Receives one sector into sector[0..255] until its CRC matches, then sends ACK.
// A mismatch calls on_bad_crc(expected, got) and then sends NAK. Returns true when
// the sector is good, false when the link stopped (tested after each decoding step).
template <ByteLink L, class OnBadCrc>
bool receive_sector(L& link, const CrcTable& table, std::uint8_t* sector, OnBadCrc&& on_bad_crc) {
    const auto next = [&link](std::uint8_t& byte) {
        byte = link.receive();
        return true;
    };
    for (;;) {
        const DecodeResult r = decode_sector(link, table, sector, next);
        if (r.outcome == DecodeResult::stopped) return false;
        if (r.outcome == DecodeResult::good) {
            link.send(ACK);
            return true;
        }
        on_bad_crc(r.expected, r.got);
        link.send(NAK);
    }
}

}  // namespace protocol
