// A faulty serial line between a server and the substitute Apple II, for tests and the
// noise benchmark:
//
//   a2client --serve 'line_relay [FAULT...] -- build/sbl 1 115200' COMMAND...
//
// The relay takes the line a2client gives it (SBL_COM1), starts the server on a pty of
// its own (SBL_COM1 naming that one) on the same terminal, and carries bytes both ways.
// It follows the conversation from the Apple II's side: from the header ACK of a get or
// put until the line has been quiet for ten seconds (longer than any
// wait of the guards), the bytes going the sector stream's
// way are data bytes and those coming back are reply bytes; faults hit only those.
// Seeded faults are bit errors in data or reply bytes and dropped or inserted data
// bytes; deterministic ones change, drop or insert the n-th data or reply byte (counted
// from 0 over the whole run). Each fault is logged. The relay ends with the server,
// with its status.
//
// --hold-ms N holds the Apple II's bytes back as a USB adapter on the PC does (see
// adapter_hold.h): until 62 have come or its N ms timer runs out. With --loop there is
// no server: COMMAND gets a pty of its own in SBL_COM1 whose every byte comes back to
// it through the hold, a loopback plug on such an adapter:
//
//   line_relay --hold-ms 16 --loop -- sh -c 'a2client --device "$SBL_COM1" loopback'
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "tests/support/adapter_hold.h"
#include "tools/a2client/line.h"
#include "tools/a2client/server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Faults {
    unsigned seed = 1;
    double data_ber = 0;
    double reply_ber = 0;
    double slip = 0;  // per data byte: dropped or (as often) an extra byte inserted
    std::map<long, std::uint8_t> xor_data, xor_reply;
    std::map<long, bool> drop_data;
    std::map<long, std::uint8_t> insert_data;  // before that data byte
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "line_relay: %s\n"
                 "usage: line_relay [--seed N] [--data-ber P] [--reply-ber P] [--slip P]\n"
                 "       [--xor-data N:MASK] [--xor-reply N:MASK] [--drop-data N]\n"
                 "       [--insert-data N:BYTE] [--log FILE] [--hold-ms N] [--loop]\n"
                 "       -- COMMAND [ARG...]\n",
                 why);
    std::exit(64);
}

// "N:HEX"
std::pair<long, std::uint8_t> indexed_byte(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos) usage("expected N:HEX");
    return {std::stol(text.substr(0, colon)),
            static_cast<std::uint8_t>(std::stoul(text.substr(colon + 1), nullptr, 16))};
}

int open_pty(std::string& slave) {
    const int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) usage("no pty");
    slave = ptsname(m);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    return m;
}

// Which way the sector stream goes, from what the Apple II has sent and been answered.
class Conversation {
  public:
    enum class Phase { command, name, status, header, stream };

    // The direction of data bytes while in the stream: true when from the server.
    bool stream() const { return phase_ == Phase::stream; }
    bool data_from_server() const { return get_; }

    void from_apple(std::uint8_t b) {
        switch (phase_) {
            case Phase::command:
                if ((b & 0x7F) == protocol::CMD_GET_IMAGE ||
                    (b & 0x7F) == protocol::CMD_PUT_IMAGE) {
                    get_ = (b & 0x7F) == protocol::CMD_GET_IMAGE;
                    phase_ = Phase::name;
                    name_len_ = 0;
                }
                break;
            case Phase::name:
                if ((b & 0x7F) == 0 || ++name_len_ == protocol::DOS_NAME_LIMIT)
                    phase_ = Phase::status;
                break;
            case Phase::header:
                if (b == protocol::ACK) phase_ = Phase::stream;
                break;
            default:
                break;
        }
    }
    void from_server(std::uint8_t b) {
        if (phase_ == Phase::status)
            phase_ = b == protocol::STATUS_OK ? Phase::header : Phase::command;
    }
    void quiet() {
        if (phase_ == Phase::stream) phase_ = Phase::command;
    }

