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
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/crc.h"
#include "protocol/link.h"
#include "protocol/protocol.h"

namespace protocol {

// Sends one 256-byte sector until the peer answers exactly ACK. Every other reply is
// passed to on_refused(reply) and the whole sector goes again. Returns true when
// acknowledged, false when the link stopped (tested after each coding step).
template <ByteLink L, class OnRefused>
bool send_sector(L& link, const CrcTable& table, const std::uint8_t* sector,
                 OnRefused&& on_refused) {
    for (;;) {
        std::uint8_t prev = 0;
        std::uint16_t crc = 0;
        std::size_t i = 0;
        while (i < SECTOR_BYTES) {
            const std::uint8_t cur = sector[i];
            const std::uint8_t d = static_cast<std::uint8_t>(cur - prev);
            prev = cur;
            link.send(d);
            if (d != 0) {
                crc = crc16_update(table, crc, cur);
                ++i;
            } else {
                while (i < SECTOR_BYTES && sector[i] == cur && !link_stopped(link)) {
                    crc = crc16_update(table, crc, cur);
                    ++i;
                }
                link.send(static_cast<std::uint8_t>(i));  // 256 goes as 0
            }
            if (link_stopped(link)) return false;
        }
        link.send(static_cast<std::uint8_t>(crc & 0xFF));
        link.send(static_cast<std::uint8_t>(crc >> 8));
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
    for (;;) {
        std::uint8_t total = 0;
        std::uint16_t expected = 0;
        std::size_t i = 0;
        while (i < SECTOR_BYTES) {
            const std::uint8_t c = link.receive();
            if (c != 0) {
                total = static_cast<std::uint8_t>(total + c);
                sector[i++] = total;
                expected = crc16_update(table, expected, total);
            } else {
                // An end of 0, or one not past the run's start, fills the rest.
                const std::uint8_t end = link.receive();
                do {
                    sector[i++] = total;
                    expected = crc16_update(table, expected, total);
                } while (i < SECTOR_BYTES && i != end && !link_stopped(link));
            }
            if (link_stopped(link)) return false;
        }
        const std::uint8_t low = link.receive();
        const std::uint8_t high = link.receive();
        const std::uint16_t got = static_cast<std::uint16_t>(low | (high << 8));
        if (got == expected) {
            link.send(ACK);
            return true;
        }
        on_bad_crc(expected, got);
        link.send(NAK);
    }
}

}  // namespace protocol
