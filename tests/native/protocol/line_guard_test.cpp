// The line-fault guards on a virtual clock: what goes out, when, and what is reported.
#include "protocol/line_guard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "protocol/crc.h"
#include "tests/native/protocol/memory_link.h"

namespace {

using protocol::ACK;
using protocol::NAK;
using protocol::OutOfStep;
using protocol::ReceiveFault;
using protocol_test::Bytes;
using protocol_test::TimedScriptLink;
using testing::ElementsAre;
using testing::ElementsAreArray;

constexpr std::uint32_t BYTE_US = 87;  // 115,200 bps
constexpr std::uint64_t QUIET = protocol::QUIET_FLOOR_US;

using Sector = std::array<std::uint8_t, protocol::SECTOR_BYTES>;

Sector ramp() {
    Sector s;
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>(i * 3 + 1);
    return s;
}

Sector runs() {
    Sector s;
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint8_t>((i / 7) % 3);
    return s;
}

Bytes coded(const Sector& s) {
    protocol_test::ScriptedLink capture;
    protocol::send_coded_sector(capture, protocol::crc_table(), s.data());
    return capture.sent;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

const Bytes END_ATTEMPT(std::begin(protocol::END_ATTEMPT), std::end(protocol::END_ATTEMPT));

TEST(NearestReply, OneBitFromAckIsAckAndAnythingElseRefuses) {
    for (int bit = 0; bit < 8; ++bit) {
        EXPECT_TRUE(protocol::reads_as_ack(static_cast<std::uint8_t>(ACK ^ (1 << bit)))) << bit;
    }
    EXPECT_TRUE(protocol::reads_as_ack(ACK));
    for (std::uint8_t refusal :
         {NAK, std::uint8_t{0x14}, std::uint8_t{0x17}, std::uint8_t{0x05}, std::uint8_t{0x00},
          std::uint8_t{0xFF}, std::uint8_t{0x86 ^ 0x01}}) {
        EXPECT_FALSE(protocol::reads_as_ack(refusal)) << int(refusal);
    }
}

// --- sending ---------------------------------------------------------------------------

struct SendRun {
    bool taken;
    protocol::SendEnd end;
    std::vector<int> refusals;
    std::vector<std::size_t> refused_when_sent;  // our bytes out when each was reported
    std::vector<OutOfStep> signs;
};

SendRun send(TimedScriptLink& link, const Sector& s) {
    SendRun run{};
    run.end = protocol::guarded_send_sector(
        link, protocol::crc_table(), s.data(),
        [&](std::uint8_t r) {
            run.refusals.push_back(r);
            run.refused_when_sent.push_back(link.sent.size());
        },
        [&](OutOfStep why) { run.signs.push_back(why); });
    run.taken = run.end == protocol::SendEnd::taken;
    return run;
}

TEST(GuardedSend, ACleanAckTakesOneCopyAndNoWait) {
    const Sector s = ramp();
    const Bytes copy = coded(s);
    TimedScriptLink link(BYTE_US, true);
    const std::uint64_t answer = copy.size() * BYTE_US + BYTE_US;
    link.script.push_back({0x07, answer});  // one bit off: still ACK
    const SendRun run = send(link, s);
    EXPECT_TRUE(run.taken);
    EXPECT_EQ(link.sent, copy);
    EXPECT_TRUE(run.signs.empty());
    EXPECT_EQ(link.now, answer) << "returned the moment the reply came";
}

TEST(GuardedSend, ARefusalEndsThePeersAttemptBeforeTheCopyGoesAgain) {
    const Sector s = ramp();
    const Bytes copy = coded(s);
    TimedScriptLink link(BYTE_US, false);
    link.script.push_back({NAK, 10});
    // The peer was in step: the whole filler is a zero sector with a wrong CRC.
    const std::uint64_t filler_done = 10 + QUIET + 4 * (QUIET + BYTE_US);
    link.script.push_back({0x14, filler_done - (QUIET + BYTE_US) + 50});
    link.script.push_back({ACK, filler_done + 1000000});
    const SendRun run = send(link, s);
    EXPECT_TRUE(run.taken);
    EXPECT_EQ(link.sent, cat({copy, END_ATTEMPT, copy}));
    EXPECT_THAT(run.refusals, ElementsAre(NAK));
    EXPECT_THAT(run.refused_when_sent, ElementsAre(copy.size()))
        << "reported when seen, before the attempt-ending bytes";
    EXPECT_TRUE(run.signs.empty());
    EXPECT_GE(link.sent_at[copy.size()], 10 + QUIET) << "the filler waited for a quiet line";
}

// Each row: what the peer sends back for one copy, and what the guard makes of it. Only
// an ACK that may have been given to something other than our copy is a sign.
struct SignCase {
    std::string name;
    bool paced;
    std::vector<protocol_test::Arrival> replies;  // times from the copy's start
    Bytes expected_tail;                          // sent after the first copy
    std::vector<int> refusals;
    std::vector<OutOfStep> signs;
};

class SendSigns : public testing::TestWithParam<SignCase> {};

TEST_P(SendSigns, AreReportedAndTheSectorStillGoesThrough) {
    const SignCase& c = GetParam();
    const Sector s = ramp();
    const Bytes copy = coded(s);
    const std::uint64_t crossed = copy.size() * BYTE_US;
    TimedScriptLink link(BYTE_US, c.paced);
    for (auto a : c.replies) {
        if (a.at_us == 0) a.at_us = crossed + BYTE_US;  // 0: on time
        link.script.push_back(a);
    }
    const SendRun run = send(link, s);
    EXPECT_TRUE(run.taken);
    EXPECT_EQ(Bytes(link.sent.begin() + static_cast<long>(copy.size()), link.sent.end()),
              c.expected_tail);
    EXPECT_EQ(run.refusals, c.refusals);
    EXPECT_EQ(run.signs, c.signs);
    EXPECT_TRUE(link.script.empty());
}

const std::uint64_t LATER = 10000000;          // after every wait of the guard
const std::uint64_t FILLER_REPLY = LATER / 2;  // within the wait after the whole filler

INSTANTIATE_TEST_SUITE_P(
    Cases, SendSigns,
    testing::Values(
        // A decoder that finished early (a damaged run code) refuses while the copy is
        // still crossing; the rest of the copy may be refused again. The attempt's end
        // brings it back to the start of an attempt, and the copy goes again: in step.
        SignCase{"early_nak_on_a_paced_line",
                 true,
                 {{NAK, 100 * BYTE_US}, {NAK, FILLER_REPLY}, {ACK, LATER}},
                 cat({END_ATTEMPT, coded(ramp())}),
                 {NAK},
                 {}},
        SignCase{"refusals_multiply_while_a_damaged_copy_crosses",
                 false,
                 {{NAK, 0}, {NAK, 0}, {0x14, 0}, {NAK, FILLER_REPLY}, {ACK, LATER}},
                 cat({END_ATTEMPT, coded(ramp())}),
                 {NAK},
                 {}},
        // An ACK before the copy has crossed was given to a part of it.
        SignCase{"early_ack_on_a_paced_line",
                 true,
                 {{ACK, 100 * BYTE_US}, {NAK, FILLER_REPLY}},
                 END_ATTEMPT,
                 {},
                 {OutOfStep::early_reply}},
        SignCase{"an_ack_among_the_replies_to_one_copy",
                 false,
                 {{NAK, 0}, {ACK, 0}, {NAK, FILLER_REPLY}},
                 END_ATTEMPT,
                 {NAK},
                 {OutOfStep::extra_reply}},
        SignCase{"the_filler_taken_for_a_sector",
                 false,
                 {{NAK, 0}, {ACK, FILLER_REPLY}},
                 END_ATTEMPT,
                 {NAK},
                 {OutOfStep::took_filler}}),
    [](const auto& info) { return info.param.name; });

// Its completion byte came where a reply was due, and it answers nothing more: the
// sector is not taken and nothing more goes out.
TEST(GuardedSend, APeerThatHasEndedItsSideEndsTheExchange) {
    const Sector s = ramp();
    const Bytes copy = coded(s);
    TimedScriptLink link(BYTE_US, false);
    link.script.push_back({0x00, copy.size() * BYTE_US});
    const SendRun run = send(link, s);
    EXPECT_EQ(run.end, protocol::SendEnd::peer_done);
    EXPECT_EQ(link.sent, cat({copy, END_ATTEMPT}));
    EXPECT_THAT(run.refusals, ElementsAre(0x00));
    EXPECT_TRUE(run.signs.empty());
}

// A peer that gave no reply, or a NAK, is in the transfer: when the bytes that end its
// attempt go unanswered (lost on the way, or the line is down for a while) it is waited
// for, round after round.
TEST(GuardedSend, APeerInTheTransferIsWaitedForUntilItAnswers) {
    const Sector s = ramp();
    const Bytes copy = coded(s);
    const std::uint64_t round = 4 * (QUIET + BYTE_US) + protocol::SEND_STALL_FLOOR_US;
    for (const bool nak_first : {false, true}) {
        SCOPED_TRACE(nak_first);
        TimedScriptLink link(BYTE_US, false);
        const std::uint64_t start =
            nak_first ? copy.size() * BYTE_US : protocol::SEND_STALL_FLOOR_US;
        if (nak_first) link.script.push_back({NAK, start});
        link.script.push_back({NAK, start + 3 * round});
        link.script.push_back({ACK, start + 3 * round + 1000000});
        const SendRun run = send(link, s);
        EXPECT_TRUE(run.taken);
        const Bytes rounds = cat({copy, END_ATTEMPT, END_ATTEMPT, END_ATTEMPT});
        ASSERT_GE(link.sent.size(), rounds.size() + copy.size());
        EXPECT_EQ(Bytes(link.sent.begin(), link.sent.begin() + static_cast<long>(rounds.size())),
                  rounds);
        EXPECT_EQ(Bytes(link.sent.end() - static_cast<long>(copy.size()), link.sent.end()), copy);
        EXPECT_THAT(run.refusals, ElementsAre(NAK));
    }
}

// Bytes waiting before a copy are out of step and dropped. One that is no ACK may be the
// completion byte of a peer that ended its side right after its last ACK: after a while
// for its next command to show, the bytes that end an attempt go, and only a peer that
// refuses them (it waits for a copy) gets the copy; one that does not answer has ended
// its side, and the exchange ends with it.
TEST(GuardedSend, BytesBeforeACopyAreOutOfStepAndDropped) {
    const Sector s = ramp();
    const Bytes copy = coded(s);
    // When the last filler byte is out.
    const std::uint64_t probe = protocol::NEXT_COMMAND_US + 4 * (QUIET + BYTE_US);
    struct Case {
        const char* name;
        std::uint8_t before;
        std::vector<protocol_test::Arrival> answers;
        protocol::SendEnd end;
        Bytes sent;
        std::vector<OutOfStep> signs;
    };
    const Case cases[] = {
        {"a second ACK",
         ACK,
         {{ACK, 1000000}},
         protocol::SendEnd::taken,
         copy,
         {OutOfStep::between_replies}},
        {"a NAK, the peer still in the transfer",
         NAK,
         {{NAK, QUIET + probe}, {ACK, 1000000}},
         protocol::SendEnd::taken,
         cat({END_ATTEMPT, copy}),
         {OutOfStep::between_replies}},
        {"a completion byte",
         0x00,
         {},
         protocol::SendEnd::peer_done,
         END_ATTEMPT,
         {OutOfStep::between_replies}},
        {"a peer that took the filler",
         0x00,
         {{ACK, QUIET + probe}},
         protocol::SendEnd::taken,
         END_ATTEMPT,
         {OutOfStep::between_replies, OutOfStep::took_filler}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedScriptLink link(BYTE_US, false);
        link.script.push_back({c.before, 0});
        for (const protocol_test::Arrival& a : c.answers) link.script.push_back(a);
        const SendRun run = send(link, s);
        EXPECT_EQ(run.end, c.end);
        EXPECT_EQ(link.sent, c.sent);
        EXPECT_EQ(run.signs, c.signs);
        EXPECT_TRUE(run.refusals.empty());
        EXPECT_GE(link.sent_at.front(), QUIET);
    }
}

TEST(GuardedSend, APeerThatNeverAnswersHasItsAttemptEnded) {
    const Sector s = ramp();
    const Bytes copy = coded(s);
    TimedScriptLink link(BYTE_US, false);
    const std::uint64_t stall = protocol::SEND_STALL_FLOOR_US;
    // It lost two bytes of the copy: the filler's first two bytes end its attempt.
    link.script.push_back({NAK, stall + 2 * (QUIET + BYTE_US) - 100});
    link.script.push_back({ACK, stall + 1000000});
    const SendRun run = send(link, s);
    EXPECT_TRUE(run.taken);
    EXPECT_EQ(link.sent, cat({copy, {0x00, 0x00}, copy}));
    EXPECT_THAT(run.refusals, ElementsAre(NAK));
    EXPECT_TRUE(run.signs.empty());
}

// What the peer's own decoder makes of a copy that reached it as `copy`, then of the
// bytes that end an attempt, one at a time: how many of those it took before it
// answered (0: it answered within the copy), whether its CRC matched, what it holds.
struct PeerView {
    std::size_t filler_taken = 0;
    bool good = false;
    Sector held{};
};

PeerView peer_decodes(const Bytes& copy) {
    protocol_test::ScriptedLink peer;
    PeerView view;
    std::size_t used = 0;
    const auto next = [&](std::uint8_t& b) {
        if (used < copy.size()) {
            b = copy[used++];
            return true;
        }
        if (view.filler_taken == END_ATTEMPT.size()) return false;
        b = END_ATTEMPT[view.filler_taken++];
        return true;
    };
    const protocol::DecodeResult r =
        protocol::decode_sector(peer, protocol::crc_table(), view.held.data(), next);
    view.good = r.outcome == protocol::DecodeResult::good;
    return view;
}

Sector filled(std::uint8_t b) {
    Sector s;
    s.fill(b);
    return s;
}

// A sector whose CRC's high byte is 00 (its low byte is not).
Sector high_byte_zero_crc() {
    Sector s = ramp();
    for (int b = 0; b < 256; ++b) {
        s[0] = static_cast<std::uint8_t>(b);
        const std::uint16_t crc = protocol::crc16(protocol::crc_table(), s.data(), s.size());
        if ((crc >> 8) == 0 && crc != 0) return s;
    }
    ADD_FAILURE() << "no such sector";
    return s;
}

// A copy damaged so that the peer's decoder ends short of its end (a run end changed,
// a byte lost) waits for bytes that never come: no reply, and after a stall the bytes
// that end an attempt complete it. When they complete it with the CRC we sent, the peer
// holds our sector, as a zero sector's copy does after one flipped bit of its run end
// (00 04 00 00: its CRC 00 00 comes from the filler): that is no sign. Any other CRC it
// matched means it took something else: out of step. Every damage of one bit or one
// lost byte is fed to the real decoder, and the guard is scripted with its answers.
TEST(GuardedSend, AShortCopyCompletedWithOurCrcIsTakenWithoutASign) {
    struct Kind {
        const char* name;
        Sector sector;
    };
    const Kind kinds[] = {{"zeros", filled(0)},
                          {"one value", filled(0xA0)},
                          {"runs", runs()},
                          {"high CRC byte zero", high_byte_zero_crc()},
                          {"ramp", ramp()}};
    int completed = 0;
    for (const Kind& k : kinds) {
        const Bytes copy = coded(k.sector);
        std::vector<Bytes> damaged;
        for (std::size_t at = 0; at < copy.size(); ++at) {
            for (int bit = 0; bit < 8; ++bit) {
                Bytes d = copy;
                d[at] ^= static_cast<std::uint8_t>(1 << bit);
                damaged.push_back(d);
            }
            Bytes lost = copy;
            lost.erase(lost.begin() + static_cast<long>(at));
            damaged.push_back(lost);
        }
        for (const Bytes& d : damaged) {
            const PeerView view = peer_decodes(d);
            if (view.filler_taken == 0 || !view.good) continue;  // it answered the copy
            SCOPED_TRACE(std::string(k.name) + ", filler bytes taken " +
                         std::to_string(view.filler_taken));
            ++completed;
            TimedScriptLink link(BYTE_US, false);
            const std::uint64_t stall = protocol::SEND_STALL_FLOOR_US;
            link.script.push_back(
                {ACK, stall + (view.filler_taken - 1) * (QUIET + BYTE_US) + 2 * BYTE_US});
            const SendRun run = send(link, k.sector);
            EXPECT_TRUE(run.taken);
            EXPECT_TRUE(run.refusals.empty());
            EXPECT_EQ(
                link.sent,
                cat({copy, Bytes(END_ATTEMPT.begin(),
                                 END_ATTEMPT.begin() + static_cast<long>(view.filler_taken))}));
            // What the peer holds is ours exactly when the guard says nothing.
            EXPECT_EQ(run.signs.empty(), view.held == k.sector);
        }
    }
    EXPECT_GT(completed, 0);

    // The same scripted: which filler byte the ACK followed, and whether the CRC the
    // filler gave (high byte 00; 00 00; 00 55; 55 55) can be the sector's own.
    struct Answered {
        const char* name;
        Sector sector;
        std::size_t after;  // filler bytes out
        bool sign;
    };
    const Answered table[] = {
        {"zeros, the second byte", filled(0), 2, false},
        {"zeros, the first byte", filled(0), 1, false},
        {"zeros, the third byte", filled(0), 3, true},
        {"zeros, the fourth byte", filled(0), 4, true},
        {"high CRC byte zero, the first byte", high_byte_zero_crc(), 1, false},
        {"high CRC byte zero, the second byte", high_byte_zero_crc(), 2, true},
        {"ramp, the first byte", ramp(), 1, true},
        {"ramp, the second byte", ramp(), 2, true},
    };
    for (const Answered& a : table) {
        SCOPED_TRACE(a.name);
        TimedScriptLink link(BYTE_US, false);
        link.script.push_back(
            {ACK, protocol::SEND_STALL_FLOOR_US + (a.after - 1) * (QUIET + BYTE_US) + 2 * BYTE_US});
        const SendRun run = send(link, a.sector);
        EXPECT_TRUE(run.taken);
        EXPECT_EQ(link.sent.size(), coded(a.sector).size() + a.after);
        EXPECT_EQ(!run.signs.empty(), a.sign);
    }
}

// An answer that came only in the wait after the whole filler may be a late answer to
// any byte of it: what the peer took is not known, and that is a sign, even for a zero
// sector.
TEST(GuardedSend, ALateAnswerToTheFillerIsASignEvenForAZeroSector) {
    const Sector zeros = filled(0);
    TimedScriptLink link(BYTE_US, false);
    const std::uint64_t round = protocol::SEND_STALL_FLOOR_US + 4 * (QUIET + BYTE_US);
    link.script.push_back({ACK, round + 1000000});
    const SendRun run = send(link, zeros);
    EXPECT_TRUE(run.taken);
    EXPECT_THAT(run.signs, ElementsAre(OutOfStep::took_filler));
}

// --- a peer that has left the transfer --------------------------------------------------

Bytes command(std::uint8_t c, const std::string& name = "", bool terminated = true) {
    Bytes b{c};
    b.insert(b.end(), name.begin(), name.end());
    if ((c & protocol::COMMAND_MASK) != protocol::CMD_DIR && terminated) b.push_back(0x00);
    return b;
}

// The peer ends its side in the middle of a get and sends its next command: wherever
// that comes, the exchange ends (peer_done), the command stays unread for the command
// loop, and nothing of ours that it could take for an answer (a 00 reads as the end of
// a listing, or as STATUS_OK) goes out after it.
TEST(GuardedSend, ACommandFromAPeerThatLeftIsLeftForTheCommandLoop) {
    const Sector s = ramp();
    const Bytes copy = coded(s);
    const std::uint64_t due = copy.size() * BYTE_US;  // when a reply was due
    struct Case {
        const char* name;
        bool before_copy;                           // after the last ACK, before this copy
        std::vector<protocol_test::Arrival> first;  // before the command
        std::uint64_t command_at;                   // from the copy's start
        Bytes command;
        std::vector<int> refusals;
    };
    const Case cases[] = {
        {"D where the reply was due", false, {}, due, command(protocol::CMD_DIR), {}},
        {"D with its top bit", false, {}, due, command(0xC4), {}},
        {"a get with its name", false, {}, due, command(protocol::CMD_GET_IMAGE, "G.DSK"), {}},
        {"a put whose name is still coming",
         false,
         {},
         due,
         command(protocol::CMD_PUT_IMAGE, "P.DSK", false),
         {}},
        {"the completion byte, then D at once",
         false,
         {{0x00, due}},
         due + BYTE_US,
         command(protocol::CMD_DIR),
         {0x00}},
        {"the completion byte, then D a while later",
         false,
         {{0x00, due}},
         due + protocol::NEXT_COMMAND_US / 2,
         command(protocol::CMD_DIR),
         {0x00}},
        {"a NAK, then D", false, {{NAK, due}}, due + BYTE_US, command(protocol::CMD_DIR), {NAK}},
        {"D before the copy", true, {}, 0, command(protocol::CMD_DIR), {}},
        {"the completion byte, then D, before the copy",
         true,
         {{0x00, 0}},
         2 * BYTE_US,
         command(protocol::CMD_DIR),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedScriptLink link(BYTE_US, false);
        for (const auto& a : c.first) link.script.push_back(a);
        link.arrive(c.command, c.command_at);
        const SendRun run = send(link, s);
        EXPECT_EQ(run.end, protocol::SendEnd::peer_done);
        EXPECT_EQ(link.sent, c.before_copy ? Bytes{} : copy);
        EXPECT_EQ(run.refusals, c.refusals);
        Bytes left;
        for (const auto& a : link.script) left.push_back(a.byte);
        EXPECT_EQ(left, c.command);
    }
}

// A command byte with more behind it than a command is no command (noise, or the rest
// of a stream): it is a refusal like any other.
TEST(GuardedSend, ACommandByteWithMoreBehindItIsARefusal) {
    const Sector s = ramp();
    const Bytes copy = coded(s);
    TimedScriptLink link(BYTE_US, false);
    const std::uint64_t due = copy.size() * BYTE_US;
    link.arrive({protocol::CMD_DIR, 0x15}, due);
    // Quiet after the two bytes, a while for a command, then the filler.
    const std::uint64_t filler_done =
        due + BYTE_US + QUIET + protocol::NEXT_COMMAND_US + 4 * (QUIET + BYTE_US);
    link.script.push_back({NAK, filler_done + 1000});
    link.script.push_back({ACK, filler_done + 1000000});
    const SendRun run = send(link, s);
    EXPECT_TRUE(run.taken);
    EXPECT_THAT(run.refusals, ElementsAre(protocol::CMD_DIR));
    EXPECT_EQ(link.sent, cat({copy, END_ATTEMPT, copy}));
}

// A peer silent for good (cable pulled, Apple II switched off) is no longer waited for:
// after the stall, half a minute of unanswered rounds ends the exchange by itself.
TEST(GuardedSend, APeerSilentForGoodEndsTheExchangeAfterHalfAMinuteOfRounds) {
    const Sector s = ramp();
    const Bytes copy = coded(s);
    TimedScriptLink link(BYTE_US, false);
    const SendRun run = send(link, s);
    EXPECT_EQ(run.end, protocol::SendEnd::peer_done);
    Bytes rounds = copy;
    for (int r = 0; r < protocol::LINE_LOST_ROUNDS; ++r) rounds = cat({rounds, END_ATTEMPT});
    EXPECT_EQ(link.sent, rounds);
    EXPECT_GE(link.now, protocol::SEND_STALL_FLOOR_US + 30000000);
    EXPECT_LT(link.now, protocol::SEND_STALL_FLOOR_US + 40000000);
    EXPECT_TRUE(run.refusals.empty());
    EXPECT_TRUE(run.signs.empty());
}

// Fed to the peer's own decoder, the filler ends an attempt from every state and leaves
// nothing over; from the start of an attempt it is refused.
TEST(EndAttempt, EndsTheDecoderFromEveryState) {
    for (const Sector& sector : {ramp(), runs()}) {
        const Bytes copy = coded(sector);
        for (std::size_t cut = 0; cut < copy.size(); ++cut) {
            protocol_test::ScriptedLink peer(
                Bytes(copy.begin(), copy.begin() + static_cast<long>(cut)));
            std::size_t used = 0;
            Sector out{};
            const auto next = [&](std::uint8_t& b) {
                if (!peer.script.empty()) {
                    b = peer.receive();
                    return true;
                }
                if (used == END_ATTEMPT.size()) return false;
                b = END_ATTEMPT[used++];
                return true;
            };
            const protocol::DecodeResult r =
                protocol::decode_sector(peer, protocol::crc_table(), out.data(), next);
            ASSERT_NE(r.outcome, protocol::DecodeResult::starved) << "cut at " << cut;
            if (cut == 0) {
                EXPECT_EQ(r.outcome, protocol::DecodeResult::bad_crc);
                EXPECT_EQ(used, END_ATTEMPT.size());
            }
        }
    }
}

// --- receiving -------------------------------------------------------------------------

struct ReceiveRun {
    bool good;
    std::vector<ReceiveFault> faults;
};

ReceiveRun receive(TimedScriptLink& link, Sector& out) {
    ReceiveRun run{};
    run.good = protocol::guarded_receive_sector(
        link, protocol::crc_table(), out.data(),
        [&](ReceiveFault f, std::uint16_t, std::uint16_t) { run.faults.push_back(f); });
    return run;
}

struct ReceiveCase {
    std::string name;
    Bytes first;  // the damaged copy, as it arrives
    ReceiveFault fault;
    bool at_once = false;  // all there together, as over a pty
};

class ReceiveFaults : public testing::TestWithParam<ReceiveCase> {};

// The NAK goes only once the line has been quiet; the fresh copy after it is taken once a
// second one agrees with it.
TEST_P(ReceiveFaults, AnswerNakOnlyOnAQuietLine) {
    const ReceiveCase& c = GetParam();
    const Sector s = ramp();
    TimedScriptLink link(BYTE_US, !c.at_once);
    if (c.at_once) {
        for (std::uint8_t b : c.first) link.script.push_back({b, 0});
    } else {
        link.arrive(c.first, 0);
    }
    const std::uint64_t last = c.at_once ? 0 : (c.first.size() - 1) * BYTE_US;
    link.arrive(coded(s), LATER);
    link.arrive(coded(s), 2 * LATER);
    Sector out{};
    const ReceiveRun run = receive(link, out);
    EXPECT_TRUE(run.good);
    EXPECT_EQ(out, s);
    EXPECT_EQ(run.faults, (std::vector<ReceiveFault>{c.fault, ReceiveFault::unconfirmed}));
    ASSERT_THAT(link.sent, ElementsAre(NAK, NAK, ACK));
    EXPECT_GE(link.sent_at[0], last + QUIET);
    EXPECT_LT(link.sent_at[0], LATER);
}

Bytes with_extra_at(Bytes copy, std::size_t at, std::uint8_t b) {
    copy.insert(copy.begin() + static_cast<long>(at), b);
    return copy;
}

Bytes cut_short(Bytes copy, std::size_t missing) {
    copy.resize(copy.size() - missing);
    return copy;
}

Bytes spoiled_crc(Bytes copy) {
    copy.back() ^= 0x40;
    return copy;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveFaults,
    testing::Values(
        ReceiveCase{"bad_crc", spoiled_crc(coded(ramp())), ReceiveFault::bad_crc},
        // An extra byte makes the decoder finish one byte early: the copy's last byte is
        // still to come when its CRC is checked.
        ReceiveCase{"inserted_byte", with_extra_at(coded(ramp()), 3, 0x01), ReceiveFault::bad_crc},
        ReceiveCase{"a_good_sector_that_goes_on", cat({coded(ramp()), {0x42}}),
                    ReceiveFault::overlong, true},
        ReceiveCase{"a_copy_that_stops", cut_short(coded(ramp()), 3), ReceiveFault::stalled}),
    [](const auto& info) { return info.param.name; });

// After a failure a copy with a good CRC may still be a damaged one whose CRC matched by
// chance (here: another sector's); only two agreeing copies are taken.
TEST(GuardedReceive, AfterAFailureTwoAgreeingCopiesAreNeeded) {
    const Sector s = ramp();
    TimedScriptLink link(BYTE_US, true);
    link.arrive(spoiled_crc(coded(s)), 0);
    link.arrive(coded(runs()), LATER);
    link.arrive(coded(s), 2 * LATER);
    link.arrive(coded(s), 3 * LATER);
    Sector out{};
    const ReceiveRun run = receive(link, out);
    EXPECT_TRUE(run.good);
    EXPECT_EQ(out, s);
    EXPECT_EQ(run.faults,
              (std::vector<ReceiveFault>{ReceiveFault::bad_crc, ReceiveFault::unconfirmed,
                                         ReceiveFault::unconfirmed}));
    EXPECT_THAT(link.sent, ElementsAre(NAK, NAK, NAK, ACK));
}

// The transfer's record of recent attempts: while more than one in eight of the last 32
// failed, even a first copy with a good CRC (here: another sector's, as a damaged copy
// whose CRC matched by chance would look) waits for a second that agrees.
TEST(GuardedReceive, OnANoisyLineEverySectorNeedsTwoAgreeingCopies) {
    struct Case {
        int failures;  // of the last 32 attempts, the rest clean
        bool noisy;
    };
    for (const Case c : {Case{0, false}, Case{4, false}, Case{5, true}, Case{32, true}}) {
        SCOPED_TRACE(c.failures);
        protocol::LineRecord record;
        for (int i = 0; i < protocol::LineRecord::WINDOW; ++i) record.attempt(i < c.failures);
        EXPECT_EQ(record.noisy(), c.noisy);

        const Sector s = ramp();
        TimedScriptLink link(BYTE_US, true);
        link.arrive(coded(c.noisy ? runs() : s), 0);
        link.arrive(coded(s), LATER);
        link.arrive(coded(s), 2 * LATER);
        Sector out{};
        std::vector<ReceiveFault> faults;
        EXPECT_TRUE(protocol::guarded_receive_sector(
            link, protocol::crc_table(), out.data(), record,
            [&](ReceiveFault f, std::uint16_t, std::uint16_t) { faults.push_back(f); }));
        EXPECT_EQ(out, s);
        if (c.noisy) {
            EXPECT_THAT(link.sent, ElementsAre(NAK, NAK, ACK));
            EXPECT_EQ(faults, (std::vector<ReceiveFault>{ReceiveFault::unconfirmed,
                                                         ReceiveFault::unconfirmed}));
        } else {
            EXPECT_THAT(link.sent, ElementsAre(ACK));
        }
    }
    // Confirmations are no failures: clean sectors bring a noisy record back.
    protocol::LineRecord record;
    for (int i = 0; i < protocol::LineRecord::WINDOW; ++i) record.attempt(true);
    for (int i = 0; i < protocol::LineRecord::WINDOW - 4; ++i) record.attempt(false);
    EXPECT_FALSE(record.noisy());
}

TEST(GuardedReceive, ACleanCopyIsAnsweredAtOnce) {
    const Sector s = ramp();
    TimedScriptLink link(BYTE_US, true);
    link.arrive(coded(s), 5000000);  // the first byte may take its time
    Sector out{};
    const ReceiveRun run = receive(link, out);
    EXPECT_TRUE(run.good);
    EXPECT_TRUE(run.faults.empty());
    EXPECT_THAT(link.sent, ElementsAre(ACK));
    EXPECT_EQ(link.sent_at[0], 5000000 + (coded(s).size() - 1) * BYTE_US);
}

// What follows the completion byte at once: a command is left for the command loop and
// keeps the result; the rest of a shifted copy is dropped until quiet and marks it.
struct TailCase {
    std::string name;
    Bytes after;  // arriving right behind the completion byte
    bool tail;
};

Bytes text(const std::string& t) {
    return Bytes(t.begin(), t.end());
}

// A sector whose copy, after its first byte, is R and 256 name bytes with no terminator:
// as long as a command with a full name field.
Sector command_like_copy() {
    for (std::uint8_t step = 1;; ++step) {
        Sector s;
        s[0] = 0x10;
        s[1] = 0x10 + 0x52;
        for (std::size_t i = 2; i < s.size(); ++i)
            s[i] = static_cast<std::uint8_t>(s[i - 1] + step);
        const Bytes c = coded(s);
        const auto ends_name = [](std::uint8_t b) { return (b & 0x7F) == 0; };
        if (step != 0x80 && !ends_name(c[c.size() - 2]) && !ends_name(c.back())) return s;
    }
}

class CompletionTails : public testing::TestWithParam<TailCase> {};

TEST_P(CompletionTails, AreToldFromCommands) {
    const TailCase& c = GetParam();
    TimedScriptLink link(BYTE_US, true);
    link.arrive(c.after, BYTE_US);
    link.script.push_back({'D', 5000000});  // the user's next command, much later
    const std::uint8_t completion = c.name == "a_shifted_copy_shaped_like_a_command"
                                        ? coded(command_like_copy()).front()
                                        : std::uint8_t{0x00};
    EXPECT_EQ(protocol::completion_tail(link, protocol::crc_table(), completion), c.tail);
    Bytes left;
    for (const auto& a : link.script) left.push_back(a.byte);
    EXPECT_EQ(left, c.tail ? Bytes{'D'} : cat({c.after, {'D'}}));
    EXPECT_LT(link.now, 5000000u) << "the later command is not waited for";
}

Bytes rest_of(const Bytes& copy) {
    return Bytes(copy.begin() + 1, copy.end());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionTails,
    testing::Values(TailCase{"nothing", {}, false}, TailCase{"dir", {'D'}, false},
                    TailCase{"dir_high_bit", {0xC4}, false},
                    TailCase{"get_and_name", cat({{'R'}, text("G.DSK"), {0x00}}), false},
                    TailCase{"put_and_name_0x80", cat({{0xD3}, text("P.DSK"), {0x80}}), false},
                    TailCase{"put_and_a_full_field", cat({{'S'}, Bytes(256, 'N')}), false},
                    TailCase{"a_command_not_yet_whole", cat({{'R'}, text("G.D")}), false},
                    TailCase{"the_rest_of_a_shifted_copy", rest_of(coded(ramp())), true},
                    TailCase{"a_shifted_copy_shaped_like_a_command",
                             rest_of(coded(command_like_copy())), true},
                    TailCase{"more_after_a_name", cat({{'R'}, text("G.DSK"), {0x00, 0x12}}), true},
                    TailCase{"more_after_dir", {'D', 0x00, 0x00}, true},
                    TailCase{"no_command", {0x12}, true},
                    TailCase{"longer_than_any_command", cat({{'S'}, Bytes(300, 'N')}), true}),
    [](const auto& info) { return info.param.name; });

// --- the drop after an abandoned transfer ------------------------------------------------

// A scripted line that also says when it last brought a byte: `before` stands for the
// bytes of the abandoned transfer that came before the drop began.
class ArrivalLink : public TimedScriptLink {
  public:
    explicit ArrivalLink(std::uint64_t before) : TimedScriptLink(BYTE_US, false), last_(before) {}
    std::uint8_t receive() {
        last_ = std::max(last_, script.front().at_us);
        return TimedScriptLink::receive();
    }
    std::uint64_t last_arrival_us() const {
        std::uint64_t last = last_;
        for (const auto& a : script) {
            if (a.at_us <= now) last = std::max(last, a.at_us);
        }
        return last;
    }

  private:
    std::uint64_t last_;
};
static_assert(protocol::knows_arrival<ArrivalLink>);

struct DropCase {
    const char* name;
    std::uint64_t last_before;  // the line's last byte before the drop began
    std::uint64_t start;        // when the drop begins
    std::uint64_t noise_from;   // the abandoned transfer's bytes still coming, every 2 ms
    std::uint64_t noise_to;     //   up to here (none when 0)
    std::uint64_t ends_at;      // when the drop must end
};

class AbandonedDrop : public testing::TestWithParam<DropCase> {};

// However soon the next command follows the drop's end, it is taken whole; what came of
// the abandoned transfer before is not.
TEST_P(AbandonedDrop, CountsTheSilenceThatHasPassedAndTakesTheNextCommandWhole) {
    const DropCase& c = GetParam();
    ArrivalLink link(c.last_before);
    link.now = c.start;
    std::size_t noise = 0;
    for (std::uint64_t t = c.noise_from; c.noise_to != 0 && t <= c.noise_to; t += 2000, ++noise)
        link.script.push_back({std::uint8_t{'R'}, t});
    const Bytes command = {'D'};
    link.arrive(command, c.ends_at + 1);
    EXPECT_EQ(protocol::discard_abandoned(link), noise);
    EXPECT_EQ(link.now, c.ends_at);
    ASSERT_EQ(link.script.size(), 1u);
    EXPECT_EQ(link.script.front().byte, 'D');
}

constexpr std::uint64_t SPAN = protocol::ABANDONED_QUIET_US;

INSTANTIATE_TEST_SUITE_P(
    Cases, AbandonedDrop,
    testing::Values(
        // Quiet for longer than the span already: the very next byte is a command.
        DropCase{"quiet_line", 0, 10 * SPAN, 0, 0, 10 * SPAN},
        // Bytes left in hand from long ago go; the drop still ends at once.
        DropCase{"stale_bytes_in_hand", 0, 10 * SPAN, 1000, 9000, 10 * SPAN},
        // The last byte a moment ago: only the rest of the span is waited for.
        DropCase{"quiet_for_part_of_the_span", 3 * SPAN, 3 * SPAN + SPAN / 4, 0, 0, 4 * SPAN},
        // Still sending when the drop begins and for a while after: dropped until it stops.
        DropCase{"still_sending", 3 * SPAN, 3 * SPAN, 3 * SPAN + 2000, 6 * SPAN, 6 * SPAN + SPAN}),
    [](const auto& info) { return std::string(info.param.name); });

// A link that cannot say when its line last brought a byte waits for the whole span.
TEST(AbandonedDrop, WithoutArrivalTimesWaitsTheWholeSpan) {
    TimedScriptLink link(BYTE_US, false);
    link.now = 10 * SPAN;
    EXPECT_EQ(protocol::discard_abandoned(link), 0u);
    EXPECT_EQ(link.now, 11 * SPAN);
}

}  // namespace