  private:
    Phase phase_ = Phase::command;
    bool get_ = false;
    std::size_t name_len_ = 0;
};

class Relay {
  public:
    Relay(const Faults& f, std::FILE* log) : f_(f), rng_(f.seed), log_(log) {}

    // Bytes from one side, as the other side is to get them.
    std::vector<std::uint8_t> carry(const std::uint8_t* in, std::size_t n, bool from_server) {
        std::vector<std::uint8_t> out;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint8_t b = in[i];
            const bool in_stream = talk_.stream();
            if (from_server) {
                talk_.from_server(b);
            } else {
                talk_.from_apple(b);
            }
            if (!in_stream) {
                out.push_back(b);
                continue;
            }
            const bool data = from_server == talk_.data_from_server();
            if (data) {
                fault_data(b, out);
            } else {
                fault_reply(b, out);
            }
        }
        return out;
    }
    void quiet() { talk_.quiet(); }

  private:
    std::uint8_t bit_errors(std::uint8_t b, double ber) {
        if (ber <= 0) return b;
        std::bernoulli_distribution flip(ber);
        for (int bit = 0; bit < 8; ++bit) {
            if (flip(rng_)) b ^= static_cast<std::uint8_t>(1 << bit);
        }
        return b;
    }

    void fault_data(std::uint8_t b, std::vector<std::uint8_t>& out) {
        const long n = data_n_++;
        if (auto it = f_.insert_data.find(n); it != f_.insert_data.end()) {
            note("data", n, "inserted", it->second);
            out.push_back(it->second);
        }
        if (f_.drop_data.count(n)) {
            note("data", n, "dropped", b);
            return;
        }
        if (auto it = f_.xor_data.find(n); it != f_.xor_data.end()) b ^= it->second;
        if (f_.slip > 0 && std::bernoulli_distribution(f_.slip)(rng_)) {
            if (std::bernoulli_distribution(0.5)(rng_)) {
                note("data", n, "dropped", b);
                return;
            }
            const auto extra = static_cast<std::uint8_t>(rng_());
            note("data", n, "inserted", extra);
            out.push_back(extra);
        }
        const std::uint8_t sent = bit_errors(b, f_.data_ber);
        if (sent != in_byte(b, n, f_.xor_data)) note("data", n, "changed to", sent);
        out.push_back(sent);
    }

    void fault_reply(std::uint8_t b, std::vector<std::uint8_t>& out) {
        const long n = reply_n_++;
        const std::uint8_t original = b;
        if (auto it = f_.xor_reply.find(n); it != f_.xor_reply.end()) b ^= it->second;
        b = bit_errors(b, f_.reply_ber);
        if (b != original) note("reply", n, "changed to", b);
        out.push_back(b);
    }

    // The byte before any deterministic change, so a logged change is the whole change.
    static std::uint8_t in_byte(std::uint8_t now, long n, const std::map<long, std::uint8_t>& x) {
        const auto it = x.find(n);
        return it == x.end() ? now : static_cast<std::uint8_t>(now ^ it->second);
    }

    void note(const char* kind, long n, const char* what, std::uint8_t b) {
        if (log_) std::fprintf(log_, "%s byte %ld %s %02X\n", kind, n, what, b);
    }

    const Faults& f_;
    std::mt19937 rng_;
    std::FILE* log_;
    Conversation talk_;
    long data_n_ = 0;
    long reply_n_ = 0;
};

bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        } else {
            return false;
        }
    }
    return true;
}

volatile sig_atomic_t child_pid = -1;

void pass_on(int signal) {
    if (child_pid > 0) ::kill(child_pid, signal);
}

// How long poll() may sleep: until the hold lets its bytes go, 50 ms at most.
constexpr int WAIT_MOST_MS = 50;

