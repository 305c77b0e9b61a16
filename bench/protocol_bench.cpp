// Kernels of the sector exchange: the coder, the decoder and the CRC, each over one
// 256-byte sector of three kinds (mostly zero, text, random). The links do no I/O, so
// the figures are the cost of the protocol logic alone, in sector bytes per second.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "protocol/crc.h"
#include "protocol/protocol.h"
#include "protocol/sector_codec.h"

namespace {

using protocol::SECTOR_BYTES;
using Sector = std::array<std::uint8_t, SECTOR_BYTES>;

// Worst case on the wire: 384 coded bytes and 2 CRC bytes.
constexpr std::size_t WIRE_MAX = 386;

enum Kind { MOSTLY_ZERO, TEXT, RANDOM };

Sector make_sector(Kind kind) {
    Sector s{};
    switch (kind) {
        case MOSTLY_ZERO:
            // A catalogue-like sector: a short header, one entry, zeros after.
            s[1] = 0x11;
            s[2] = 0x0F;
            s[3] = 0x03;
            std::memcpy(&s[0x0B], "\x12\x0F\x02\xC8\xC5\xCC\xCC\xCF", 8);
            s[0x2C] = 0x02;
            break;
        case TEXT: {
            static const char* const words[] = {"the ",    "disk ",  "sector ", "apple ",
                                                "serial ", "image ", "of ",     "a ",
                                                "track ",  "to ",    "byte ",   "and "};
            std::mt19937 rng(7);
            std::size_t i = 0;
            while (i < s.size()) {
                const char* w = words[rng() % std::size(words)];
                for (; *w != '\0' && i < s.size(); ++w) s[i++] = static_cast<std::uint8_t>(*w);
            }
            break;
        }
        case RANDOM: {
            std::mt19937 rng(42);
            for (auto& b : s) b = static_cast<std::uint8_t>(rng());
            break;
        }
    }
    return s;
}

// Sender's link: bytes go into a fixed buffer, every reply is ACK.
struct BufferLink {
    std::uint8_t* out;
    std::size_t n = 0;
    void send(std::uint8_t b) { out[n++] = b; }
    std::uint8_t receive() { return protocol::ACK; }
};

// Receiver's link: bytes come from a pre-coded buffer, the ACK is dropped.
struct ReplayLink {
    const std::uint8_t* in;
    std::size_t pos = 0;
    void send(std::uint8_t) {}
    std::uint8_t receive() { return in[pos++]; }
};

void BM_Coder(benchmark::State& state, Kind kind) {
    const Sector sector = make_sector(kind);
    const auto& table = protocol::crc_table();
    std::array<std::uint8_t, WIRE_MAX> wire{};
    for (auto _ : state) {
        BufferLink link{wire.data()};
        const bool ok = protocol::send_sector(link, table, sector.data(), [](std::uint8_t) {});
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(wire.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(SECTOR_BYTES));
}

void BM_Decoder(benchmark::State& state, Kind kind) {
    const Sector sector = make_sector(kind);
    const auto& table = protocol::crc_table();
    std::array<std::uint8_t, WIRE_MAX> wire{};
    BufferLink coder{wire.data()};
    protocol::send_sector(coder, table, sector.data(), [](std::uint8_t) {});
    state.counters["wire_bytes"] = static_cast<double>(coder.n);

    Sector out{};
    for (auto _ : state) {
        ReplayLink link{wire.data()};
        const bool ok =
            protocol::receive_sector(link, table, out.data(), [](std::uint16_t, std::uint16_t) {});
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    if (out != sector) state.SkipWithError("decoded sector differs");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(SECTOR_BYTES));
}

void BM_Crc16(benchmark::State& state, Kind kind) {
    const Sector sector = make_sector(kind);
    const auto& table = protocol::crc_table();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sector.data());
        const std::uint16_t crc = protocol::crc16(table, sector.data(), sector.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(SECTOR_BYTES));
}

}  // namespace

#define SECTOR_KINDS(fn)                             \
    BENCHMARK_CAPTURE(fn, mostly_zero, MOSTLY_ZERO); \
    BENCHMARK_CAPTURE(fn, text, TEXT);               \
    BENCHMARK_CAPTURE(fn, random, RANDOM)

SECTOR_KINDS(BM_Coder);
SECTOR_KINDS(BM_Decoder);
SECTOR_KINDS(BM_Crc16);
