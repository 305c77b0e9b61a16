#include "tools/a2client/loopback.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>

#include "tools/a2client/cli.h"
#include "tools/a2client/errors.h"

namespace a2client {

namespace {

using namespace std::chrono_literals;

// Bytes written before the check looks for what came back: small enough that the
// receive side is read long before the system's buffers fill.
constexpr std::size_t CHUNK = 256;
// What a USB adapter and the system may add to the line time before a byte shows up.
constexpr auto LATENCY = 500ms;
// Bytes that must agree again before a fault is taken to be over.
constexpr std::size_t RESYNC = 4;
// Bytes at the end of the pattern whose return ends a round early.
constexpr std::size_t TAIL = 8;

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

double line_seconds(long bps, std::size_t bytes) {
    return static_cast<double>(bytes) * 10.0 / static_cast<double>(bps);
}

std::uint32_t gram(const Bytes& v, std::size_t k) {
    return std::uint32_t{v[k]} << 24 | std::uint32_t{v[k + 1]} << 16 |
           std::uint32_t{v[k + 2]} << 8 | std::uint32_t{v[k + 3]};
}

// Everything the line still holds from before.
void discard(Line& line) {
    while (line.read(Clock::now())) {
    }
}

struct Measure {
    Tally tally;
    double seconds = 0;
};

// One pattern from tx to rx. Sends and reads in turn; stops once the pattern's tail is
// back, when nothing at all came back in time for the first byte, or at the line time
// of the pattern with room for latency and a slow clock.
Measure measure(Line& tx, Line& rx, const Bytes& pattern, long bps) {
    const auto start = Clock::now();
    const auto silent_by = start + LATENCY + seconds(line_seconds(bps, 4));
    const auto deadline = start + LATENCY + seconds(line_seconds(bps, pattern.size()) * 1.05);

    Bytes got;
    got.reserve(pattern.size());
    Clock::time_point last = start;
    const auto take = [&](const Received& r) {
        got.push_back(r.byte);
        last = r.at;
    };

    std::size_t sent = 0;
    while (sent < pattern.size() && !(got.empty() && Clock::now() >= silent_by)) {
        const std::size_t k = std::min(CHUNK, pattern.size() - sent);
        if (!tx.write_all(pattern.data() + sent, k, deadline)) break;
        sent += k;
        while (auto r = rx.read(Clock::now())) take(*r);
    }
    const auto tail = static_cast<std::ptrdiff_t>(std::min(TAIL, sent));
    const auto tail_back = [&] {
        return static_cast<std::ptrdiff_t>(got.size()) >= tail &&
               std::equal(got.end() - tail, got.end(),
                          pattern.begin() + static_cast<std::ptrdiff_t>(sent) - tail);
    };
    while (!tail_back()) {
        const auto r = rx.read(got.empty() ? silent_by : deadline);
        if (!r) break;
        take(*r);
    }

    Measure m;
    m.tally =
        compare(Bytes(pattern.begin(), pattern.begin() + static_cast<std::ptrdiff_t>(sent)), got);
    m.seconds = got.empty() ? 0 : std::chrono::duration<double>(last - start).count();
    return m;
}

void print_heading(std::ostream& out, bool peer) {
    out << "   speed" << (peer ? "  way   " : "")
        << "     sent  received  wrong  missing     time\n";
}

void print_row(std::ostream& out, const Round& r, bool peer, bool paced) {
    const char* verdict = r.refused    ? "speed refused"
                          : r.silent() ? "nothing came back"
                          : r.clean()  ? "clean"
                                       : "errors";
    char time[32] = "       -";
    if (paced && !r.silent() && !r.refused) {
        std::snprintf(time, sizeof time, "%6.2f s", r.seconds);
    }
    char row[160];
    std::snprintf(row, sizeof row, "%8ld%s %8zu %9zu %6zu %8zu %s  %s\n", r.bps,
                  !peer         ? ""
                  : r.from == 0 ? "  A to B"
                                : "  B to A",
                  r.tally.sent, r.tally.received, r.tally.wrong, r.tally.missing, time, verdict);
    out << row << std::flush;
}

// Two names of one device node, as /dev/serial/by-id links are.
bool same_device(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

bool is_check_speed(long bps) {
    return std::find(std::begin(CHECK_SPEEDS), std::end(CHECK_SPEEDS), bps) !=
           std::end(CHECK_SPEEDS);
}

std::size_t pattern_length(long bps) {
    const long seconds = bps >= 9600 ? 2 : 1;
    return static_cast<std::size_t>(bps / 10 * seconds);
}

Bytes check_pattern(std::uint64_t seed, long bps, std::size_t count) {
    // splitmix64: cheap, and every seed gives a stream of its own.
    constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15u;
    std::uint64_t state = seed * GOLDEN ^ static_cast<std::uint64_t>(bps);
    Bytes out;
    out.reserve(count);
    while (out.size() < count) {
        state += GOLDEN;
        std::uint64_t z = state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        for (int k = 0; k < 8 && out.size() < count; ++k) {
            out.push_back(static_cast<std::uint8_t>(z >> (8 * k)));
        }
    }
    return out;
}

Tally compare(const Bytes& sent, const Bytes& got) {
    Tally t;
    t.sent = sent.size();
    t.received = got.size();
    if (sent == got) return t;

    // Where each run of RESYNC sent bytes starts; the pattern is random enough that a
    // run found in what came back is that place in the pattern.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> starts;
    for (std::size_t p = 0; p + RESYNC <= sent.size(); ++p) starts[gram(sent, p)].push_back(p);

    // The first place at or after (i, j) where the two agree again, else both ends.
    const auto resync = [&](std::size_t i, std::size_t j) -> std::pair<std::size_t, std::size_t> {
        for (std::size_t q = j; q + RESYNC <= got.size(); ++q) {
            const auto it = starts.find(gram(got, q));
            if (it == starts.end()) continue;
            const auto p = std::lower_bound(it->second.begin(), it->second.end(), i);
            if (p != it->second.end()) return {*p, q};
        }
        // A tail too short for a run: it agrees again if it ends the pattern.
        const std::size_t short_tail = got.size() + 1 > RESYNC ? got.size() + 1 - RESYNC : 0;
        for (std::size_t q = std::max(j, short_tail); q < got.size(); ++q) {
            const std::size_t left = got.size() - q;
            if (sent.size() >= i + left &&
                std::equal(got.begin() + static_cast<std::ptrdiff_t>(q), got.end(),
                           sent.end() - static_cast<std::ptrdiff_t>(left))) {
                return {sent.size() - left, q};
            }
        }
        return {sent.size(), got.size()};
    };

    std::size_t i = 0;
    std::size_t j = 0;
    while (i < sent.size() && j < got.size()) {
        if (sent[i] == got[j]) {
            ++i;
            ++j;
            continue;
        }
        // Every byte that came back in the gap is wrong; sent bytes beyond those never
        // came back at all.
        const auto [p, q] = resync(i, j);
        t.wrong += q - j;
        if (p - i > q - j) t.missing += (p - i) - (q - j);
        i = p;
        j = q;
    }
    t.missing += sent.size() - i;
    t.wrong += got.size() - j;
    return t;
}

namespace {
// Unix98 pty slaves use majors 136 to 143.
bool is_pty(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    return major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}
}  // namespace

DevicePort::DevicePort(const std::string& path)
    : path_(path),
      fd_(open_serial_device(path, CHECK_SPEEDS[0])),
      pty_(is_pty(fd_)),
      low_latency_(host::enter_low_latency(fd_)),  // as the servers run it
      line_(std::make_unique<FdLine>(fd_)) {}

DevicePort::~DevicePort() {
    host::leave_low_latency(fd_, low_latency_);
    ::close(fd_);
}

std::optional<host::LatencyTimer> DevicePort::latency_timer() const {
    return host::latency_timer(path_);
}

bool DevicePort::set_speed(long bps) {
    if (!make_raw(fd_, bps)) return false;
    ::tcflush(fd_, TCIOFLUSH);
    return true;
}

bool CheckResult::clean_at(long bps) const {
    bool any = false;
    for (const Round& r : rounds) {
        if (r.bps != bps) continue;
        if (!r.clean()) return false;
        any = true;
    }
    return any;
}

std::optional<long> CheckResult::fastest_clean() const {
    std::optional<long> best;
    for (const Round& r : rounds) {
        if ((!best || r.bps > *best) && clean_at(r.bps)) best = r.bps;
    }
    return best;
}

CheckResult run_check(CheckPort& a, CheckPort* peer, const CheckOptions& options,
                      std::ostream& table) {
    CheckResult result;
    print_heading(table, peer != nullptr);
    for (const long bps : options.speeds) {
        const std::size_t n = options.pattern_bytes ? options.pattern_bytes : pattern_length(bps);
        const Bytes pattern = check_pattern(options.seed, bps, n);
        const bool set = a.set_speed(bps) && (!peer || peer->set_speed(bps));
        bool all_silent = true;
        for (int from = 0; from < (peer ? 2 : 1); ++from) {
            Round r;
            r.bps = bps;
            r.from = from;
            r.refused = !set;
            if (set) {
                Line& tx = from == 0 ? a.line() : peer->line();
                Line& rx = !peer ? a.line() : from == 0 ? peer->line() : a.line();
                discard(rx);
                const Measure m = measure(tx, rx, pattern, bps);
                r.tally = m.tally;
                r.seconds = m.seconds;
            }
            all_silent = all_silent && r.silent();
            result.rounds.push_back(r);
            print_row(table, r, peer != nullptr, a.paced() && (!peer || peer->paced()));
        }
        // Nothing back at the first speed: the other speeds would only time out too.
        if (result.rounds.size() == (peer ? 2u : 1u) && all_silent) {
            result.nothing_came_back = true;
            break;
        }
    }
    return result;
}

double ReplyDelay::median() const {
    if (ms.empty()) return 0;
    std::vector<double> v = ms;
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double ReplyDelay::worst() const {
    return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
}

double ReplyDelay::mean() const {
    return ms.empty() ? 0
                      : std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
}

ReplyDelay measure_reply_delay(Line& tx, Line& rx, long bps, std::size_t count,
                               std::uint64_t seed) {
    // A byte not back by then is lost; a few in a row and the rest would be too.
    constexpr auto GIVE_UP = 250ms;
    constexpr std::size_t LOST_IN_A_ROW = 5;
    std::mt19937_64 rng(seed);
    std::uniform_int_distribution<int> pause_us(0, 20000);
    const double byte_ms = line_seconds(bps, 1) * 1000.0;
    ReplyDelay d;
    std::size_t lost_in_a_row = 0;
    for (std::size_t k = 0; k < count && lost_in_a_row < LOST_IN_A_ROW; ++k) {
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
        discard(rx);
        const auto byte = static_cast<std::uint8_t>(0x55 ^ k);
        const auto start = Clock::now();
        if (!tx.write(byte, start + GIVE_UP)) break;
        std::optional<Received> r;
        while ((r = rx.read(start + GIVE_UP)) && r->byte != byte) {
        }
        if (!r) {
            ++d.lost;
            ++lost_in_a_row;
            continue;
        }
        lost_in_a_row = 0;
        const double ms = std::chrono::duration<double, std::milli>(r->at - start).count();
        d.ms.push_back(std::max(0.0, ms - byte_ms));
    }
    return d;
}

double transfer_seconds(long bps, double delay_ms) {
    constexpr double SECTORS = 560;
    return line_seconds(bps, 1) * WHOLE_TRANSFER_BYTES + SECTORS * delay_ms / 1000.0;
}

namespace {

constexpr std::size_t DELAY_PROBES = 100;

// The reply delay at the speed asked for, what the adapter says of its timer, and what
// that makes of a whole transfer at each speed.
void report_delay(DevicePort& a, DevicePort* peer, const Config& c, std::ostream& out) {
    if (const auto timer = (peer ? peer : &a)->latency_timer()) {
        out << "Adapter latency timer: " << timer->ms << " ms";
        if (timer->ms > host::LOW_LATENCY_MS) {
            out << " even in low-latency mode;\n  " << host::lowering_hint(*timer);
        } else {
            out << " (low-latency mode)";
        }
        out << ".\n";
    }
    if (!a.set_speed(c.speed) || (peer && !peer->set_speed(c.speed))) return;
    Line& rx = peer ? peer->line() : a.line();
    const ReplyDelay d = measure_reply_delay(a.line(), rx, c.speed, DELAY_PROBES, c.seed);
    if (d.ms.empty()) {
        out << "No single byte came back at " << c.speed
            << " bps: the reply delay cannot be measured.\n";
        return;
    }
    char line[200];
    std::snprintf(line, sizeof line,
                  "Reply delay at %ld bps, %zu single bytes: median %.1f ms, worst %.1f ms "
                  "(mean %.1f ms%s).\n",
                  c.speed, d.ms.size(), d.median(), d.worst(), d.mean(),
                  d.lost ? ", some lost" : "");
    out << line;
    out << "A whole get or put of an image that does not compress (560 replies) takes:\n";
    for (const long bps : CHECK_SPEEDS) {
        std::snprintf(line, sizeof line,
                      "  at %6ld bps: %7.1f s on the wire, %7.1f s with this delay\n", bps,
                      transfer_seconds(bps, 0), transfer_seconds(bps, d.mean()));
        out << line;
    }
}

}  // namespace

int run_cable_check(const Config& c, std::ostream& out, std::ostream& msg) {
    if (!c.peer.empty() && same_device(c.device, c.peer)) {
        throw usage_error(
            "--peer names the same device as --device; a loopback plug needs "
            "no --peer");
    }
    DevicePort a(c.device);
    std::unique_ptr<DevicePort> peer;
    if (!c.peer.empty()) peer = std::make_unique<DevicePort>(c.peer);
    CheckOptions options;
    options.seed = c.seed;

    if (peer) {
        out << "Cable check between A " << c.device << " and B " << c.peer << ", pattern seed "
            << c.seed << ":\n";
    } else {
        out << "Loopback check of " << c.device << ", pattern seed " << c.seed << ":\n";
    }
    for (const DevicePort* p : {&a, peer.get()}) {
        if (p && !p->paced()) {
            out << "(" << (p == &a ? c.device : c.peer)
                << " is a pty, which ignores speed: times cannot be measured.)\n";
        }
    }
    const CheckResult result = run_check(a, peer.get(), options, out);
    if (result.nothing_came_back) {
        msg << (peer ? "a2client: nothing came back either way: is the null-modem cable on both "
                       "adapters, and are these the right devices?\n"
                     : "a2client: nothing came back: is the loopback plug on, or is this the "
                       "right device?\n");
        return EXIT_NOT_CLEAN;
    }
    if (const auto best = result.fastest_clean()) {
        out << "Fastest clean speed: " << *best << " bps.\n";
    } else {
        out << "No speed came through clean.\n";
    }
    const bool clean = result.clean_at(c.speed);
    out << c.speed << " bps " << (clean ? "is clean.\n" : "is not clean.\n");
    report_delay(a, peer.get(), c, out);
    return clean ? EXIT_OK : EXIT_NOT_CLEAN;
}

}  // namespace a2client
