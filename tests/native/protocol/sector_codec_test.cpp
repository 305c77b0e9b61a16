/*
 * Drives send_sector and receive_sector over in-memory links and checks the wire bytes, replies
 * and decoded sectors. A sector goes as differences from the byte before, starting from 0; a
 * difference of 0 opens a run and is followed by the index just past it, with 256 sent as 00. The
 * CRC follows, and a one-byte reply accepts or refuses the whole. encode() runs the real sender,
 * and several decoder tests feed on its output, so they lean on the hand-written tables that pin
 * the sender down. The last group drops a run flag in the middle of an exchange.
 */
#include "protocol/sector_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "protocol/crc.h"
#include "protocol/protocol.h"
#include "tests/native/protocol/memory_link.h"

namespace {

using protocol::ACK;
using protocol::NAK;
using protocol::SECTOR_BYTES;
using protocol_test::Bytes;
using protocol_test::ScriptedLink;
using protocol_test::StoppableLink;
using testing::ElementsAreArray;

using Sector = std::array<std::uint8_t, SECTOR_BYTES>;

const protocol::CrcTable& table() {
    return protocol::crc_table();
}

// The CRC covers the 256 plain bytes, not the coded ones, so a decoder can check its own result
// against it.
std::uint16_t crc_of(const Sector& s) {
    return protocol::crc16(table(), s.data(), s.size());
}

Sector filled(std::uint8_t value) {
    Sector s;
    s.fill(value);
    return s;
}

// Sector from a rule for byte i.
Sector make(const std::function<std::uint8_t(std::size_t)>& byte) {
    Sector s;
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = byte(i);
    return s;
}

Bytes repeat(std::size_t n, std::uint8_t value) {
    return Bytes(n, value);
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The CRC goes low byte first: 591C is sent as 1C 59.
Bytes with_crc(const Bytes& coded, std::uint16_t crc) {
    return cat(
        {coded, {static_cast<std::uint8_t>(crc & 0xFF), static_cast<std::uint8_t>(crc >> 8)}});
}

Bytes times(const Bytes& bytes, int n) {
    Bytes all;
    for (int k = 0; k < n; ++k) all.insert(all.end(), bytes.begin(), bytes.end());
    return all;
}

// Records a failure without throwing, so the exchange goes on after it. Over a script holding only
// an ACK, the sender would then ask for a second reply and the link would throw. int{} makes the
// byte print as a number, not a character.
const auto never_refused = [](std::uint8_t reply) {
    ADD_FAILURE() << "refused with reply " << int{reply};
};
const auto never_bad = [](std::uint16_t expected, std::uint16_t got) {
    ADD_FAILURE() << "bad CRC: expected " << expected << ", got " << got;
};

// Codes s over a link that acknowledges at once; gives the wire bytes.
Bytes encode(const Sector& s) {
    // One reply is scripted, so a sender that repeated the sector would starve the link and throw
    // instead of returning a doubled code. The bytes returned include the two of the CRC.
    ScriptedLink link({ACK});
    EXPECT_TRUE(protocol::send_sector(link, table(), s.data(), never_refused));
    return link.sent;
}

// --- The worked examples -------------------------------------------------------------

struct WorkedExample {
    std::string name;
    Sector sector;
    Bytes coded;
    std::uint16_t crc;
};

// Googletest calls this when it prints a parameter; without it a failure would dump the object's
// contents rather than show its name.
void PrintTo(const WorkedExample& e, std::ostream* os) {
    *os << e.name;
}

// The first 10 goes as its difference from 0, and its two repeats as 00 03, a run that ends before
// index 3. Then 20 - 10 = 10, 1F - 20 = FF and 00 - 1F = E1, modulo 256, and the zeros from index
// 6 to the end go as 00 00. That is 8 coded bytes, 10 with the CRC.
Sector example_two() {
    Sector s = filled(0x00);
    const std::uint8_t head[] = {0x10, 0x10, 0x10, 0x20, 0x1F};
    std::copy(std::begin(head), std::end(head), s.begin());
    return s;
}

// zero_then_sevens opens with a difference of 0, so byte 0 is itself a run, ending at 01. In
// run_ending_before_last the run stops before index 255, sent as FF, and byte 255 follows as 41 -
// A0 = A1. The ramp has the same one-byte run at its start, then 255 steps of 1.
const WorkedExample kWorkedExamples[] = {
    {"all_zero", filled(0x00), {0x00, 0x00}, 0x0000},
    {"short_head_then_zeros",
     example_two(),
     {0x10, 0x00, 0x03, 0x10, 0xFF, 0xE1, 0x00, 0x00},
     0x591C},
    {"zero_then_sevens",
     make([](std::size_t i) -> std::uint8_t { return i == 0 ? 0x00 : 0x07; }),
     {0x00, 0x01, 0x07, 0x00, 0x00},
     0x09F1},
    {"run_ending_before_last",
     make([](std::size_t i) -> std::uint8_t { return i < 255 ? 0xA0 : 0x41; }),
     {0xA0, 0x00, 0xFF, 0xA1},
     0xAF5A},
    {"ramp", make([](std::size_t i) { return static_cast<std::uint8_t>(i); }),
     cat({{0x00, 0x01}, repeat(255, 0x01)}), 0x7E55},
};

class WorkedExamples : public testing::TestWithParam<WorkedExample> {};

// Both directions are checked against the table alone: the receiver reads the hand-written wire,
// not what the sender produced, so a mistake made alike in coder and decoder still shows.
TEST_P(WorkedExamples, CodedBytesCrcAndWireByteForByte) {
    const WorkedExample& e = GetParam();
    const Bytes wire = with_crc(e.coded, e.crc);
    ASSERT_EQ(wire.size(), e.coded.size() + 2);

    EXPECT_EQ(crc_of(e.sector), e.crc);

    ScriptedLink sender({ACK});
    EXPECT_TRUE(protocol::send_sector(sender, table(), e.sector.data(), never_refused));
    EXPECT_THAT(sender.sent, ElementsAreArray(wire));
    EXPECT_TRUE(sender.script.empty());

    ScriptedLink receiver(wire);
    // Prefilled with EE so that bytes the decoder leaves out do not match by chance, as a zeroed
    // sector would in the all_zero example.
    Sector got = filled(0xEE);
    EXPECT_TRUE(protocol::receive_sector(receiver, table(), got.data(), never_bad));
    EXPECT_EQ(got, e.sector);
    EXPECT_THAT(receiver.sent, ElementsAreArray({ACK}));
    EXPECT_TRUE(receiver.script.empty());
}

INSTANTIATE_TEST_SUITE_P(SectorCodec, WorkedExamples, testing::ValuesIn(kWorkedExamples),
                         [](const auto& info) { return info.param.name; });

// --- Coder ---------------------------------------------------------------------------

struct CoderCase {
    std::string name;
    Sector sector;
    Bytes coded;
    std::size_t coded_len;  // written out by hand, to check the table's own arithmetic
};

void PrintTo(const CoderCase& c, std::ostream* os) {
    *os << c.name;
}

// Pairs 1 1 2 2 ... 128 128: each pair goes as 01 00 (index after the pair).
Bytes pairs_code() {
    Bytes coded;
    for (unsigned k = 0; k < 128; ++k) {
        // For the last pair 2 * 127 + 2 = 256, which the cast turns into 00, the code for a run
        // that reaches the end.
        coded.insert(coded.end(), {0x01, 0x00, static_cast<std::uint8_t>(2 * k + 2)});
    }
    return coded;
}

// In the run_of_one case bytes 0 to 3 are 1 2 2 3: the repeat at index 2 costs 00 03 where a
// nonzero difference costs one byte, so the total is 4 + 253 = 257. A run starting at index 255 is
// also one byte long, but its end is 256 and goes as 00: 255 + 2 = 257.
const CoderCase kCoderCases[] = {
    {"first_byte_zero_opens_a_run",
     make([](std::size_t i) -> std::uint8_t { return i < 3 ? 0x00 : 0x09; }),
     {0x00, 0x03, 0x09, 0x00, 0x00},
     5},
    {"run_of_one_mid_sector_costs_two_bytes", make([](std::size_t i) {
         return static_cast<std::uint8_t>(i < 2 ? i + 1 : i == 2 ? 2 : i);
     }),
     cat({{0x01, 0x01, 0x00, 0x03}, repeat(253, 0x01)}), 257},
    {"run_reaching_the_end_sends_index_zero",
     make([](std::size_t i) { return static_cast<std::uint8_t>(i < 200 ? i + 1 : 200); }),
     cat({repeat(200, 0x01), {0x00, 0x00}}), 202},
    {"run_starting_at_255_goes_as_00_00",
     make([](std::size_t i) { return static_cast<std::uint8_t>(i < 255 ? i + 1 : 255); }),
     cat({repeat(255, 0x01), {0x00, 0x00}}), 257},
    {"every_second_byte_repeats_is_the_worst_case",
     make([](std::size_t i) { return static_cast<std::uint8_t>(i / 2 + 1); }), pairs_code(), 384},
    {"equal_nonzero_bytes", filled(0xA5), {0xA5, 0x00, 0x00}, 3},
    {"equal_ff_bytes", filled(0xFF), {0xFF, 0x00, 0x00}, 3},
};

class CoderEdges : public testing::TestWithParam<CoderCase> {};

TEST_P(CoderEdges, CodesAsExpected) {
    const CoderCase& c = GetParam();
    ASSERT_EQ(c.coded.size(), c.coded_len);
    EXPECT_THAT(encode(c.sector), ElementsAreArray(with_crc(c.coded, crc_of(c.sector))));
}

INSTANTIATE_TEST_SUITE_P(SectorCoder, CoderEdges, testing::ValuesIn(kCoderCases),
                         [](const auto& info) { return info.param.name; });

TEST(SectorCoder, AnyReplyButExactlyAckResendsTheWholeSector) {
    const Sector s = example_two();
    const Bytes wire = encode(s);
    ScriptedLink link({NAK, 0x86, 0x00, ACK});
    // Each refusal is reported once the whole attempt is out, before the next begins.
    std::vector<std::pair<int, std::size_t>> refusals;
    EXPECT_TRUE(protocol::send_sector(link, table(), s.data(), [&](std::uint8_t reply) {
        // The wire is 10 bytes, so the sizes recorded at the three refusals are 10, 20 and 30; 40
        // have gone out when the ACK comes.
        refusals.emplace_back(reply, link.sent.size());
    }));
    const std::vector<std::pair<int, std::size_t>> expected = {
        {NAK, wire.size()}, {0x86, 2 * wire.size()}, {0x00, 3 * wire.size()}};
    EXPECT_EQ(refusals, expected);
    EXPECT_THAT(link.sent, ElementsAreArray(times(wire, 4)));
    EXPECT_TRUE(link.script.empty());
}

// --- Decoder -------------------------------------------------------------------------

struct DecoderCase {
    std::string name;
    Bytes coded;  // the CRC of `sector` follows it on the wire
    Sector sector;
};

void PrintTo(const DecoderCase& c, std::ostream* os) {
    *os << c.name;
}

// A run end above the run's start stops the fill there; 00, the start itself or a lower index
// fills up to byte 255. With 01 01 00 02 the run starts at index 2 and its end is 2 as well, so
// bytes 2 to 255 repeat the value 2. Sums wrap: FE + 02 gives 00 in the last case.
const DecoderCase kDecoderCases[] = {
    {"run_end_zero_mid_sector_fills_the_rest",
     {0x01, 0x01, 0x00, 0x00},
     make([](std::size_t i) -> std::uint8_t { return i == 0 ? 1 : 2; })},
    {"run_end_equal_to_run_start_fills_the_rest",
     {0x01, 0x01, 0x00, 0x02},
     make([](std::size_t i) -> std::uint8_t { return i == 0 ? 1 : 2; })},
    {"run_end_before_run_start_fills_the_rest", cat({repeat(10, 0x01), {0x00, 0x05}}),
     make([](std::size_t i) { return static_cast<std::uint8_t>(i < 10 ? i + 1 : 10); })},
    {"run_end_past_run_start_stops_there",
     {0x01, 0x00, 0x05, 0x03, 0x00, 0x00},
     make([](std::size_t i) -> std::uint8_t { return i < 5 ? 1 : 4; })},
    {"run_end_one_past_start_is_a_single_byte",
     {0xFE, 0x00, 0x02, 0x02, 0x00, 0x00},
     make([](std::size_t i) -> std::uint8_t { return i < 2 ? 0xFE : 0x00; })},
};

class DecoderEdges : public testing::TestWithParam<DecoderCase> {};

TEST_P(DecoderEdges, FillsTheSectorAndAcknowledges) {
    const DecoderCase& c = GetParam();
    // The scripted link throws when read past its end: reading fewer or more bytes than
    // the cases say also fails here.
    ScriptedLink link(with_crc(c.coded, crc_of(c.sector)));
    Sector got = filled(0xEE);
    EXPECT_TRUE(protocol::receive_sector(link, table(), got.data(), never_bad));
    EXPECT_EQ(got, c.sector);
    EXPECT_THAT(link.sent, ElementsAreArray({ACK}));
    EXPECT_TRUE(link.script.empty());
}

INSTANTIATE_TEST_SUITE_P(SectorDecoder, DecoderEdges, testing::ValuesIn(kDecoderCases),
                         [](const auto& info) { return info.param.name; });

TEST(SectorDecoder, CrcMismatchIsReportedThenNakThenTheRepeatIsDecodedFromScratch) {
    // A first attempt of 40s with a damaged CRC, then a good attempt of another sector:
    // if the running total were not reset, byte 0 of the repeat would come out as 50.
    const Sector first = filled(0x40);
    // Flips one bit in each CRC byte. The coded bytes stay well formed, so the decoder gets
    // through the whole sector before it finds the mismatch.
    const std::uint16_t damaged = crc_of(first) ^ 0x0101;
    const Sector second = example_two();
    ScriptedLink link(cat({with_crc({0x40, 0x00, 0x00}, damaged), encode(second)}));

    std::vector<std::pair<std::uint16_t, std::uint16_t>> reports;
    // Notes how much had been sent when the report came; a 0 here shows that the report precedes
    // the NAK.
    std::vector<std::size_t> sent_before_report;
    Sector got = filled(0xEE);
    EXPECT_TRUE(protocol::receive_sector(link, table(), got.data(),
                                         [&](std::uint16_t expected, std::uint16_t crc) {
                                             reports.emplace_back(expected, crc);
                                             sent_before_report.push_back(link.sent.size());
                                         }));
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {
        {crc_of(first), damaged}};
    EXPECT_EQ(reports, expected);
    EXPECT_EQ(sent_before_report, std::vector<std::size_t>{0});
    EXPECT_THAT(link.sent, ElementsAreArray({NAK, ACK}));
    EXPECT_EQ(got, second);
    EXPECT_TRUE(link.script.empty());
}

TEST(SectorDecoder, LostByteShowsAsCrcMismatch) {
    const Sector s = example_two();
    Bytes wire = encode(s);
    // What is left is 10 00 03 FF E1 00 00 and the CRC: byte 3 becomes 10 + FF = 0F, byte 4
    // becomes 0F + E1 = F0, and the run from index 5 fills the rest. The attempt thus uses up
    // exactly its nine bytes, and the repeat is read from its start.
    wire.erase(wire.begin() + 3);  // the delta 10 of byte 3
    // Every later byte now lands one place early and the CRC no longer matches; the
    // sender then repeats the sector.
    ScriptedLink link(cat({wire, encode(s)}));
    int reports = 0;
    Sector got{};
    EXPECT_TRUE(protocol::receive_sector(link, table(), got.data(),
                                         [&](std::uint16_t, std::uint16_t) { ++reports; }));
    EXPECT_EQ(reports, 1);
    EXPECT_THAT(link.sent, ElementsAreArray({NAK, ACK}));
    EXPECT_EQ(got, s);
}

// --- Round trip ----------------------------------------------------------------------

std::vector<std::pair<std::string, Sector>> round_trip_sectors() {
    std::vector<std::pair<std::string, Sector>> all;
    for (unsigned v = 0; v < 256; ++v) {
        all.emplace_back("all " + std::to_string(v), filled(static_cast<std::uint8_t>(v)));
    }
    all.emplace_back("alternating",
                     make([](std::size_t i) -> std::uint8_t { return i % 2 ? 0x55 : 0xAA; }));
    all.emplace_back("ramp", make([](std::size_t i) { return static_cast<std::uint8_t>(i); }));
    all.emplace_back("falling ramp",
                     make([](std::size_t i) { return static_cast<std::uint8_t>(255 - i); }));
    all.emplace_back("pairs",
                     make([](std::size_t i) { return static_cast<std::uint8_t>(i / 2 + 1); }));
    // A run of every length at every position, in a background with no equal neighbours;
    // the run's value sometimes equals the byte before it, so runs also join the background.
    for (std::size_t len = 1; len <= SECTOR_BYTES; ++len) {
        for (std::size_t at = 0; at + len <= SECTOR_BYTES; ++at) {
            Sector s = make([](std::size_t i) { return static_cast<std::uint8_t>(3 * i + 1); });
            // The background byte before the run is 3 * (at - 1) + 1 = 3 * at - 2, so at every
            // third start the run grows one byte to the left. At 0 there is no byte before; the
            // unsigned difference wraps and the cast keeps FE.
            const auto v = static_cast<std::uint8_t>(at % 3 == 0 ? 3 * at - 2 : at * 7 + len);
            for (std::size_t i = at; i < at + len; ++i) s[i] = v;
            all.emplace_back("run of " + std::to_string(len) + " at " + std::to_string(at), s);
        }
    }
    // A fixed seed, and rng() taken modulo rather than through a distribution, give the same
    // sectors on every run and with every standard library.
    std::mt19937 rng(20240611);
    for (int n = 0; n < 2000; ++n) {
        Sector s;
        // Half of them from a small alphabet, which makes many short runs.
        const unsigned alphabet = n % 2 ? 256 : 3;
        for (auto& b : s) b = static_cast<std::uint8_t>(rng() % alphabet);
        all.emplace_back("random " + std::to_string(n), s);
    }
    return all;
}

TEST(SectorCodec, DecodingTheCodeGivesEverySectorBack) {
    std::size_t shortest = SIZE_MAX;
    std::size_t longest = 0;
    for (const auto& [name, s] : round_trip_sectors()) {
        const Bytes wire = encode(s);
        const std::size_t coded = wire.size() - 2;
        shortest = std::min(shortest, coded);
        longest = std::max(longest, coded);
        ScriptedLink link(wire);
        Sector got = filled(0xEE);
        const bool ok = protocol::receive_sector(link, table(), got.data(), never_bad);
        // One condition in place of several expectations: the first sector that fails is named
        // with its coded length and ends the loop, where a broken codec could otherwise report
        // thousands of failures.
        if (!ok || got != s || link.sent != Bytes{ACK} || !link.script.empty() || coded < 2 ||
            coded > 384) {
            ADD_FAILURE() << name << ": coded length " << coded;
            break;
        }
    }
    // The bounds are reached, by the equal sectors and by "pairs".
    EXPECT_EQ(shortest, 2u);
    // 128 pairs at 3 bytes each give 384. The lower bound comes from the all-zero sector, 00 00;
    // the other equal sectors need a first difference too, 3 bytes in all.
    EXPECT_EQ(longest, 384u);
}

// --- Stop hook -----------------------------------------------------------------------

static_assert(!protocol::can_stop<ScriptedLink>, "the console edition's link never stops");
static_assert(protocol::can_stop<StoppableLink>);

struct SenderStop {
    std::string name;
    Sector sector;
    Bytes script;
    std::function<bool(const StoppableLink&)> stop_when;
    Bytes wire;
    std::vector<int> refusals;
    // Replies left unread: 1 where the stop comes before the reply is awaited, 0 where the script
    // ran out first.
    std::size_t script_left;
};

void PrintTo(const SenderStop& c, std::ostream* os) {
    *os << c.name;
}

// In the last two cases the first attempt is refused by NAK and the second by the 0 of the starved
// receive, which leaves two full copies on the wire. The third attempt sends one step: 10 for
// example_two, but 00 00 for the zeros, since a run's step is both its 00 and its end index.
std::vector<SenderStop> sender_stops() {
    const Sector two = example_two();
    const Bytes two_wire = with_crc({0x10, 0x00, 0x03, 0x10, 0xFF, 0xE1, 0x00, 0x00}, 0x591C);
    return {
        {"after_the_first_step",
         two,
         {ACK},
         [](const StoppableLink& l) { return !l.sent.empty(); },
         {0x10},
         {},
         1},
        // Run flag down while the run scan is at index 10: the run end goes out as 0A.
        {"inside_the_run_scan",
         filled(0x07),
         {ACK},
         [](const StoppableLink& l) { return l.checks >= 11; },
         {0x07, 0x00, 0x0A},
         {},
         1},
        // Down between the 00 and the scan: the run ends where it started.
        {"before_the_run_scan",
         two,
         {ACK},
         [](const StoppableLink& l) { return l.sent.size() >= 2; },
         {0x10, 0x00, 0x01},
         {},
         1},
        // The reset comes while the second reply is awaited: the 0 it reads refuses the
        // sector and the first step of a third attempt goes out.
        {"waiting_for_a_reply_after_a_refusal",
         two,
         {NAK},
         nullptr,
         cat({times(two_wire, 2), {0x10}}),
         {NAK, 0x00},
         0},
        {"waiting_for_a_reply_when_the_first_step_is_a_run",
         filled(0x00),
         {NAK},
         nullptr,
         cat({times({0x00, 0x00, 0x00, 0x00}, 2), {0x00, 0x00}}),
         {NAK, 0x00},
         0},
    };
}

class SenderStops : public testing::TestWithParam<SenderStop> {};

TEST_P(SenderStops, ReturnsRightAfterTheStepAndSendsNothingMore) {
    const SenderStop& c = GetParam();
    StoppableLink link(c.script);
    // Once stop_when has given true the link stays down, so the condition need not go on holding.
    link.stop_when = c.stop_when;
    std::vector<int> refusals;
    EXPECT_FALSE(protocol::send_sector(link, table(), c.sector.data(),
                                       [&](std::uint8_t reply) { refusals.push_back(reply); }));
    EXPECT_THAT(link.sent, ElementsAreArray(c.wire));
    EXPECT_EQ(refusals, c.refusals);
    EXPECT_EQ(link.script.size(), c.script_left);
}

INSTANTIATE_TEST_SUITE_P(SectorCoder, SenderStops, testing::ValuesIn(sender_stops()),
                         [](const auto& info) { return info.param.name; });

TEST(SectorDecoderStop, InsideARunFillReturnsWithTheRestUnwrittenAndSendsNothing) {
    const Sector sevens = filled(0x07);
    StoppableLink link(with_crc({0x07, 0x00, 0x00}, crc_of(sevens)));
    // The fifth check of the flag comes with bytes 0 to 4 written, so the run that was to reach
    // byte 255 breaks off there. The sector is then neither accepted nor refused, and the sender
    // gets no reply.
    link.stop_when = [](const StoppableLink& l) { return l.checks >= 5; };
    Sector got = filled(0xEE);
    EXPECT_FALSE(protocol::receive_sector(link, table(), got.data(), never_bad));
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(link.script.size(), 2u);  // the CRC is never read
    // Byte 0 by its delta, then the fill up to where the run flag dropped.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i], 0x07) << i;
    for (std::size_t i = 5; i < got.size(); ++i) ASSERT_EQ(got[i], 0xEE) << i;
}

TEST(SectorDecoderStop, WhileWaitingForTheCrcReportsSendsOneNakThenReturns) {
    const Sector ramp = make([](std::size_t i) { return static_cast<std::uint8_t>(i); });
    Bytes coded = encode(ramp);
    coded.resize(coded.size() - 2);  // the reset comes before the CRC arrives
    StoppableLink link(coded);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> reports;
    Sector got{};
    EXPECT_FALSE(protocol::receive_sector(
        link, table(), got.data(),
        [&](std::uint16_t expected, std::uint16_t crc) { reports.emplace_back(expected, crc); }));
    // The starved link gives 0 for both CRC bytes, so 0000 is compared with the ramp's true CRC,
    // 7E55. The NAK still goes out before the dropped flag ends the operation.
    const std::vector<std::pair<std::uint16_t, std::uint16_t>> expected = {{0x7E55, 0x0000}};
    EXPECT_EQ(reports, expected);
    EXPECT_THAT(link.sent, ElementsAreArray({NAK}));
}

TEST(SectorCodecStop, ALinkThatNeverStopsRunsTheSameExchangesToTheEnd) {
    // The same sectors and replies as the stop cases, over a stoppable link whose run flag
    // stays up: the operations then behave exactly as over the console edition's link.
    for (const Sector& s : {example_two(), filled(0x07), filled(0x00)}) {
        StoppableLink link({NAK, ACK});
        link.stop_when = [](const StoppableLink&) { return false; };
        int refusals = 0;
        EXPECT_TRUE(
            protocol::send_sector(link, table(), s.data(), [&](std::uint8_t) { ++refusals; }));
        EXPECT_EQ(refusals, 1);
        // NAK then ACK makes two attempts, so the wire has to be twice what encode gets over a
        // ScriptedLink.
        EXPECT_EQ(link.sent, times(encode(s), 2));

        StoppableLink rx(encode(s));
        Sector got{};
        EXPECT_TRUE(protocol::receive_sector(rx, table(), got.data(), never_bad));
        EXPECT_EQ(got, s);
        EXPECT_THAT(rx.sent, ElementsAreArray({ACK}));
    }
}

}  // namespace
