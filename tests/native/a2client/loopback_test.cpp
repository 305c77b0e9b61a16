// The cable check: how it counts faults, and whole checks over ptys with a thread
// playing the loopback plug or the cable between two adapters.
#include "tools/a2client/loopback.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/adapter_hold.h"
#include "tests/support/pty.h"
#include "tools/a2client/cli.h"
#include "tools/a2client/client.h"
#include "tools/a2client/errors.h"

namespace a2client {
namespace {

// ---- counting ----

TEST(CheckCompare, CountsEachFaultOnce) {
    const Bytes p = check_pattern(1, 9600, 2000);
    struct Case {
        const char* name;
        std::function<void(Bytes&)> fault;
        std::size_t wrong;
        std::size_t missing;
    };
    const Case cases[] = {
        {"clean", [](Bytes&) {}, 0, 0},
        {"one lost", [](Bytes& b) { b.erase(b.begin() + 1000); }, 0, 1},
        {"first lost", [](Bytes& b) { b.erase(b.begin()); }, 0, 1},
        {"every 1000th lost, the last byte too",
         [](Bytes& b) {
             b.erase(b.begin() + 1999);
             b.erase(b.begin() + 999);
         },
         0, 2},
        {"lost just before the end", [](Bytes& b) { b.erase(b.begin() + 1997); }, 0, 1},
        {"the last three lost", [](Bytes& b) { b.resize(1997); }, 0, 3},
        {"cut short", [](Bytes& b) { b.resize(1500); }, 0, 500},
        {"a run lost", [](Bytes& b) { b.erase(b.begin() + 100, b.begin() + 400); }, 0, 300},
        {"one garbled", [](Bytes& b) { b[500] ^= 0xFF; }, 1, 0},
        {"the last garbled", [](Bytes& b) { b[1999] ^= 0xFF; }, 1, 0},
        {"one extra", [](Bytes& b) { b.insert(b.begin() + 700, 0x5A); }, 1, 0},
        {"one twice",
         [](Bytes& b) {
             const std::uint8_t twice = b[700];
             b.insert(b.begin() + 700, twice);
         },
         1, 0},
        {"five garbled into three",
         [](Bytes& b) {
             b.erase(b.begin() + 100, b.begin() + 105);
             b.insert(b.begin() + 100, {0xFF, 0xFF, 0xFF});
         },
         3, 2},
        {"nothing", [](Bytes& b) { b.clear(); }, 0, 2000},
        {"another pattern", [](Bytes& b) { b = check_pattern(2, 9600, 2000); }, 2000, 0},
    };
    for (const Case& k : cases) {
        Bytes got = p;
        k.fault(got);
        const Tally t = compare(p, got);
        EXPECT_EQ(t.sent, 2000u) << k.name;
        EXPECT_EQ(t.received, got.size()) << k.name;
        EXPECT_EQ(t.wrong, k.wrong) << k.name;
        EXPECT_EQ(t.missing, k.missing) << k.name;
        EXPECT_EQ(t.clean(), k.wrong + k.missing == 0) << k.name;
    }
}

TEST(CheckPattern, SeededPerSpeedAndEveryByteValue) {
    EXPECT_EQ(check_pattern(7, 9600, 500), check_pattern(7, 9600, 500));
    EXPECT_NE(check_pattern(7, 9600, 500), check_pattern(8, 9600, 500));
    EXPECT_NE(check_pattern(7, 9600, 500), check_pattern(7, 19200, 500));
    // Flow-control characters and all: an adapter that eats some bytes must show it.
    const Bytes p = check_pattern(1, 115200, pattern_length(115200));
    bool seen[256] = {};
    for (const std::uint8_t b : p) seen[b] = true;
    EXPECT_EQ(std::count(std::begin(seen), std::end(seen), true), 256);
    EXPECT_EQ(pattern_length(300), 30u);        // a second of line time
    EXPECT_EQ(pattern_length(115200), 23040u);  // two
}

// ---- over ptys ----

long speed_of(int fd) {
    struct Code {
        speed_t code;
        long bps;
    };
    static const Code codes[] = {{B300, 300},     {B1200, 1200},   {B2400, 2400},
                                 {B4800, 4800},   {B9600, 9600},   {B19200, 19200},
                                 {B38400, 38400}, {B57600, 57600}, {B115200, 115200}};
    termios t{};
    ::tcgetattr(fd, &t);
    for (const Code& c : codes) {
        if (cfgetospeed(&t) == c.code) return c.bps;
    }
    return 0;
}

// Carries bytes from one pty master to another, or back to the same one, on a thread:
// a loopback plug's wire or a cable's. keep says whether a byte goes on, from the
// line's speed as the client set it and the byte's number since then (1 up). A paced
// wire hands each byte on only when its last bit would have arrived.
class Wires {
  public:
    using Keep = std::function<bool(long bps, std::size_t nth)>;
    static bool all(long, std::size_t) { return true; }
    static bool none(long, std::size_t) { return false; }
    static constexpr bool PACED = true;

