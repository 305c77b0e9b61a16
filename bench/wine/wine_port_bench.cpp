// The dialog edition's serial port under Wine, over a pty: what an open, idle port
// costs the whole Wine process tree, and how soon a byte from the line reaches the
// program. Runs in a prefix of its own, so the wineserver it measures is its own.
//
//   build/bench/wine_port [idle seconds, default 10] [samples, default 200]
#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/wine_probe.h"

namespace {

// CPU seconds of every process whose environment names the prefix.
double PrefixCpuSeconds(const std::string& prefix) {
    const std::string mark = "WINEPREFIX=" + prefix;
    double total = 0;
    DIR* proc = opendir("/proc");
    while (const dirent* e = readdir(proc)) {
        const int pid = std::atoi(e->d_name);
        if (pid <= 0) continue;
        std::ifstream env("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(env)), std::istreambuf_iterator<char>());
        std::istringstream vars(text);
        std::string var;
        bool ours = false;
        while (std::getline(vars, var, '\0')) ours = ours || var == mark;
        if (!ours) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string f;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> f; ++i) {
            if (i == 14 || i == 15) ticks += std::stol(f);
        }
        total += static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    closedir(proc);
    return total;
}

long long MonotonicTicks() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec) / 100;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): a failure ends the run with its message
int main(int argc, char** argv) {
    const int idle_s = argc > 1 ? std::atoi(argv[1]) : 10;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
    const std::string prefix = SBL_BUILD_DIR "/wine/bench-prefix";
    if (access((prefix + "/system.reg").c_str(), F_OK) != 0) {
        const std::string copy = "cp -a '" SBL_WINE_TEST_PREFIX "' '" + prefix + "'";
        if (std::system(copy.c_str()) != 0) return 1;
    }
    test::Pty line;
    test::WineProbe probe(line.slave_path(), "/dev/null", prefix);
    if (probe("init") != "ok" || probe("open 1 115200") != "ok") {
        std::fprintf(stderr, "the probe could not open COM1\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double before = PrefixCpuSeconds(prefix);
    std::this_thread::sleep_for(std::chrono::seconds(idle_s));
    const double used = PrefixCpuSeconds(prefix) - before;
    std::printf(
        "port open and idle for %d s: %.3f CPU s for the Wine processes (%.2f%% of a core)\n",
        idle_s, used, 100.0 * used / idle_s);

    // Wine's performance counter ticks at 10 MHz from its own origin: find the offset
    // to our clock from the quickest of a few exchanges.
    long long offset = 0, best_rtt = -1;
    for (int i = 0; i < 50; ++i) {
        const long long t0 = MonotonicTicks();
        std::istringstream reply(probe("now"));
        const long long t1 = MonotonicTicks();
        std::string word;
        long long qpc = 0;
        reply >> word >> qpc;
        if (best_rtt < 0 || t1 - t0 < best_rtt) {
            best_rtt = t1 - t0;
            offset = qpc - (t0 + t1) / 2;
        }
    }
    probe("stamps");
    std::vector<double> latency_ms;
    for (int i = 0; i < samples; ++i) {
        const long long sent = MonotonicTicks();
        line.write_byte(static_cast<std::uint8_t>(i));
        probe("wait 1 2000");
        std::istringstream stamps(probe("stamps"));
        std::string word;
        long long handled = 0;
        stamps >> word >> handled;
        if (handled > 0)
            latency_ms.push_back(static_cast<double>(handled - offset - sent) / 10000.0);
        probe("drain");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::sort(latency_ms.begin(), latency_ms.end());
    if (latency_ms.empty()) return 1;
    auto at = [&](double q) {
        return latency_ms[static_cast<std::size_t>(q * (latency_ms.size() - 1))];
    };
    std::printf(
        "line to WM_SERIAL_DATA handled, %zu bytes: median %.3f ms, p90 %.3f ms, max %.3f ms"
        " (clock offset known to +-%.3f ms)\n",
        latency_ms.size(), at(0.5), at(0.9), latency_ms.back(), best_rtt / 20000.0);
    probe("close");
    return 0;
}
