// The receive guard: receive_sector of sector_codec.h run so that a damaged or cut copy
// is never answered while the rest of it is still coming, and a copy that matched its
// CRC by chance is not taken on a line that damages many (line_guard.h says how the
// guards work together).
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>

#include "protocol/crc.h"
#include "protocol/line_timing.h"
#include "protocol/link.h"
#include "protocol/sector_codec.h"

namespace protocol {

// Why a receiving attempt failed.
enum class ReceiveFault {
    bad_crc,      // the CRC did not match
    overlong,     // bytes kept coming after the sector had decoded well
    stalled,      // the copy stopped mid-way
    unconfirmed,  // a good CRC after a failure, not yet matched by a second copy
};

// What the last receiving attempts of a transfer came to. A line that damages many
// copies also lets more damaged ones through with a CRC that matches by chance (one in
// 65,536 each, whatever the damage): while more than one attempt in eight of the last
// 32 failed, every sector needs two agreeing copies. A clean line never pays for it.
class LineRecord {
  public:
    static constexpr int WINDOW = 32;
    static constexpr int NOISY_FAILURES = WINDOW / 8 + 1;

    void attempt(bool failed) { history_ = (history_ << 1) | (failed ? 1u : 0u); }
    bool noisy() const { return std::popcount(history_) >= NOISY_FAILURES; }

  private:
    std::uint32_t history_ = 0;  // one bit per attempt, the latest lowest
};
static_assert(LineRecord::WINDOW == 32, "history_ holds one bit per attempt");

// receive_sector under the guards. on_failed(ReceiveFault, expected, got) for each
// failed attempt, then NAK once the line is quiet. record carries the transfer's line
// record from sector to sector. Returns true once the sector is good and acknowledged,
// false when the link stopped.
template <TimedLink L, class OnFailed>
bool guarded_receive_sector(L& link, const CrcTable& table, std::uint8_t* sector,
                            LineRecord& record, OnFailed&& on_failed) {
    bool failed = record.noisy();  // a first good copy then waits for a second
    bool have_candidate = false;
    std::uint8_t candidate[SECTOR_BYTES];
    for (;;) {
        bool begun = false;
        const std::uint32_t stall = stall_us(link, RECEIVE_STALL_FLOOR_US);
        const auto next = [&](std::uint8_t& byte) {
            // The first byte may be long in coming (the peer reads its disk); once a
            // copy has begun, silence means it will not end.
            if (begun && !link.wait_byte(stall)) return false;
            byte = link.receive();
            begun = true;
            return true;
        };
        const DecodeResult r = decode_sector(link, table, sector, next);
        if (r.outcome == DecodeResult::stopped || link_stopped(link)) return false;
        const bool whole = r.outcome == DecodeResult::good && !link.wait_byte(0);
        if (whole &&
            (!failed || (have_candidate && std::equal(sector, sector + SECTOR_BYTES, candidate)))) {
            record.attempt(false);
            link.send(ACK);
            return true;
        }
        ReceiveFault fault = ReceiveFault::bad_crc;
        if (whole) {
            std::copy(sector, sector + SECTOR_BYTES, candidate);
            have_candidate = true;
            fault = ReceiveFault::unconfirmed;
        } else if (r.outcome == DecodeResult::starved) {
            fault = ReceiveFault::stalled;
        } else if (r.outcome == DecodeResult::good) {
            fault = ReceiveFault::overlong;
        }
        failed = true;
        record.attempt(fault != ReceiveFault::unconfirmed);
        on_failed(fault, r.expected, r.got);
        discard_until_quiet(link, quiet_us(link));
        if (link_stopped(link)) return false;
        link.send(NAK);
    }
}

// The same for a sector on its own: a clean record.
template <TimedLink L, class OnFailed>
bool guarded_receive_sector(L& link, const CrcTable& table, std::uint8_t* sector,
                            OnFailed&& on_failed) {
    LineRecord record;
    return guarded_receive_sector(link, table, sector, record, on_failed);
}

}  // namespace protocol