    Wires& connect(int from, int to, Keep keep = all, bool paced = false) {
        links_.push_back({from, to, std::move(keep), paced});
        return *this;
    }
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    ~Wires() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

  private:
    struct Link {
        int from;
        int to;
        Keep keep;
        bool paced;
        long bps = 0;
        std::size_t nth = 0;
        std::chrono::steady_clock::time_point free{};  // a paced wire's next byte may start
    };
    void run() {
        std::vector<pollfd> fds;
        for (const Link& l : links_) fds.push_back({l.from, POLLIN, 0});
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 10) <= 0) continue;
            for (std::size_t k = 0; k < links_.size(); ++k) {
                if (fds[k].revents & POLLIN) carry(links_[k]);
            }
        }
    }
    void carry(Link& l) {
        std::uint8_t buf[4096];
        const ssize_t n = ::read(l.from, buf, sizeof buf);
        if (n <= 0) return;
        const long bps = speed_of(l.from);
        if (bps != l.bps) l.nth = 0;
        l.bps = bps;
        std::vector<std::uint8_t> out;
        for (ssize_t i = 0; i < n; ++i) {
            if (l.keep(bps, ++l.nth)) out.push_back(buf[i]);
        }
        if (l.paced && bps > 0) {
            const auto byte_time = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(10.0 / static_cast<double>(bps)));
            l.free = std::max(l.free, std::chrono::steady_clock::now());
            for (const std::uint8_t b : out) {
                l.free += byte_time;
                std::this_thread::sleep_until(l.free);
                if (::write(l.to, &b, 1) != 1) return;
            }
            return;
        }
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t w = ::write(l.to, out.data() + done, out.size() - done);
            if (w <= 0) return;
            done += static_cast<std::size_t>(w);
        }
    }

    std::vector<Link> links_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

struct Row {
    long bps = 0;
    std::string way;
    std::size_t sent = 0, received = 0, wrong = 0, missing = 0;
    std::string verdict;
};

// The table's rows, read back from the text: the lines that start with a speed.
std::vector<Row> rows(const std::string& table) {
    std::vector<Row> out;
    std::istringstream in(table);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(' ', 0) != 0) continue;
        std::istringstream words(line);
        Row r;
        if (!(words >> r.bps)) continue;
        if (line.find(" to ") != std::string::npos) {
            std::string a, to, b;
            words >> a >> to >> b;
            r.way = a + " to " + b;
        }
        words >> r.sent >> r.received >> r.wrong >> r.missing;
        std::string time;
        words >> time;
        if (time != "-") words >> time;  // the unit
        std::getline(words >> std::ws, r.verdict);
        out.push_back(r);
    }
    return out;
}

struct CheckRun {
    int status;
    std::string out;
    std::string err;
};

