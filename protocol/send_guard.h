// The send guard: send_coded_sector of sector_codec.h run so that a damaged, dropped or
// extra reply never puts our count of sectors out of step with the peer's unnoticed
// (line_guard.h says how the guards work together).
//
// A reply is read by nearest code (ACK and NAK differ in three bits: one bit from ACK is
// ACK), once, and what it means decides everything that follows: whether the copy was
// taken, and what the bytes that end the peer's attempt then ask of it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "protocol/crc.h"
#include "protocol/line_timing.h"
#include "protocol/link.h"
#include "protocol/sector_codec.h"

namespace protocol {

// A reply at most one bit from ACK is ACK; anything else refuses.
constexpr bool reads_as_ack(std::uint8_t reply) {
    return std::popcount(static_cast<unsigned>(reply ^ ACK)) <= 1;
}

// A refusal as the peer's decoder sends it: NAK, or one bit from it.
constexpr bool reads_as_nak(std::uint8_t reply) {
    return std::popcount(static_cast<unsigned>(reply ^ NAK)) <= 1;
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

// How the peer answered one copy.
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

// Drops replies until the line is quiet, and says what kind of byte it dropped. The
// peer's next command ends it and stays unread (other).
template <TailLink L>
Dropped drop_replies(L& link, std::uint64_t not_before = 0) {
    Dropped dropped;
    wait_until_quiet(link, quiet_us(link), not_before, [&] {
        if (command_waiting(link)) {
            dropped.other = true;
            return false;
        }
        (reads_as_ack(link.receive()) ? dropped.ack : dropped.other) = true;
        return true;
    });
    return dropped;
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

// What the bytes that end an attempt ask of the peer, decided from its reply to the
// copy (or to no copy: replies between copies).
struct FillerQuestion {
    int rounds = LINE_LOST_ROUNDS;      // a peer that refused with a NAK is in the transfer
    std::uint32_t first_us = 0;         // time given first to the peer's next command
    bool taken = false;                 // the copy counts as taken whatever the answer
    bool ours_possible = false;         // the peer may have stopped short of our copy: an
                                        // ACK completing our CRC took our sector
    bool refusal_is_the_copys = false;  // no reply refused the copy yet: this one does
};

// A reply that is no NAK where one was due may have been the peer's completion byte, and
// its next command may follow: one round, after a wait for that command.
inline void maybe_done(FillerQuestion& q) {
    q.rounds = 1;
    q.first_us = NEXT_COMMAND_US;
}

// Asks the question: the exchange's end, or false to send the copy again.
template <TailLink L, class OnRefused, class OnOutOfStep>
bool ask_with_filler(L& link, const FillerQuestion& q, std::uint16_t crc, SendEnd& end,
                     OnRefused& on_refused, OnOutOfStep& on_out_of_step) {
    const AttemptAnswer ended = end_partial_attempt(link, q.rounds, q.first_us);
    if (ended.end != AttemptEnd::answered) {
        end = ended.end == AttemptEnd::stopped ? SendEnd::stopped : SendEnd::peer_done;
        return true;
    }
    end = SendEnd::taken;
    if (reads_as_ack(ended.reply)) {
        // A decoder that had ended its attempt refuses these bytes; one that took them
        // took them for a sector: ours, when it stopped short of our copy and they
        // completed it with our CRC.
        if (!(q.ours_possible && filler_gave_our_crc(crc, ended.sent))) {
            on_out_of_step(OutOfStep::took_filler);
        }
        return true;
    }
    if (q.refusal_is_the_copys) on_refused(ended.reply);
    return q.taken;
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
    FillerQuestion q;
    bool copy_due = true;
    if (link.wait_byte(0)) {
        on_out_of_step(OutOfStep::between_replies);
        if (drop_replies(link).other) {
            maybe_done(q);
            copy_due = false;
        }
    }
    for (;;) {
        std::uint16_t crc = 0;
        if (copy_due) {
            q = {};
            const std::uint64_t start = link.clock_us();
            const std::size_t sent = send_coded_sector(link, table, sector, &crc);
            if (sent == 0) return SendEnd::stopped;
            const std::uint64_t crossed = link.paced() ? start + sent * link.byte_time_us() : 0;
            std::uint8_t reply = 0;
            switch (read_reply(link, crossed, reply)) {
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
                    q.taken = true;
                    (void)drop_replies(link, crossed);
                    break;
                case Reply::refused:
                    on_refused(reply);
                    if (drop_replies(link, crossed).ack) {
                        on_out_of_step(OutOfStep::extra_reply);
                        q.taken = true;
                    }
                    if (!reads_as_nak(reply)) maybe_done(q);
                    break;
                case Reply::none:
                    q.ours_possible = true;
                    q.refusal_is_the_copys = true;
                    break;
            }
            if (link_stopped(link)) return SendEnd::stopped;
        }
        copy_due = true;
        // Whatever attempt the peer's decoder is in ends here, so the next copy starts
        // where its decoder starts. A command left by drop_replies() is met before
        // anything goes out.
        SendEnd end = SendEnd::taken;
        if (ask_with_filler(link, q, crc, end, on_refused, on_out_of_step)) return end;
    }
}

}  // namespace protocol
