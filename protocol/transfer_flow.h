// The image transfers as the server runs them, once for both editions: after the name
// field, the status byte; the header wait; the 560-sector stream under the line-fault
// guards; the completion byte and what follows it; the verdict and its cause.
//
// An edition brings three things (docs/transfer-flow.md shows how they fit):
// - the link, a tail link (line_timing.h) whose abort either stops it (stopped()) or
//   leaves the frames by longjmp (the console edition);
// - a file side, which owns the image file and the part buffer:
//     std::uint8_t open()        opens and checks the file, or creates and reserves it:
//                                STATUS_OK, or the refusal's status with all it took
//                                given back
//     void refused()             after a refusal went out: says why (only the file side
//                                knows)
//     bool read_part(int p)      a get's part p into the part buffer; false when it
//                                could not be read whole (zeros went in)
//     const std::uint8_t* sector(const StreamPlace&)   a get's sector in the part read
//     std::uint8_t* sector_room(const StreamPlace&)    where a put's sector decodes
//     void keep(const StreamPlace&)                    a put's sector, decoded and taken
//     bool write_part(int p)     a put's part p from the part buffer to the file; false
//                                when a write failed
//     bool close()               false when the file is not whole on disk after all
// - a report side, which tells the user (the console's rows, the dialog's notices):
//     started()                  STATUS_OK is out; the clock starts
//     bad_header()               a header byte that is no ACK
//     part_begins(p), part_done(p)
//     sector_begins(k, at), sector_done(k, at)     stream index k, its place at
//     copy_refused(at)           the Apple II refused a copy we sent
//     out_of_step(at)            the first sign that its count differs from ours
//     receive_failed(at, fault, expected, got)    a copy we could not take
//     stream_done()              all 560 sectors went
//     result(verdict)            after the file's close
//
// The abort rule (link.h): a link call may never return. So nothing this flow holds
// across one may need destroying: its own state and both sides are trivially
// destructible, and the build refuses a side that is not. What an abort must give back
// the edition keeps where its abort handler finds it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "protocol/completion_tail.h"
#include "protocol/crc.h"
#include "protocol/link.h"
#include "protocol/protocol.h"
#include "protocol/receive_guard.h"
#include "protocol/send_guard.h"
#include "protocol/step_watch.h"

namespace protocol {

// Why a transfer that ran is not called good, besides what its StepWatch noticed.
enum class Cause : std::uint8_t {
    none,
    file,  // a part could not be read, written or flushed
    peer,  // the Apple II's completion byte reported errors
};

struct Verdict {
    bool aborted = false;  // the link stopped (Reset)
    Cause cause = Cause::none;
    StepWatch watch;

