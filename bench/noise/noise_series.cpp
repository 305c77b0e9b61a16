// A seeded noise series: N gets and N puts per row of faults and kind of image, each a
// whole session of build/sbl behind build/line_relay, served to build/a2client. For each
// transfer: was the image the receiving side ended with exact, what did the server's
// result line say, or did the transfer stall (no result). The row that matters is "corrupt,
// reported good".
//
// Two kinds of image: random bytes (no sector compresses, every copy is long), and mixed
// as real disks are: half random sectors, a fifth all zero (a copy of four bytes), the
// rest runs of random lengths.
//
//   noise_series [--count N] [--jobs J] [--seed S] [--build DIR] [--server CMD]
//                [--quit-keys TEXT] [--images random|mixed|both] [--rows I,J,...]
//                [--dosbox 1]
//
// --dosbox 1 measures SBL.COM instead: each transfer gets a DOSBox of its own serving
// its folder, whose COM1 the relay reaches through this program (--bridge), and the
// result is read from DOSBox's screen.
// In CMD, {slot} is the worker's number (0 to J-1): a server that must not run twice at
// once in one place (the dialog edition in one Wine prefix) gets one per worker.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/dosbox.h"

namespace fs = std::filesystem;

namespace {

struct Row {
    const char* label;
    const char* faults;  // line_relay options
};

const Row ROWS[] = {
    {"data bytes, bit-error rate 1e-5", "--data-ber 1e-5"},
    {"data bytes, bit-error rate 1e-4", "--data-ber 1e-4"},
    {"data bytes, bit-error rate 1e-3", "--data-ber 1e-3"},
    {"a data byte dropped or inserted, 3e-6 per byte", "--slip 3e-6"},
    {"reply bytes only, bit-error rate 1e-4", "--reply-ber 1e-4"},
};

enum Outcome { exact_good, exact_errors, corrupt_good, corrupt_errors, stall, outcomes };

enum class Images { random, mixed };

struct Job {
    int row;
    Images images;
    bool get;
    unsigned seed;
    Outcome outcome = stall;
};

using Bytes = std::vector<unsigned char>;

Bytes random_image(unsigned seed) {
    std::mt19937 rng(seed);
    Bytes image(143360);
    for (auto& b : image) b = static_cast<unsigned char>(rng());
    return image;
}

Bytes mixed_image(unsigned seed) {
    std::mt19937 rng(seed);
    Bytes image(143360);
    for (std::size_t at = 0; at < image.size(); at += 256) {
        unsigned char* sector = image.data() + at;
        const unsigned kind = rng() % 10;
        if (kind < 5) {
            for (int i = 0; i < 256; ++i) sector[i] = static_cast<unsigned char>(rng());
        } else if (kind < 7) {
            continue;  // all zero
        } else {
            for (int i = 0; i < 256;) {
                const int run = 1 + static_cast<int>(rng() % 64);
                const auto value = static_cast<unsigned char>(rng());
                for (int j = 0; j < run && i < 256; ++j) sector[i++] = value;
            }
        }
    }
    return image;
}

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Setup {
    bool dosbox = false;  // SBL.COM in DOSBox, one per transfer
    std::string self;     // this program, for --bridge
    std::string build;
    std::string server;  // {slot}: the worker's number, for a server that needs its own
    std::string quit_keys;
    fs::path work;
};

// What the server drew, as text: control sequences dropped, a cursor moved right by n
// (how Wine's console draws blanks) as n blanks.
std::string screen_text(const Bytes& raw) {
    std::string text;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != 0x1B || i + 1 >= raw.size() || raw[i + 1] != '[') {
            text += static_cast<char>(raw[i]);
            continue;
        }
        std::size_t j = i + 2;
        int n = 0;
        while (j < raw.size() &&
               ((raw[j] >= '0' && raw[j] <= '9') || raw[j] == ';' || raw[j] == '?')) {
            if (raw[j] >= '0' && raw[j] <= '9') n = n * 10 + (raw[j] - '0');
            ++j;
        }
        if (j < raw.size() && raw[j] == 'C') text.append(static_cast<std::size_t>(n ? n : 1), ' ');
        i = j;
    }
    return text;
}

std::string for_slot(std::string command, int slot) {
    for (std::size_t at; (at = command.find("{slot}")) != std::string::npos;) {
        command.replace(at, 6, std::to_string(slot));
    }
    return command;
}

