// Runs the console edition's idle loop (ring count, then kbhit) on COM1 over a pty:
// first with the line silent, printing the CPU time used as a share of one core;
// then with the far end sending single bytes at random gaps, printing how long each
// took from the far end's write() to the receive handler; then idle again with the
// device gone (the pty's master closed) while the machine looks for it to come back.
//
//   idle_wait [idle_seconds] [bytes]     (defaults 10 and 1000)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "platform/pc/console/console.h"
#include "platform/pc/console/memory_console.h"
#include "platform/pc/machine.h"
#include "platform/pc_contract.h"

namespace {

constexpr std::uint16_t COM1 = 0x3F8;

volatile int waiting = 0;  // the ring's count, as the program sees it
std::atomic<std::int64_t> sent_ns{0};
std::vector<double> latency_us;

std::int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double cpu_seconds() {
    rusage u;
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void handler() {
    const std::int64_t at = now_ns();
    (void)pc::inportb(COM1);
    latency_us.push_back(static_cast<double>(at - sent_ns.load()) / 1000.0);
    waiting = waiting + 1;
    pc::enable();
    pc::outportb(0x20, 0x20);
}

void open_com1() {
    const std::uint8_t lcr = pc::inportb(COM1 + 3);
    pc::outportb(COM1 + 3, lcr | 0x80);
    pc::outportb(COM1, 1);
    pc::outportb(COM1 + 1, 0);
    pc::outportb(COM1 + 3, lcr);
    pc::setvect(0x0C, handler);
    pc::outportb(COM1 + 3, 0x03);
    pc::outportb(COM1 + 4, 0x0B);
    (void)pc::inportb(COM1);
    pc::outportb(COM1 + 1, 0x01);
    pc::outportb(0x21, pc::inportb(0x21) & 0xEF);
}

}  // namespace

int main(int argc, char** argv) {
    const double idle_seconds = argc > 1 ? atof(argv[1]) : 10.0;
    const int bytes = argc > 2 ? atoi(argv[2]) : 1000;

    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    setenv("SBL_COM1", ptsname(master), 1);
    setenv("SBL_COM2", "", 1);
    pc::MemoryConsole console;
    pc::set_console(&console);
    open_com1();

    // Idle: nothing arrives; the loop only polls.
    const double cpu0 = cpu_seconds();
    const std::int64_t wall0 = now_ns();
    while (static_cast<double>(now_ns() - wall0) / 1e9 < idle_seconds) {
        if (waiting > 0) break;
        pc::kbhit();
    }
    const double wall = static_cast<double>(now_ns() - wall0) / 1e9;
    std::printf("idle: %.1f s, CPU %.3f s = %.2f%% of a core\n", wall, cpu_seconds() - cpu0,
                100.0 * (cpu_seconds() - cpu0) / wall);

    // Latency: each byte is written while the loop has gone back to sleeping.
    std::thread far_end([&] {
        std::mt19937 rng(1);
        std::uniform_int_distribution<int> gap_us(3000, 12000);
        for (int i = 0; i < bytes; ++i) {
            std::this_thread::sleep_for(std::chrono::microseconds(gap_us(rng)));
            sent_ns = now_ns();
            const std::uint8_t b = static_cast<std::uint8_t>(i);
            if (write(master, &b, 1) != 1) return;
        }
    });
    while (latency_us.size() < static_cast<std::size_t>(bytes)) pc::kbhit();
    far_end.join();
    std::sort(latency_us.begin(), latency_us.end());
    std::printf("byte to handler over %d bytes: median %.0f us, 99th %.0f us, max %.0f us\n", bytes,
                latency_us[latency_us.size() / 2], latency_us[latency_us.size() * 99 / 100],
                latency_us.back());
    close(master);

    // Away: the machine looks for the device every so often and must not spin.
    const double away_cpu0 = cpu_seconds();
    const std::int64_t away_wall0 = now_ns();
    while (static_cast<double>(now_ns() - away_wall0) / 1e9 < idle_seconds) pc::kbhit();
    const double away_wall = static_cast<double>(now_ns() - away_wall0) / 1e9;
    std::printf("device away: %.1f s, CPU %.3f s = %.2f%% of a core\n", away_wall,
                cpu_seconds() - away_cpu0, 100.0 * (cpu_seconds() - away_cpu0) / away_wall);
    return 0;
}
