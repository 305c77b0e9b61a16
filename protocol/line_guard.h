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
//   Signs that an ACK may have been given to something other than the copy we sent (an
//   ACK sooner than the copy could have crossed a paced line, an ACK among the replies to
//   one copy, replies after an ACK, the bytes that end an attempt taken) go to
//   on_out_of_step: the transfer goes on, but cannot be called good. Refusals that
//   multiply while a damaged copy crosses are no such sign: the attempt's end brings both
//   sides back in step. A refusal, or a byte that is no ACK between replies, that the
//   bytes ending an attempt do not answer was the peer's completion byte: it has ended
//   its side, and so do we (SendEnd::peer_done). So has a peer whose next command
//   comes where a reply was due: the command is left unread for the command loop, and
//   nothing of ours goes out that it could take for an answer. A peer that answers
//   nothing for LINE_LOST_ROUNDS of attempt-ending rounds is gone too.
// - A copy the peer stopped short of (bytes lost or a run code damaged) may be
//   completed by the bytes that end an attempt with the very CRC we would have sent (a
//   zero sector's is 0000): the peer then took our sector on the same CRC check as any
//   copy, and that is no sign (filler_gave_our_crc()).
// - After the completion byte, a command may follow at once and is left for the command
//   loop; only what no conforming peer sends there, the rest of a shifted copy, marks the
//   result (completion_tail()).
// A clean exchange sends and waits exactly as the plain one does: the guards only look
// at what is already there until something goes wrong.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "protocol/crc.h"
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

// A reply at most one bit from ACK is ACK; anything else refuses.
constexpr bool reads_as_ack(std::uint8_t reply) {
    return std::popcount(static_cast<unsigned>(reply ^ ACK)) <= 1;
}