void run(const Setup& s, Job& job, int slot) {
    const bool mixed = job.images == Images::mixed;
    const fs::path dir =
        s.work / ("job-" + std::to_string(job.row) + (mixed ? "-mixed" : "-random") +
                  (job.get ? "-get-" : "-put-") + std::to_string(job.seed));
    fs::create_directories(dir);
    const Bytes image = mixed ? mixed_image(job.seed) : random_image(job.seed);
    const fs::path far = dir / (job.get ? "back.img" : "P.DSK");
    write_file(dir / (job.get ? "G.DSK" : "local.img"), image);
    // SBL.COM serves dir from DOSBox; the relay's pty reaches its COM1 through a bridge.
    std::unique_ptr<test::DosBox> box;
    std::string server = for_slot(s.server, slot);
    if (s.dosbox) {
        test::DosBox::Options options;
        options.cycles = "max";
        box = std::make_unique<test::DosBox>(dir, options);
        box->wait_ready();
        server = s.self + " --bridge " + box->tcp();
    }
    const std::string relay = s.build + "/line_relay --seed " + std::to_string(job.seed) + " " +
                              ROWS[job.row].faults + " --log relay.log -- " + server;
    // The pause at the end lets the server draw its result before q. A server that never
    // ends a transfer (one that counts copies wrong may refuse for ever) is cut off, and
    // its logs kept small: that is a stall.
    const std::string cmd =
        "cd " + quoted(dir.string()) + " && ulimit -f 102400 && timeout 1200 " + s.build +
        "/a2client --serve " + quoted(relay) + " --timeout 30 --screen-log screen.log " +
        (s.quit_keys.empty() ? "" : "--quit-keys " + quoted(s.quit_keys) + " ") +
        (job.get ? "get G.DSK back.img" : "put local.img P.DSK") + " sleep 300 > client.log 2>&1";
    const int status = std::system(cmd.c_str());
    std::string screen = screen_text(read_file(dir / "screen.log"));
    if (box) {  // the message row, and the row a long result runs on into
        const std::vector<std::string> rows = box->screen();
        screen = rows.size() > 20 ? rows[19] + rows[20] : std::string();
    }
    const bool finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool errors = screen.find("WITH ERRORS") != std::string::npos;
    const bool good = screen.find("successfully") != std::string::npos;
    // A put the server has ended counts by the file it left, even when the Apple II is
    // left waiting (it sent a sector more than we took); a get by what the Apple II got.
    if (!(finished || (!job.get && errors)) || errors == good) {
        job.outcome = stall;
        return;
    }
    const bool exact = read_file(far) == image;
    job.outcome =
        exact ? (good ? exact_good : exact_errors) : (good ? corrupt_good : corrupt_errors);
    if (job.outcome == exact_good) fs::remove_all(dir);  // keep only what is worth a look
}

