// The CPU an idle server costs, the real programs side by side: build/sbl --headless, and
// build/sbl on a terminal (a pty whose screen this program reads and throws away), each
// on COM1 over a pty with nothing coming from the Apple II. Each is measured from its
// READY. for the same span, by its own user and system time in /proc.
//
//   idle_servers SBL [seconds]      (default 10)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// User plus system time of a process, in seconds.
double cpu_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0;
    long stime = 0;
    for (int i = 3; fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) {
            stime = std::stol(f);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Reads fd, keeping what came, until text is among it or the deadline passes.
bool read_until(int fd, const std::string& text, std::string& seen, Clock::time_point until) {
    char buf[4096];
    while (seen.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Throws away what fd says for the span; the server's CPU is what counts.
void drain_for(int fd, double seconds) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(seconds));
    std::string ignored;
    read_until(fd, "\x01never\x01", ignored, until);
}

int open_line(std::string& slave) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    slave = ptsname(master);
    return master;
}

void report(const char* what, pid_t pid, double seconds, int output) {
    const double cpu0 = cpu_of(pid);
    const auto wall0 = Clock::now();
    drain_for(output, seconds);
    const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    const double cpu = cpu_of(pid) - cpu0;
    std::printf("%-34s %.1f s, CPU %.3f s = %.2f%% of a core\n", what, wall, cpu,
                100.0 * cpu / wall);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: idle_servers SBL [seconds]\n");
        return 2;
    }
    const std::string sbl = argv[1];
    const double seconds = argc > 2 ? atof(argv[2]) : 10.0;
    std::string line_slave;
    const int line = open_line(line_slave);  // the Apple II's end, silent throughout
    if (line < 0) return 1;
    setenv("SBL_COM2", "", 1);

    // Headless: standard output a pipe that we read.
    int out[2];
    if (pipe(out) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        execl(sbl.c_str(), sbl.c_str(), "--headless", line_slave.c_str(), "115200", nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string seen;
    if (!read_until(out[0], "READY.", seen, Clock::now() + std::chrono::seconds(30))) return 1;
    report("sbl --headless, idle:", pid, seconds, out[0]);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(out[0]);

    // On a terminal: an 80x25 pty, its screen read and dropped.
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    int terminal = -1;
    pid = forkpty(&terminal, nullptr, nullptr, &size);
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        execl(sbl.c_str(), sbl.c_str(), line_slave.c_str(), "115200", nullptr);
        _exit(127);
    }
    seen.clear();
    if (!read_until(terminal, "READY.", seen, Clock::now() + std::chrono::seconds(30))) return 1;
    report("sbl on a terminal, idle:", pid, seconds, terminal);
    if (write(terminal, "q", 1) != 1) kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    close(terminal);
    close(line);
    return 0;
}
