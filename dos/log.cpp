// The running command's record for the user's log: what it is, how far it came, how it
// ended. The PC keeps the log (pc::log_command), or none.
#include <cstdio>
#include <cstring>

#include "dos/sbl.h"
#include "platform/pc_contract.h"
#include "protocol/protocol.h"

namespace {

// Zeroed as a global, without a constructor for SBL.COM to carry.
struct LogEntry {
    // The caller's pointer is kept as it is, so the text must outlive the record; the name below
    // is copied.
    const char* command;  // nullptr: no command running
    char name[protocol::DOS_NAME_LIMIT + 1];
    long start;
    long retries;
    long bytes;
    // Tracks already in the digest; log_abandoned works out from it how much of the image is left
    // to fill.
    int digested_tracks;
};
LogEntry entry;

// The image's kind, for now from the name's extension alone, lower-cased.
void container_of(const char* name, char* out, std::size_t size) {
    // The last dot counts only if no slash follows it: GAME.DSK gives "dsk", while OLD.D/GAME
    // gives an empty text, its dot being the directory's. An extension too long for out is cut to
    // size - 1 characters.
    const char* dot = std::strrchr(name, '.');
    std::size_t n = 0;
    if (dot != nullptr && std::strchr(dot, '/') == nullptr) {
        for (const char* c = dot + 1; *c != '\0' && n + 1 < size; ++c) {
            out[n++] = *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
        }
    }
    out[n] = '\0';
}

void write_record(const char* result, long seconds, long cps, bool digest) {
    // Clearing command below closes the record, so a second end, or an abort after a normal end,
    // writes nothing.
    if (entry.command == nullptr) return;
    char container[8];
    container_of(entry.name, container, sizeof container);
    const pc::CommandRecord record{entry.command, entry.name, container, result, entry.retries,
                                   entry.bytes,   seconds,    cps,       digest};
    pc::log_command(record);
    entry.command = nullptr;
}

}  // namespace

// A record still open is replaced without being written.
void log_begin(const char* command, const char* name) {
    if (pc::SCREEN_ONLY) return;
    entry.command = command;
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    entry.start = pc::time_seconds();
    entry.retries = 0;
    entry.bytes = 0;
    entry.digested_tracks = 0;
    pc::log_digest_start();
}

void log_transfer_starts() {
    if (pc::SCREEN_ONLY) return;
    // Only the clock restarts; retries and bytes counted so far stay.
    entry.start = pc::time_seconds();
}

void log_retry() {
    if (pc::SCREEN_ONLY) return;
    ++entry.retries;
}

void log_bytes(long count) {
    if (pc::SCREEN_ONLY) return;
    entry.bytes += count;
}

void log_track(const std::uint8_t* track) {
    // With no log kept the count stays at 0 too, so it matches what the digest has taken.
    if (pc::SCREEN_ONLY || !pc::log_kept()) return;
    pc::log_digest_add(track, protocol::TRACK_BYTES);
    ++entry.digested_tracks;
}

void log_end(const char* result, long seconds, bool digest) {
    if (pc::SCREEN_ONLY) return;
    // Whole bytes per second, the fraction dropped: 143360 bytes in 70 seconds give 2048.
    write_record(result, seconds, entry.bytes / (seconds > 0 ? seconds : 1), digest);
}

void log_end_now(const char* result, bool digest) {
    if (pc::SCREEN_ONLY) return;
    const long seconds = pc::time_seconds() - entry.start;
    // A clock set back during the command would make the difference negative; it is logged as 0.
    log_end(result, seconds > 0 ? seconds : 0, digest);
}

void log_abandoned() {
    if (pc::SCREEN_ONLY) return;
    if (entry.command == nullptr) return;
    char result[64] = "abandoned";
    bool digest = false;
    // put_parts and get_track outlast release_held, which command_loop calls first. Zero parts
    // still count as a put; only -1 means none.
    if (held.put_parts >= 0) {
        // The disk as kept: the parts received, then zeros.
        static const std::uint8_t zeros[protocol::SECTOR_BYTES] = {};
        // Counts down the bytes of the tracks not yet digested, one sector of zeros at a time, so
        // the digest covers a full-size image however early the put stopped.
        for (long n = (protocol::TRACKS - entry.digested_tracks) *
                      static_cast<long>(protocol::TRACK_BYTES);
             n > 0 && pc::log_kept(); n -= protocol::SECTOR_BYTES) {
            pc::log_digest_add(zeros, sizeof zeros);
        }
        digest = true;
        std::snprintf(result, sizeof result, "abandoned: %d of %d parts kept", held.put_parts,
                      protocol::PARTS);
    } else if (held.get_track >= 0) {
        std::snprintf(result, sizeof result, "abandoned at track $%02X, sector $%02X",
                      held.get_track, held.get_sector);
    }
    log_end_now(result, digest);
}
