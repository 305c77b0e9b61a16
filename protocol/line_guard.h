// Line-fault guards: the sector exchange of sector_codec.h run so that a damaged,
// dropped or extra byte never puts the two sides out of step unnoticed.
//
// The protocol has no sequence numbers: each side knows which sector a byte belongs to
// only by counting copies and replies. One reply too many or too few, and every later
// sector lands one place off with a good CRC. So our side keeps the count true:
//
// - Receiving, we answer only once a copy has stopped arriving. After a CRC mismatch the
//   rest of the copy is discarded until the line has been quiet for quiet_us(), and only
//   then goes NAK: the peer resends only after our reply, so the next byte is the start
//   of a fresh copy. A copy that stops mid-way (the decoder waits for bytes that never
//   come) fails after stall_us() of silence. Bytes still coming when a copy has decoded
//   well mean it was not the copy's end: that too is a failed attempt. A sector that has
//   failed once, and every sector while many recent attempts failed (LineRecord), is
//   taken only when two copies with a good CRC agree: on a line that damages copies,
//   one in 65,536 damaged copies has a matching CRC by chance.
// - Sending, a reply is read by nearest code (ACK and NAK differ in three bits: one bit
//   from ACK is ACK). After a refusal we let the copy finish crossing and the line go
//   quiet, so a second reply to the same copy is seen rather than taken for the answer
//   to the next one, then end whatever attempt the peer's decoder may be in with
//   end_partial_attempt(), so the copy that follows starts where its decoder starts.
//   Signs that the peer is out of step (a reply sooner than the copy could have crossed a
//   paced line, more than one reply to a copy, bytes between replies, an attempt of ours
//   taken by the peer) go to on_out_of_step: the transfer goes on, but cannot be called
//   good.
// - After the completion byte, bytes that follow at once are the tail of a shifted stream
//   (completion_tail()).
// A clean exchange sends and waits exactly as the plain one does: the guards only look
// at what is already there until something goes wrong.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "protocol/link.h"
#include "protocol/sector_codec.h"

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

// A reply at most one bit from ACK is ACK; anything else refuses.
constexpr bool reads_as_ack(std::uint8_t reply) {
    return std::popcount(static_cast<unsigned>(reply ^ ACK)) <= 1;
}

// Takes and drops bytes until none has come for quiet us, and not before not_before on
// the link's clock. Returns how many were dropped. Ends early when the link stops.
template <TimedLink L>
std::size_t discard_until_quiet(L& link, std::uint32_t quiet, std::uint64_t not_before = 0) {
    std::size_t dropped = 0;
    for (;;) {
        const std::uint64_t now = link.clock_us();
        const std::uint64_t wait = now < not_before ? not_before - now : 0;
        const std::uint32_t span = wait > quiet ? static_cast<std::uint32_t>(wait) : quiet;
        if (!link.wait_byte(span)) {
            if (link_stopped(link) || link.clock_us() >= not_before) return dropped;
            continue;
        }
        (void)link.receive();
        ++dropped;
    }
}

// Bytes that make any decoding attempt end, whatever state the decoder is in: expecting
// a code byte, 00 00 fills the sector and 55 55 is its CRC; expecting a run's end, a
// CRC byte or the last CRC byte, fewer of them do. Sent one at a time, each followed by
// a wait for the reply, so that none is left over to start another attempt. A decoder
// at the start of an attempt gets 256 zeros, whose CRC is 0000, never 5555: it always
// refuses.
inline constexpr std::uint8_t END_ATTEMPT[] = {0x00, 0x00, 0x55, 0x55};