// A refusal as the peer's decoder sends it: NAK, or one bit from it.
constexpr bool reads_as_nak(std::uint8_t reply) {
    return std::popcount(static_cast<unsigned>(reply ^ NAK)) <= 1;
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

// Bytes that make any decoding attempt end, whatever state the decoder is in: expecting
// a code byte, 00 00 fills the sector and 55 55 is its CRC; expecting a run's end, a
// CRC byte or the last CRC byte, fewer of them do. Sent one at a time, each followed by
// a wait for the reply, so that none is left over to start another attempt. A decoder
// at the start of an attempt gets 256 zeros, whose CRC is 0000, never 5555: it always
// refuses.
inline constexpr std::uint8_t END_ATTEMPT[] = {0x00, 0x00, 0x55, 0x55};

enum class AttemptEnd {
    answered,
    stopped,
    unanswered,
    command,  // the peer's next command came instead, left unread
};

// How the peer answered the bytes that end an attempt.
struct AttemptAnswer {
    AttemptEnd end = AttemptEnd::unanswered;
    std::uint8_t reply = 0;
    std::size_t sent = 0;  // bytes of them out when it came (of the round it came in)
};

// Ends the peer's attempt and gives its answer. A peer still in the transfer is waited
// for round after round (noise may spoil these bytes too; the link's abort ends the
// wait), at most rounds of them. Before the first byte goes out the peer's next command
// is given first_us to come: a byte of ours before it would be read as its answer.
template <TailLink L>
AttemptAnswer end_partial_attempt(L& link, int rounds, std::uint32_t first_us = 0) {
    AttemptAnswer answer;
    for (; rounds > 0; --rounds) {
        // A wait, then a byte; after the last, a stall's wait.
        for (std::size_t i = 0; i <= std::size(END_ATTEMPT); ++i) {
            const std::uint32_t wait = i == 0 ? first_us
                                       : i == std::size(END_ATTEMPT)
                                           ? stall_us(link, SEND_STALL_FLOOR_US)
                                           : quiet_us(link) + link.byte_time_us();
            if (link.wait_byte(wait)) {
                answer.sent = i;
                answer.end = command_waiting(link) ? AttemptEnd::command : AttemptEnd::answered;
                if (answer.end == AttemptEnd::answered) answer.reply = link.receive();
                return answer;
            }
            if (link_stopped(link)) {
                answer.end = AttemptEnd::stopped;
                return answer;
            }
            if (i < std::size(END_ATTEMPT)) link.send(END_ATTEMPT[i]);
        }
        first_us = 0;
    }
    return answer;
}

// True when a decoder that took the bytes ending an attempt for the end of our copy
// checked them against a CRC that may be ours (crc): answering the first byte, it lacked
// only the CRC's high byte (00); answering the second, the whole CRC (00 00), or only the
// high byte and its answer came late. Then it took our sector on the CRC check any copy
// gets (a zero sector's CRC is 0000). Any other CRC it matched was not ours: it took
// something else. Answers after later bytes may be late answers to earlier ones: never
// ours.
constexpr bool filler_gave_our_crc(std::uint16_t crc, std::size_t sent) {
    if (sent == 1) return (crc >> 8) == 0;
    if (sent == 2) return crc == 0;
    return false;
}

// Why the sending side thinks the peer's count of sectors may differ from ours: each is
// a reply that may have been an ACK to something other than the copy we sent.
enum class OutOfStep {
    early_reply,      // an ACK sooner than the copy could have crossed the line
    extra_reply,      // an ACK among more replies to one copy
    between_replies,  // replies after an ACK, before the next copy went out
    took_filler,      // the peer acknowledged the bytes that end an attempt
};

// How the peer answered one copy: read once, then acted on.
enum class Reply {
    ack,      // reads as ACK, and came once the copy could have crossed
    early,    // reads as ACK, but came sooner (a paced line only)
    refused,  // anything else, early or not: a refusal, or the peer's completion byte
    none,     // nothing within a stall: the peer's decoder waits for bytes that were lost
    stopped,  // the link stopped
    command,  // the peer's next command, left unread: it has ended its side
};

// The first reply to a copy whose last byte may have crossed at crossed (0: at once).
template <TailLink L>
Reply read_reply(L& link, std::uint64_t crossed, std::uint8_t& reply) {
    if (!link.wait_byte(stall_us(link, SEND_STALL_FLOOR_US))) {
        return link_stopped(link) ? Reply::stopped : Reply::none;
    }
    if (command_waiting(link)) return Reply::command;
    reply = link.receive();
    if (!reads_as_ack(reply)) return Reply::refused;
    return link.clock_us() < crossed ? Reply::early : Reply::ack;
}

// What drop_replies() dropped: an ACK among refusals that multiply while a damaged copy
// crosses is a sign of trouble, the refusals are not; a byte that is no ACK where none
// was due may be the peer's completion byte, or its next command.
struct Dropped {
    bool ack = false;
    bool other = false;
};

// Like discard_until_quiet, but says what kind of byte it dropped. The peer's next
// command ends it and stays unread (other).
template <TailLink L>
Dropped drop_replies(L& link, std::uint64_t not_before = 0) {
    Dropped dropped;
    const std::uint32_t quiet = quiet_us(link);
    for (;;) {
        const std::uint64_t now = link.clock_us();
        const std::uint64_t wait = now < not_before ? not_before - now : 0;
        const std::uint32_t span = wait > quiet ? static_cast<std::uint32_t>(wait) : quiet;
        if (!link.wait_byte(span)) {
            if (link_stopped(link) || link.clock_us() >= not_before) return dropped;
            continue;
        }
        if (command_waiting(link)) {
            dropped.other = true;
            return dropped;
        }
        (reads_as_ack(link.receive()) ? dropped.ack : dropped.other) = true;
    }
}

// How one sector's exchange ended.
enum class SendEnd {
    taken,      // the peer acknowledged it
    stopped,    // the link stopped
    peer_done,  // the peer had ended its side: a reply that is neither ACK nor NAK (its
                // completion byte, as it turns out), then no answer to the bytes that
                // end an attempt; its next command where a reply was due (left unread);
                // or no answer at all for LINE_LOST_ROUNDS
};

// The exchange's end when the bytes that end an attempt went unanswered: the link
// stopped, or the peer had ended its side.
inline SendEnd unanswered_end(AttemptEnd e) {
    return e == AttemptEnd::stopped ? SendEnd::stopped : SendEnd::peer_done;
}

// send_sector under the guards. on_refused(reply) as soon as a refusal is seen, then the
// sector goes again; on_out_of_step(OutOfStep) for each sign that the peer's count may
// differ from ours. A command from the peer, wherever a reply may come, ends the
// exchange (peer_done) and stays unread.
//
//   reply    report       then                                  filler answered by ACK
//   ack      -            taken at once
//   early    early_reply  let the copy cross, end the attempt   took_filler
//   refused  on_refused   let the copy cross (an ACK among the   took_filler, taken
//                         replies: extra_reply, taken), end the
//                         attempt; a reply that is no NAK: its
//                         next command is given time to come,
//                         and no answer is peer_done
//   none     -            end the attempt; its refusal:          taken; took_filler
//                         on_refused                             unless it completed
//                                                                our CRC
//   command  -            peer_done
template <TailLink L, class OnRefused, class OnOutOfStep>
SendEnd guarded_send_sector(L& link, const CrcTable& table, const std::uint8_t* sector,
                            OnRefused&& on_refused, OnOutOfStep&& on_out_of_step) {
    // Replies after the last ACK: it was given to a part of a copy, not the whole. One
    // that is no ACK may be the completion byte of a peer that ended its side right after
    // that ACK (or its next command): it would never answer the copy, so first the bytes
    // that end an attempt ask whether it is still in the transfer (a decoder waiting for
    // a copy refuses them), as after a reply that is no NAK.
    bool stray = false;
    if (link.wait_byte(0)) {
        on_out_of_step(OutOfStep::between_replies);
        stray = drop_replies(link).other;
    }
    for (;;) {
        Reply kind = Reply::refused;
        std::uint8_t reply = 0;  // no NAK
        std::uint16_t crc = 0;
        bool taken = false;
        if (!stray) {
            const std::uint64_t start = link.clock_us();
            const std::size_t sent = send_coded_sector(link, table, sector, &crc);
            if (sent == 0) return SendEnd::stopped;
            const std::uint64_t crossed = link.paced() ? start + sent * link.byte_time_us() : 0;
            kind = read_reply(link, crossed, reply);
            switch (kind) {
                case Reply::ack:
                    // Bytes behind it are met before the next copy (or, after the last
                    // sector, they are the completion byte and what follows it).
                    return SendEnd::taken;
                case Reply::stopped:
                    return SendEnd::stopped;
                case Reply::command:
                    return SendEnd::peer_done;
                case Reply::early:
                    on_out_of_step(OutOfStep::early_reply);
                    taken = true;
                    (void)drop_replies(link, crossed);
                    break;
                case Reply::refused:
                    on_refused(reply);
                    if (drop_replies(link, crossed).ack) {
                        on_out_of_step(OutOfStep::extra_reply);
                        taken = true;
                    }
                    break;
                case Reply::none:
                    break;
            }
            if (link_stopped(link)) return SendEnd::stopped;
        }
        stray = false;
        // Whatever attempt the peer's decoder is in ends here, so the next copy starts
        // where its decoder starts. A peer that refused with a NAK is in the transfer and
        // is waited for (noise may have spoilt these bytes too); a reply that is no NAK
        // may have been its completion byte, and its next command may follow. A command
        // left by drop_replies() is met before anything goes out.
        const bool maybe_done = kind == Reply::refused && !reads_as_nak(reply);
        const AttemptAnswer ended = end_partial_attempt(link, maybe_done ? 1 : LINE_LOST_ROUNDS,
                                                        maybe_done ? NEXT_COMMAND_US : 0);
        if (ended.end != AttemptEnd::answered) return unanswered_end(ended.end);
        if (reads_as_ack(ended.reply)) {
            // A decoder that had ended its attempt refuses these bytes; one that took
            // them took them for a sector: ours, when it stopped short of our copy and
            // they completed it with our CRC.
            if (kind == Reply::none && filler_gave_our_crc(crc, ended.sent)) return SendEnd::taken;
            on_out_of_step(OutOfStep::took_filler);
            taken = true;
        } else if (kind == Reply::none) {
            on_refused(ended.reply);
        }
        if (taken) return SendEnd::taken;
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

// After the completion byte the peer may send its next command at once, even in the
// same write: a batch client does. What else can follow it is the rest of a shifted
// stream: a put whose peer is one copy behind sends its last copy, whose first byte we
// took for the completion byte. Such a tail is no command: it is longer than one, or
// goes on after a name's terminator, or it is not a command at all; and the completion
// byte with it decodes as a sector with a good CRC.
//
// True when first and bytes[0..n) together are exactly one coded sector with a good CRC.
template <ByteLink L>
bool decodes_as_copy(L& link, const CrcTable& table, std::uint8_t first, const std::uint8_t* bytes,
                     std::size_t n) {
    std::size_t used = 0;
    bool first_taken = false;
    const auto next = [&](std::uint8_t& b) {
        if (!first_taken) {
            first_taken = true;
            b = first;
            return true;
        }
        if (used == n) return false;
        b = bytes[used++];
        return true;
    };
    std::uint8_t sector[SECTOR_BYTES];
    return decode_sector(link, table, sector, next).outcome == DecodeResult::good && used == n;
}

// After the completion byte: true when a tail followed it, which is then dropped until
// the line is quiet. A command, or the start of one, is left unread for the command
// loop. With nothing to see it waits as long as the other guards' quiet.
template <TailLink L>
bool completion_tail(L& link, const CrcTable& table, std::uint8_t completion) {
    std::uint8_t seen[LONGEST_COMMAND];
    const std::size_t n = look_until_quiet(link, seen);
    if (n == 0) return false;
    if (command_shaped(seen, n) && !decodes_as_copy(link, table, completion, seen, n)) return false;
    discard_until_quiet(link, quiet_us(link));
    return true;
}

}  // namespace protocol
