// The cable check: at each speed of the console edition's table a seeded pattern goes
// out and is read back, through a loopback plug on one adapter or from one adapter to
// another over the null-modem cable, both ways.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/serial_latency.h"
#include "tools/a2client/line.h"
#include "tools/a2client/session.h"

namespace a2client {

struct Config;

// The console edition's speeds, slowest first.
inline constexpr long CHECK_SPEEDS[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
bool is_check_speed(long bps);

// About two seconds of line time from 9,600 bps up, one second below.
std::size_t pattern_length(long bps);

// The same seed and speed always give the same bytes; each speed its own, so a late
// byte of one round cannot pass for one of the next.
Bytes check_pattern(std::uint64_t seed, long bps, std::size_t count);

// What came back, set against what was sent. wrong: bytes that came back but not as
// sent (garbled, or never sent); missing: sent bytes that never came back.
struct Tally {
    std::size_t sent = 0;
    std::size_t received = 0;
    std::size_t wrong = 0;
    std::size_t missing = 0;
    bool clean() const { return sent > 0 && received == sent && wrong == 0 && missing == 0; }
};

// Lines the two up by the pattern, so a lost byte counts once as missing instead of
// putting every later byte out of step.
Tally compare(const Bytes& sent, const Bytes& received);

// One adapter as the check drives it.
class CheckPort {
  public:
    virtual ~CheckPort() = default;
    // Sets the line to bps and discards whatever is still queued either way; false
    // when the adapter refuses the speed.
    virtual bool set_speed(long bps) = 0;
    virtual Line& line() = 0;
    // Whether its bytes really take their line time (a pty ignores the speed).
    virtual bool paced() const { return true; }
};

// A serial device or pty slave, raw 8N1.
class DevicePort : public CheckPort {
  public:
    explicit DevicePort(const std::string& path);  // throws ClientError (EXIT_USAGE)
    ~DevicePort() override;
    DevicePort(const DevicePort&) = delete;
    DevicePort& operator=(const DevicePort&) = delete;
    bool set_speed(long bps) override;
    Line& line() override { return *line_; }
    bool paced() const override { return !pty_; }
    // The adapter's latency timer once low-latency mode was asked for; none when the
    // driver has no such timer.
    std::optional<host::LatencyTimer> latency_timer() const;

  private:
    std::string path_;
    int fd_;
    bool pty_;
    host::LowLatency low_latency_;  // put back when the check ends
    std::unique_ptr<FdLine> line_;
};

struct Round {
    long bps = 0;
    int from = 0;          // 0: the first port, 1: the peer
    bool refused = false;  // the adapter would not take the speed
    Tally tally;
    double seconds = 0;  // first byte sent to last byte back
    bool clean() const { return !refused && tally.clean(); }
    bool silent() const { return !refused && tally.received == 0; }
};

struct CheckOptions {
    std::uint64_t seed = 1;
    std::vector<long> speeds{std::begin(CHECK_SPEEDS), std::end(CHECK_SPEEDS)};
    std::size_t pattern_bytes = 0;  // 0: pattern_length() of each speed
};

struct CheckResult {
    std::vector<Round> rounds;
    bool nothing_came_back = false;  // the first speed got nothing in any direction
    bool clean_at(long bps) const;   // every round at bps was clean
    std::optional<long> fastest_clean() const;
};

// Loopback through a when peer is null, else a to peer and back at each speed. Rows
// go to table as each speed finishes.
CheckResult run_check(CheckPort& a, CheckPort* peer, const CheckOptions& options,
                      std::ostream& table);

// The reply delay: single bytes sent one at a time from tx and timed until they show up
// on rx, each after a pause of 0 to 20 ms so that an adapter's timer is met at every
// phase, as a transfer's replies meet it. Milliseconds beyond the byte's line time.
struct ReplyDelay {
    std::vector<double> ms;  // one per byte that came back
    std::size_t lost = 0;
    double median() const;
    double worst() const;
    double mean() const;
};
ReplyDelay measure_reply_delay(Line& tx, Line& rx, long bps, std::size_t count, std::uint64_t seed);

// Bytes a get or a put of an image that does not compress moves both ways (560 coded
// sectors with their replies, the name, status, header and completion).
inline constexpr double WHOLE_TRANSFER_BYTES = 145656;
// A whole transfer's line time at bps, and with a reply delay of delay_ms per sector.
double transfer_seconds(long bps, double delay_ms);

// The loopback command: table and verdict to out, messages to msg; the exit status.
int run_cable_check(const Config& config, std::ostream& out, std::ostream& msg);

}  // namespace a2client