// Ends the peer's attempt and returns its reply. Waits on without limit (the link's
// abort ends the wait) but starts again when no reply comes within a stall; false when
// the link stopped.
template <TimedLink L>
bool end_partial_attempt(L& link, std::uint8_t& reply) {
    for (;;) {
        for (const std::uint8_t b : END_ATTEMPT) {
            link.send(b);
            if (link.wait_byte(quiet_us(link) + link.byte_time_us())) {
                reply = link.receive();
                return true;
            }
            if (link_stopped(link)) return false;
        }
        if (link.wait_byte(stall_us(link, SEND_STALL_FLOOR_US))) {
            reply = link.receive();
            return true;
        }
        if (link_stopped(link)) return false;
    }
}

// Why the sending side thinks the peer's decoder is out of step with our copies.
enum class OutOfStep {
    early_reply,      // sooner than the copy could have crossed the line
    extra_reply,      // more than one reply to one copy
    between_replies,  // bytes before a copy went out
    took_filler,      // the peer acknowledged the bytes that end an attempt
};

// send_sector under the guards. on_refused(reply) for each refusal, then the sector goes
// again; on_out_of_step(OutOfStep) for each sign that the peer's count differs from
// ours. Returns true once the peer has taken the sector, false when the link stopped.
template <TimedLink L, class OnRefused, class OnOutOfStep>
bool guarded_send_sector(L& link, const CrcTable& table, const std::uint8_t* sector,
                         OnRefused&& on_refused, OnOutOfStep&& on_out_of_step) {
    if (link.wait_byte(0)) {
        on_out_of_step(OutOfStep::between_replies);
        discard_until_quiet(link, quiet_us(link));
    }
    for (;;) {
        const std::uint64_t start = link.clock_us();
        const std::size_t sent = send_coded_sector(link, table, sector);
        if (sent == 0) return false;
        const std::uint64_t crossed = link.paced() ? start + sent * link.byte_time_us() : 0;

        std::uint8_t reply = 0;
        bool stalled = false;
        if (link.wait_byte(stall_us(link, SEND_STALL_FLOOR_US))) {
            reply = link.receive();
        } else if (link_stopped(link)) {
            return false;
        } else {
            stalled = true;  // the peer's decoder waits for bytes we will not send
        }
        // Bytes behind an ACK are met before the next copy (or, after the last sector,
        // they are the completion byte and what follows it).
        const bool early = !stalled && link.clock_us() < crossed;
        if (!stalled && !early && reads_as_ack(reply)) return true;

        bool taken = !stalled && reads_as_ack(reply);
        if (early) on_out_of_step(OutOfStep::early_reply);
        if (!stalled && discard_until_quiet(link, quiet_us(link), crossed) > 0) {
            on_out_of_step(OutOfStep::extra_reply);
        }
        if (link_stopped(link)) return false;
        std::uint8_t end_reply = 0;
        if (!end_partial_attempt(link, end_reply)) return false;
        if (stalled) reply = end_reply;
        if (reads_as_ack(end_reply)) {
            // A decoder that had ended its attempt refuses these bytes; one that took
            // them took them for a sector.
            on_out_of_step(OutOfStep::took_filler);
            taken = true;
        }
        if (taken) return true;
        on_refused(reply);
    }
}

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

// After the user abandoned a transfer (ESC, Reset): drops what is still coming of it
// until the line is quiet, so none of it is taken for a command. This happens once, so
// it can afford a longer silence than the guards, and rides over a busy moment of ours.
inline constexpr std::uint32_t ABANDONED_QUIET_US = 100000;

template <TimedLink L>
std::size_t discard_abandoned(L& link) {
    const std::uint32_t quiet = quiet_us(link);
    return discard_until_quiet(link, quiet > ABANDONED_QUIET_US ? quiet : ABANDONED_QUIET_US);
}

// After the completion byte: true when more bytes follow at once, which are then dropped
// until the line is quiet. The peer's next command only comes after its user acts.
template <TimedLink L>
bool completion_tail(L& link) {
    if (!link.wait_byte(quiet_us(link))) return false;
    discard_until_quiet(link, quiet_us(link));
    return true;
}

}  // namespace protocol
