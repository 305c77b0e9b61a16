// The transfer flow over a scripted Apple II on a virtual clock, with sides that record
// what the flow asked of them: what goes on the wire, which step comes when, and the
// verdict with its cause.
#include "protocol/transfer_flow.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/native/protocol/memory_link.h"

namespace {

using protocol::Cause;
using protocol::StreamPlace;
using protocol_test::Bytes;
using protocol_test::StoppingTimedLink;
using protocol_test::TimedScriptLink;

// What the file side is told to do, and what both sides saw. The sides hold only a
// pointer to it: the flow takes no side that needs a destructor.
struct Sides {
    std::uint8_t status = protocol::STATUS_OK;
    int failing_part = -1;  // read_part or write_part of this part fails
    bool close_fails = false;

    std::string steps;  // o open, x refused, s started, c close, r result
    int parts_read = 0, parts_written = 0, parts_done = 0, sectors_done = 0;
    protocol::Verdict verdict;
    std::uint8_t part[protocol::PART_BYTES] = {};  // zeros: each copy is 00 00 00 00
};

struct File {
    Sides* run;
    std::uint8_t open() {
        run->steps += 'o';
        return run->status;
    }
    void refused() { run->steps += 'x'; }
    bool read_part(int p) {
        ++run->parts_read;
        return p != run->failing_part;
    }
    const std::uint8_t* sector(const StreamPlace& at) { return run->part + at.part_offset(); }
    std::uint8_t* sector_room(const StreamPlace& at) { return run->part + at.part_offset(); }
    void keep(const StreamPlace&) {}
    bool write_part(int p) {
        ++run->parts_written;
        return p != run->failing_part;
    }
    bool close() {
        run->steps += 'c';
        return !run->close_fails;
    }
};

struct Report {
    Sides* run;
    void started() { run->steps += 's'; }
    void bad_header() {}
    void part_begins(int) {}
    void part_done(int) { ++run->parts_done; }
    void sector_begins(int, const StreamPlace&) {}
    void sector_done(int, const StreamPlace&) { ++run->sectors_done; }
    void copy_refused(const StreamPlace&) {}
    void out_of_step(const StreamPlace&) {}
    void receive_failed(const StreamPlace&, protocol::ReceiveFault, std::uint16_t, std::uint16_t) {}
    void stream_done() {}
    void result(const protocol::Verdict& v) {
        run->steps += 'r';
        run->verdict = v;
    }
};

constexpr std::uint32_t BYTE_US = 10;
constexpr std::uint64_t TURN_US = 1000;  // between one answer of the peer and the next
const Bytes ZERO_COPY = {0x00, 0x00, 0x00, 0x00};

// A conforming Apple II, each answer a turn after the last: the header ACK, then per
// sector an ACK (a get) or a copy (a put), then the completion byte.
template <class L>
void script_peer(L& link, bool get, std::uint8_t completion) {
    link.arrive({protocol::ACK}, TURN_US);
    for (int k = 1; k <= protocol::STREAM_SECTORS; ++k) {
        link.arrive(get ? Bytes{protocol::ACK} : ZERO_COPY, TURN_US * (k + 1));
    }
    link.arrive({completion}, TURN_US * (protocol::STREAM_SECTORS + 2));
}

const protocol::CrcTable& table() {
    static const protocol::CrcTable t = [] {
        protocol::CrcTable built{};
        protocol::build_crc_table(built);
        return built;
    }();
    return t;
}

// The flow of a get or a put over link, with sides that report into run.
template <class L>
void run_flow(L& link, bool get, Sides& run) {
    File file{&run};
    Report report{&run};
    if (get) {
        protocol::send_flow(link, table(), file, report);
    } else {
        protocol::receive_flow(link, table(), file, report);
    }
}

struct FlowCase {
    const char* name;
    bool get;
    int failing_part;
    bool close_fails;
    std::uint8_t completion;
    Cause cause;
};

class Verdicts : public testing::TestWithParam<FlowCase> {};

TEST_P(Verdicts, CauseFollowsWhatFailed) {
    const FlowCase& c = GetParam();
    TimedScriptLink link(BYTE_US, false);
    script_peer(link, c.get, c.completion);
    Sides run;
    run.failing_part = c.failing_part;
    run.close_fails = c.close_fails;
    run_flow(link, c.get, run);
    EXPECT_EQ(run.steps, "oscr");
    EXPECT_EQ(run.sectors_done, protocol::STREAM_SECTORS);
    EXPECT_EQ(run.parts_done, protocol::PARTS);
    EXPECT_EQ(c.get ? run.parts_read : run.parts_written, protocol::PARTS);
    EXPECT_FALSE(run.verdict.aborted);
    EXPECT_EQ(run.verdict.cause, c.cause);
    EXPECT_EQ(run.verdict.with_errors(), c.cause != Cause::none);
    EXPECT_TRUE(link.script.empty()) << "the completion byte was left unread";
    // The answer, then for a get every copy, for a put every ACK: nothing else.
    Bytes wire{protocol::STATUS_OK};
    for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
        if (c.get) {
            wire.insert(wire.end(), ZERO_COPY.begin(), ZERO_COPY.end());
        } else {
            wire.push_back(protocol::ACK);
        }
    }
    EXPECT_EQ(link.sent, wire);
}

INSTANTIATE_TEST_SUITE_P(
    Flow, Verdicts,
    testing::Values(FlowCase{"get_clean", true, -1, false, 0x00, Cause::none},
                    FlowCase{"get_part_unreadable", true, 2, false, 0x00, Cause::file},
                    FlowCase{"get_peer_errors", true, -1, false, 0x80, Cause::peer},
                    FlowCase{"get_file_before_peer", true, 4, false, 0x80, Cause::file},
                    FlowCase{"put_clean", false, -1, false, 0x00, Cause::none},
                    FlowCase{"put_part_unwritten", false, 0, false, 0x00, Cause::file},
                    FlowCase{"put_flush_fails", false, -1, true, 0x00, Cause::file},
                    FlowCase{"put_peer_errors", false, -1, false, 0x01, Cause::peer}),
    [](const testing::TestParamInfo<FlowCase>& info) { return std::string(info.param.name); });

TEST(Flow, ARefusalSendsItsStatusAndNothingElse) {
    for (const bool get : {true, false}) {
        TimedScriptLink link(BYTE_US, false);
        Sides run;
        run.status = get ? protocol::STATUS_SIZE : protocol::STATUS_EXISTS;
        run_flow(link, get, run);
        EXPECT_EQ(link.sent, Bytes{run.status});
        EXPECT_EQ(run.steps, "ox") << "a refused file is neither started, closed nor judged";
    }
}

TEST(Flow, AStoppedLinkEndsTheStreamAbortedWithTheFileClosed) {
    // Reset in the middle of part 2: no more sectors, no completion byte awaited.
    for (const bool get : {true, false}) {
        StoppingTimedLink link(BYTE_US, TURN_US * 250 + TURN_US / 2);
        script_peer(link, get, 0x00);
        Sides run;
        run_flow(link, get, run);
        EXPECT_EQ(run.steps, "oscr");
        EXPECT_TRUE(run.verdict.aborted);
        EXPECT_LT(run.sectors_done, 250);
        EXPECT_EQ(run.parts_done, 2);
        EXPECT_EQ(run.parts_written, get ? 0 : 2) << "the part in progress is not written";
    }
}

}  // namespace