CheckRun check(std::vector<std::string> args) {
    args.push_back("loopback");
    std::ostringstream out, err;
    const int status = run_client(parse_command_line(args), out, err);
    return {status, out.str(), err.str()};
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(Loopback, AnEchoingPlugIsCleanAtEverySpeed) {
    test::Pty pty;
    Wires plug;
    plug.connect(pty.master(), pty.master()).start();

    const CheckRun r = check({"--device", pty.slave_path()});
    EXPECT_EQ(r.status, EXIT_OK) << r.out << r.err;
    const std::vector<Row> table = rows(r.out);
    ASSERT_EQ(table.size(), std::size(CHECK_SPEEDS)) << r.out;
    for (std::size_t k = 0; k < table.size(); ++k) {
        EXPECT_EQ(table[k].bps, CHECK_SPEEDS[k]);
        EXPECT_EQ(table[k].sent, pattern_length(CHECK_SPEEDS[k]));
        EXPECT_EQ(table[k].received, table[k].sent);
        EXPECT_EQ(table[k].verdict, "clean") << r.out;
    }
    EXPECT_TRUE(has(r.out, "Fastest clean speed: 115200 bps.")) << r.out;
    // A pty passes bytes at once whatever its speed: no time is shown as measured.
    EXPECT_TRUE(has(r.out, "(" + pty.slave_path() +
                               " is a pty, which ignores speed: times cannot be measured.)"))
        << r.out;
    EXPECT_FALSE(has(r.out, " s  clean")) << r.out;
}

// A loopback plug on an adapter that holds what it receives (adapter_hold.h), on a
// thread: every byte the check sends comes back through the hold.
class HoldingPlug {
  public:
    HoldingPlug(int master, std::chrono::milliseconds period)
        : master_(master), hold_(period), thread_([this] { run(); }) {}
    ~HoldingPlug() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run() {
        while (!stop_ && test::loop_back_once(master_, hold_, 10)) {
        }
    }

    int master_;
    test::AdapterHold hold_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct DelayLine {
    double median = -1, worst = -1, mean = -1;
    double wire = -1, with_delay = -1;  // a whole transfer at 115200 bps
};

DelayLine delay_of(const std::string& out) {
    DelayLine d;
    const std::size_t at = out.find("Reply delay at 115200 bps");
    if (at != std::string::npos) {
        std::sscanf(out.c_str() + at,
                    "Reply delay at 115200 bps, %*u single bytes: median %lf ms, worst %lf ms "
                    "(mean %lf ms",
                    &d.median, &d.worst, &d.mean);
    }
    const std::size_t row = out.find("  at 115200 bps:");
    if (row != std::string::npos) {
        std::sscanf(out.c_str() + row, "  at 115200 bps: %lf s on the wire, %lf s with this delay",
                    &d.wire, &d.with_delay);
    }
    return d;
}

// The reply delay is the hold's: a lone byte waits for the adapter's timer, from 0 to
// a whole period, and a whole transfer pays it once per sector.
TEST(Loopback, TheReplyDelayOfAnAdapterIsMeasuredAndPriced) {
    struct Case {
        const char* what;
        int hold_ms;
        double median_min, median_max, worst_min;
    };
    const Case cases[] = {
        {"no hold", 0, 0, 4, 0},
        {"FTDI's 16 ms timer", 16, 4, 14, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Pty pty;
        HoldingPlug plug(pty.master(), std::chrono::milliseconds(c.hold_ms));
        const CheckRun r = check({"--device", pty.slave_path()});
        EXPECT_EQ(r.status, EXIT_OK) << r.out << r.err;
        const DelayLine d = delay_of(r.out);
        EXPECT_GE(d.median, c.median_min) << r.out;
        EXPECT_LE(d.median, c.median_max) << r.out;
        EXPECT_GE(d.worst, c.worst_min) << r.out;
        EXPECT_NEAR(d.wire, 12.6, 0.05) << r.out;
        // The figures are read as printed: the two times to 0.05 s each, the mean to
        // 0.05 ms, which 560 replies make 0.028 s.
        EXPECT_NEAR(d.with_delay, d.wire + 560 * d.mean / 1000, 0.05 + 0.05 + 0.028 + 1e-9)
            << r.out;
    }
}

// Where sysfs shows the adapter's timer, the check says it, and how to lower it when
// low-latency mode left it above 1 ms.
TEST(Loopback, TheAdaptersLatencyTimerIsShownWithHowToLowerIt) {
    struct Case {
        const char* timer;
        std::string line;  // what the check says; FILE is the timer's file
    };
    const Case cases[] = {
        {"16\n",
         "Adapter latency timer: 16 ms even in low-latency mode;\n  to lower it, as root: "
         "echo 1 > FILE.\n"},
        {"1\n", "Adapter latency timer: 1 ms (low-latency mode).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timer);
        const std::filesystem::path sysfs =
            std::filesystem::path(::testing::TempDir()) / "loopback_sysfs";
        std::filesystem::remove_all(sysfs);
        test::Pty pty;
        HoldingPlug plug(pty.master(), std::chrono::milliseconds(0));
        struct stat st {};
        ASSERT_EQ(::stat(pty.slave_path().c_str(), &st), 0);
        const std::filesystem::path file =
            sysfs / "dev/char" /
            (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) /
            "device/latency_timer";
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << c.timer;
        ::setenv("SBL_SYSFS_ROOT", sysfs.c_str(), 1);
        const CheckRun r = check({"--device", pty.slave_path(), "--speed", "300"});
        ::unsetenv("SBL_SYSFS_ROOT");
        std::string line = c.line;
        if (const std::size_t at = line.find("FILE"); at != std::string::npos) {
            line.replace(at, 4, file.string());
        }
        EXPECT_TRUE(has(r.out, line)) << r.out;
    }
}

TEST(Loopback, APlugThatDropsAboveNineThousandSixHundredIsCaught) {
    test::Pty pty;
    Wires plug;
    plug.connect(pty.master(), pty.master(),
                 [](long bps, std::size_t nth) { return bps <= 9600 || nth % 1000 != 0; })
        .start();

    // Scripts learn from the status whether the speed they mean to use is clean.
    const struct {
        const char* speed;
        int status;
    } cases[] = {{"115200", EXIT_NOT_CLEAN}, {"9600", EXIT_OK}, {"19200", EXIT_NOT_CLEAN}};
    for (const auto& k : cases) {
        const CheckRun r = check({"--device", pty.slave_path(), "--speed", k.speed});
        EXPECT_EQ(r.status, k.status) << k.speed << '\n' << r.out << r.err;
        const std::vector<Row> table = rows(r.out);
        ASSERT_EQ(table.size(), std::size(CHECK_SPEEDS)) << r.out;
        for (const Row& row : table) {
            const std::size_t lost = row.bps > 9600 ? row.sent / 1000 : 0;
            EXPECT_EQ(row.sent, pattern_length(row.bps)) << row.bps;
            EXPECT_EQ(row.missing, lost) << row.bps;
            EXPECT_EQ(row.wrong, 0u) << row.bps;  // not every byte after a drop
            EXPECT_EQ(row.received, row.sent - lost) << row.bps;
            EXPECT_EQ(row.verdict, lost ? "errors" : "clean") << row.bps;
        }
        EXPECT_TRUE(has(r.out, "Fastest clean speed: 9600 bps.")) << r.out;
    }
}

TEST(Loopback, NothingComingBackIsToldAtTheFirstSpeed) {
    const struct {
        bool peer;
        const char* message;
        std::size_t rows;
    } cases[] = {
        {false, "nothing came back: is the loopback plug on, or is this the right device?", 1},
        {true, "nothing came back either way: is the null-modem cable on both adapters", 2},
    };
    for (const auto& k : cases) {
        test::Pty a, b;
        Wires dead;  // takes everything in, gives nothing back
        dead.connect(a.master(), a.master(), Wires::none)
            .connect(b.master(), b.master(), Wires::none)
            .start();
        std::vector<std::string> args = {"--device", a.slave_path()};
        if (k.peer) args.insert(args.end(), {"--peer", b.slave_path()});

        const CheckRun r = check(args);
        EXPECT_EQ(r.status, EXIT_NOT_CLEAN);
        EXPECT_TRUE(has(r.err, k.message)) << r.err;
        const std::vector<Row> table = rows(r.out);
        ASSERT_EQ(table.size(), k.rows) << r.out;  // no other speed tried
        for (const Row& row : table) {
            EXPECT_EQ(row.bps, 300);
            EXPECT_EQ(row.received, 0u);
            EXPECT_EQ(row.verdict, "nothing came back");
        }
        EXPECT_FALSE(has(r.out, "Fastest")) << r.out;
    }
}

TEST(CableCheck, TwoAdaptersOverARelayAreCleanBothWays) {
    test::Pty a, b;
    Wires cable;
    cable.connect(a.master(), b.master()).connect(b.master(), a.master()).start();

    const CheckRun r = check({"--device", a.slave_path(), "--peer", b.slave_path()});
    EXPECT_EQ(r.status, EXIT_OK) << r.out << r.err;
    const std::vector<Row> table = rows(r.out);
    ASSERT_EQ(table.size(), 2 * std::size(CHECK_SPEEDS)) << r.out;
    for (std::size_t k = 0; k < table.size(); ++k) {
        EXPECT_EQ(table[k].bps, CHECK_SPEEDS[k / 2]);
        EXPECT_EQ(table[k].way, k % 2 == 0 ? "A to B" : "B to A");
        EXPECT_EQ(table[k].verdict, "clean") << r.out;
    }
    EXPECT_TRUE(has(r.out, "Fastest clean speed: 115200 bps.")) << r.out;
}

TEST(CableCheck, OneBrokenWireShowsInItsWay) {
    test::Pty a, b;
    Wires cable;
    cable.connect(a.master(), b.master(), Wires::none).connect(b.master(), a.master()).start();
    DevicePort pa(a.slave_path()), pb(b.slave_path());
    CheckOptions options;
    options.speeds = {9600, 115200};

    std::ostringstream table;
    const CheckResult result = run_check(pa, &pb, options, table);
    EXPECT_FALSE(result.nothing_came_back);  // one way works: not the early message
    ASSERT_EQ(result.rounds.size(), 4u) << table.str();
    for (const Round& r : result.rounds) {
        EXPECT_EQ(r.silent(), r.from == 0) << table.str();
        EXPECT_EQ(r.clean(), r.from == 1) << table.str();
    }
    EXPECT_FALSE(result.fastest_clean());
}

// A pty takes and gives bytes at once; this plug gives them back at the line's pace,
// so the check's own waits and its time column meet real line time. The pattern is
// short, as it is really waited for.
TEST(CheckTiming, ARoundWaitsForItsLineTimeAndReportsIt) {
    test::Pty pty;
    Wires plug;
    plug.connect(pty.master(), pty.master(), Wires::all, Wires::PACED).start();
    DevicePort port(pty.slave_path());
    CheckOptions options;
    options.speeds = {300};
    options.pattern_bytes = 24;  // 0.8 s at 300 bps: longer than the allowance for latency

    std::ostringstream table;
    const CheckResult result = run_check(port, nullptr, options, table);
    ASSERT_EQ(result.rounds.size(), 1u);
    const Round& r = result.rounds[0];
    EXPECT_TRUE(r.clean()) << table.str();
    EXPECT_GE(r.seconds, 0.79) << table.str();
}

TEST(Loopback, BadDevicesAreTurnedAway) {
    test::Pty pty;
    const std::vector<std::string> bad[] = {
        {"--device", "/nonexistent/tty"},
        {"--device", "/dev/null"},  // not a tty
        {"--device", pty.slave_path(), "--peer", pty.slave_path()},
    };
    for (const auto& args : bad) {
        try {
            check(args);
            ADD_FAILURE() << "accepted: " << ::testing::PrintToString(args);
        } catch (const ClientError& e) {
            EXPECT_EQ(e.status(), EXIT_USAGE) << e.what();
        }
    }
}

// A device of a group the user is not in: the same hint as the servers give, with the
// group and the command. Root opens anything, so the check runs as nobody in a child.
TEST(Loopback, APermissionRefusalSaysWhichGroupToJoin) {
    const std::string dir = std::filesystem::temp_directory_path() / "a2client-perm-XXXXXX";
    std::string made = dir;
    ASSERT_NE(mkdtemp(made.data()), nullptr);
    const std::string device = made + "/ttyUSB0";
    std::ofstream(device).put('x');
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    ASSERT_EQ(chmod(made.c_str(), 0755), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 2);
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(99);
        }
        execl(SBL_BUILD_DIR "/a2client", "a2client", "--device", device.c_str(), "loopback",
              nullptr);
        _exit(98);
    }
    close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    std::filesystem::remove_all(made);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EXIT_USAGE) << said;
    EXPECT_NE(said.find("cannot open " + device +
                        ": permission denied -- join the dialout group (sudo usermod -aG "
                        "dialout $USER), then log in again"),
              std::string::npos)
        << said;
}

}  // namespace
}  // namespace a2client