// The server end of the relay's line for SBL.COM: the pty in SBL_COM1 joined to DOSBox's
// COM1 at HOST:PORT, both ways, until q comes on standard input (a2client's quit key).
int bridge(const std::string& address) {
    const int pty = ::open(std::getenv("SBL_COM1"), O_RDWR | O_NOCTTY);
    if (pty < 0) return 1;
    termios raw{};
    ::tcgetattr(pty, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(pty, TCSANOW, &raw);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port =
        htons(static_cast<std::uint16_t>(std::atoi(address.substr(address.find(':') + 1).c_str())));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int tcp = -1;
    for (int attempt = 0; attempt < 100 && tcp < 0; ++attempt) {
        tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(tcp, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            ::close(tcp);
            tcp = -1;
            ::usleep(100000);
        }
    }
    if (tcp < 0) return 1;
    termios keys{};  // q counts without a line end
    if (::tcgetattr(0, &keys) == 0) {
        keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
        ::tcsetattr(0, TCSANOW, &keys);
    }
    pollfd fds[3] = {{pty, POLLIN, 0}, {tcp, POLLIN, 0}, {0, POLLIN, 0}};
    unsigned char buf[4096];
    for (;;) {
        if (::poll(fds, 3, -1) < 0) return 1;
        if (fds[0].revents & POLLIN) {
            const ssize_t n = ::read(pty, buf, sizeof buf);
            if (n > 0 && ::write(tcp, buf, static_cast<std::size_t>(n)) != n) return 1;
        }
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(tcp, buf, sizeof buf);
            if (n <= 0) return 0;
            if (::write(pty, buf, static_cast<std::size_t>(n)) != n) return 1;
        }
        if (fds[2].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(0, buf, sizeof buf);
            if (n <= 0 || std::memchr(buf, 'q', static_cast<std::size_t>(n)) != nullptr) return 0;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--bridge") return bridge(argv[2]);
    int count = 20;
    // The sessions mostly wait on their lines: many run side by side.
    int jobs = 3 * static_cast<int>(std::thread::hardware_concurrency());
    unsigned seed = 1000;
    std::string images = "both";
    std::string rows = "2,0,1,3,4";  // the slowest (every sector retried many times) first
    Setup s;
    s.build = fs::absolute(SBL_BUILD_DIR).string();
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help") {
            std::printf(
                "noise_series [--count N] [--jobs J] [--seed S] [--build DIR] [--server CMD]\n"
                "             [--quit-keys TEXT] [--images random|mixed|both] [--rows I,J,...]\n"
                "             [--dosbox 1]\n"
                "In CMD, {slot} is the worker's number (0 to J-1); --quit-keys goes to a2client;\n"
                "--dosbox 1 measures SBL.COM in DOSBox (one per transfer).\n"
                "N gets and N puts per row of faults and kind of image (default 20, both\n"
                "kinds: random bytes, and mixed: half random sectors, a fifth all zero, the\n"
                "rest runs); rows, counted from 0:\n");
            for (std::size_t r = 0; r < std::size(ROWS); ++r) {
                std::printf("  %zu  %s\n", r, ROWS[r].label);
            }
            return 0;
        }
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string opt = argv[i];
        if (opt == "--count")
            count = std::atoi(argv[i + 1]);
        else if (opt == "--jobs")
            jobs = std::atoi(argv[i + 1]);
        else if (opt == "--seed")
            seed = static_cast<unsigned>(std::atol(argv[i + 1]));
        else if (opt == "--build")
            s.build = fs::absolute(argv[i + 1]).string();
        else if (opt == "--server")
            s.server = argv[i + 1];
        else if (opt == "--dosbox")
            s.dosbox = std::string(argv[i + 1]) == "1";
        else if (opt == "--quit-keys")
            s.quit_keys = argv[i + 1];
        else if (opt == "--images")
            images = argv[i + 1];
        else if (opt == "--rows")
            rows = argv[i + 1];
    }
    std::vector<Images> kinds;
    if (images == "random" || images == "both") kinds.push_back(Images::random);
    if (images == "mixed" || images == "both") kinds.push_back(Images::mixed);
    if (kinds.empty()) {
        std::fprintf(stderr, "noise_series: --images random, mixed or both\n");
        return 2;
    }
    std::vector<int> chosen;
    for (std::size_t at = 0; at < rows.size();) {
        const std::size_t comma = std::min(rows.find(',', at), rows.size());
        const int row = std::atoi(rows.substr(at, comma - at).c_str());
        if (row < 0 || row >= static_cast<int>(std::size(ROWS))) {
            std::fprintf(stderr, "noise_series: --rows: no row %d\n", row);
            return 2;
        }
        chosen.push_back(row);
        at = comma + 1;
    }
    if (s.server.empty()) s.server = s.build + "/sbl 1 115200";
    s.self = fs::canonical("/proc/self/exe").string();
    char pattern[] = "/tmp/sbl-noise-XXXXXX";
    s.work = mkdtemp(pattern);

    std::vector<Job> all;
    // In the order given, so that the slowest row never runs alone at the end.
    for (int row : chosen) {
        for (Images kind : kinds) {
            for (int i = 0; i < count; ++i) {
                for (bool get : {true, false}) {
                    all.push_back({row, kind, get, seed + static_cast<unsigned>(row * 1000 + i)});
                }
            }
        }
    }
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < jobs; ++w) {
        workers.emplace_back([&, w] {
            for (std::size_t j; (j = next++) < all.size();) run(s, all[j], w);
        });
    }
    for (auto& t : workers) t.join();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("server: %s; %d gets and %d puts per row, seeds from %u\n",
                s.dosbox ? "SBL.COM in DOSBox" : s.server.c_str(), count, count, seed);
    std::printf("%-48s | %-6s | %-38s | %-38s\n", "faults (sector stream only)", "images",
                "get: exact / exact,ERR / CORRUPT,GOOD / corrupt,ERR / stall",
                "put: exact / exact,ERR / CORRUPT,GOOD / corrupt,ERR / stall");
    for (int row = 0; row < static_cast<int>(std::size(ROWS)); ++row) {
        for (Images kind : kinds) {
            int n[2][outcomes] = {};
            bool ran = false;
            for (const Job& j : all) {
                if (j.row != row || j.images != kind) continue;
                ++n[j.get ? 0 : 1][j.outcome];
                ran = true;
            }
            if (!ran) continue;
            std::printf("%-48s | %-6s |", ROWS[row].label,
                        kind == Images::mixed ? "mixed" : "random");
            for (int d = 0; d < 2; ++d) {
                std::printf(" %2d / %2d / %2d / %2d / %2d%*s|", n[d][exact_good],
                            n[d][exact_errors], n[d][corrupt_good], n[d][corrupt_errors],
                            n[d][stall], 16, "");
            }
            std::printf("\n");
        }
    }
    std::printf("%.0f s with %d jobs; transfers worth a look are kept in %s\n", wall, jobs,
                s.work.c_str());
    return 0;
}