// --loop: what COMMAND writes to its pty comes back to it through the hold.
int run_loop(test::AdapterHold& hold, char** command) {
    std::string path;
    const int plug = open_pty(path);
    const int keep = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // never hangs up
    a2client::make_raw(keep, 0);
    setenv("SBL_COM1", path.c_str(), 1);
    const pid_t pid = fork();
    if (pid == 0) {
        execvp(command[0], command);
        _exit(127);
    }
    child_pid = pid;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) != pid) test::loop_back_once(plug, hold, WAIT_MOST_MS);
    ::close(keep);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    Faults f;
    std::string log_path;
    long hold_ms = 0;
    bool loop = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--") {
            ++i;
            break;
        }
        if (opt == "--loop") {
            loop = true;
            continue;
        }
        if (i + 1 >= argc) usage("an option needs a value");
        const std::string v = argv[++i];
        if (opt == "--seed") {
            f.seed = static_cast<unsigned>(std::stoul(v));
        } else if (opt == "--data-ber") {
            f.data_ber = std::stod(v);
        } else if (opt == "--reply-ber") {
            f.reply_ber = std::stod(v);
        } else if (opt == "--slip") {
            f.slip = std::stod(v);
        } else if (opt == "--xor-data") {
            f.xor_data.insert(indexed_byte(v));
        } else if (opt == "--xor-reply") {
            f.xor_reply.insert(indexed_byte(v));
        } else if (opt == "--drop-data") {
            f.drop_data[std::stol(v)] = true;
        } else if (opt == "--insert-data") {
            f.insert_data.insert(indexed_byte(v));
        } else if (opt == "--hold-ms") {
            hold_ms = std::stol(v);
        } else if (opt == "--log") {
            log_path = v;
        } else {
            usage(("unknown option " + opt).c_str());
        }
    }
    if (i >= argc) usage("no server command");
    struct sigaction sa {};
    sa.sa_handler = pass_on;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    test::AdapterHold hold{std::chrono::milliseconds(hold_ms)};
    if (loop) return run_loop(hold, argv + i);
    const char* apple_path = std::getenv("SBL_COM1");
    if (!apple_path || !*apple_path) usage("SBL_COM1 names no line");

    std::FILE* log = log_path.empty() ? nullptr : std::fopen(log_path.c_str(), "w");
    if (log) setvbuf(log, nullptr, _IOLBF, 0);

    std::string server_path;
    const int server_side = open_pty(server_path);
    // Our own copy of the slave: the server closing its port never hangs the line up.
    const int keep = ::open(server_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    a2client::make_raw(keep, 0);
    setenv("SBL_COM1", server_path.c_str(), 1);

    const pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[i], argv + i);
        _exit(127);
    }
    child_pid = pid;

    // The Apple II's side opens only once the server holds its port, so a2client starts
    // talking only when the whole line is there.
    int status = 0;
    while (!a2client::process_holds(pid, server_path)) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        usleep(2000);
    }
    const int apple = ::open(apple_path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (apple < 0) usage("cannot open SBL_COM1");
    a2client::make_raw(apple, 0);

    Relay relay(f, log);
    auto last = Clock::now();
    for (;;) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        pollfd fds[2] = {{apple, POLLIN, 0}, {server_side, POLLIN, 0}};
        const int r = ::poll(fds, 2, hold.wait_ms(WAIT_MOST_MS));
        if (r == 0 && Clock::now() - last > std::chrono::seconds(10)) relay.quiet();
        write_all(server_side, hold.due(Clock::now()));
        std::uint8_t buf[4096];
        for (int side = 0; side < 2; ++side) {
            if (!(fds[side].revents & POLLIN)) continue;
            const ssize_t n = ::read(fds[side].fd, buf, sizeof buf);
            if (n <= 0) continue;
            last = Clock::now();
            const bool from_server = side == 1;
            const std::vector<std::uint8_t> out =
                relay.carry(buf, static_cast<std::size_t>(n), from_server);
            write_all(from_server ? apple : server_side,
                      from_server ? out : hold.take(out.data(), out.size(), Clock::now()));
        }
    }
    if (log) std::fclose(log);
    (void)keep;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