    bool with_errors() const { return cause != Cause::none || watch.noticed(); }
};

// What may be held across a link call (see above).
template <class T>
inline constexpr bool abort_safe = std::is_trivially_destructible_v<std::remove_reference_t<T>>;

static_assert(abort_safe<Verdict> && abort_safe<StepWatch> && abort_safe<LineRecord>,
              "the flow's own state must survive an abort that destroys nothing");

namespace flow_detail {

template <class File, class Report>
constexpr void check_sides() {
    static_assert(abort_safe<File>, "a file side must need no destructor: an abort skips it");
    static_assert(abort_safe<Report>, "a report side must need no destructor: an abort skips it");
}

// The status byte; true when the transfer goes on.
template <ByteLink L, class File>
bool answer(L& link, File& file) {
    const std::uint8_t status = file.open();
    link.send(status);
    if (status == STATUS_OK) return true;
    file.refused();
    return false;
}

// Until the header ACK; false when the link stopped first.
template <ByteLink L, class Report>
bool wait_for_header(L& link, Report& report) {
    for (;;) {
        if (link.receive() == ACK) return true;
        if (link_stopped(link)) return false;
        report.bad_header();
    }
}

// An optional link member: the last byte of the transfer is due, and keys the link
// watches are from now on the command loop's.
template <class L>
void completion_due(L& link) {
    if constexpr (requires(L & l) { l.completion_due(); }) link.completion_due();
}

// The completion byte, and whether a tail followed it; 0 when the link stopped.
template <TailLink L>
std::uint8_t receive_completion(L& link, const CrcTable& table, StepWatch& watch) {
    completion_due(link);
    const std::uint8_t completion = link.receive();
    if (!link_stopped(link) && completion_tail(link, table, completion)) watch.tail = true;
    return completion;
}

// The end every transfer past STATUS_OK comes to.
template <TailLink L, class File, class Report>
void finish(L& link, File& file, Report& report, Verdict& verdict, bool file_fault,
            std::uint8_t completion) {
    if (!file.close()) file_fault = true;
    verdict.aborted = link_stopped(link);
    verdict.cause = file_fault ? Cause::file : completion != 0 ? Cause::peer : Cause::none;
    report.result(verdict);
}

}  // namespace flow_detail

// A get: the PC sends the image the file side opens.
template <TailLink L, class File, class Report>
void send_flow(L& link, const CrcTable& table, File& file, Report& report) {
    flow_detail::check_sides<File, Report>();
    if (!flow_detail::answer(link, file)) return;
    report.started();
    Verdict verdict;
    bool read_failed = false;  // the file changed under us: never report success
    std::uint8_t completion = 0;
    bool whole = flow_detail::wait_for_header(link, report);
    for (int p = 0; whole && p < PARTS; ++p) {
        if (!file.read_part(p)) read_failed = true;
        report.part_begins(p);
        for (int k = p * SECTORS_PER_PART; whole && k < (p + 1) * SECTORS_PER_PART; ++k) {
            const StreamPlace at = stream_place(k);
            report.sector_begins(k, at);
            const SendEnd end = guarded_send_sector(
                link, table, file.sector(at),
                [&](std::uint8_t) {
                    ++verdict.watch.refusals;
                    report.copy_refused(at);
                },
                [&](OutOfStep) {
                    if (verdict.watch.out_of_step(at.absolute_track, at.sector))
                        report.out_of_step(at);
                });
            // A peer that has ended its side sent its completion byte where a reply was
            // due.
            if (end == SendEnd::peer_done) verdict.watch.line_lost(at.absolute_track, at.sector);
            whole = end == SendEnd::taken && !link_stopped(link);
            if (whole) report.sector_done(k, at);
        }
        if (whole) report.part_done(p);
    }
    if (whole) {
        report.stream_done();
        completion = flow_detail::receive_completion(link, table, verdict.watch);
    }
    flow_detail::finish(link, file, report, verdict, read_failed, completion);
}

// A put: the PC receives a disk into the file the file side creates.
template <TailLink L, class File, class Report>
void receive_flow(L& link, const CrcTable& table, File& file, Report& report) {
    flow_detail::check_sides<File, Report>();
    if (!flow_detail::answer(link, file)) return;
    report.started();
    Verdict verdict;
    LineRecord record;
    bool write_failed = false;  // copy-on-write filesystems can still fail here
    std::uint8_t completion = 0;
    bool whole = flow_detail::wait_for_header(link, report);
    for (int p = 0; whole && p < PARTS; ++p) {
        report.part_begins(p);
        for (int k = p * SECTORS_PER_PART; whole && k < (p + 1) * SECTORS_PER_PART; ++k) {
            const StreamPlace at = stream_place(k);
            report.sector_begins(k, at);
            whole = guarded_receive_sector(
                        link, table, file.sector_room(at), record,
                        [&](ReceiveFault fault, std::uint16_t expected, std::uint16_t got) {
                            report.receive_failed(at, fault, expected, got);
                        }) &&
                    !link_stopped(link);
            if (!whole) break;
            file.keep(at);
            report.sector_done(k, at);
        }
        if (!whole) break;
        if (!file.write_part(p)) write_failed = true;
        report.part_done(p);
    }
    if (whole) {
        report.stream_done();
        completion = flow_detail::receive_completion(link, table, verdict.watch);
    }
    flow_detail::finish(link, file, report, verdict, write_failed, completion);
}

}  // namespace protocol
