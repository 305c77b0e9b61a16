// Sending an image file to the Apple II and receiving a disk into a new one: the
// console's file and report sides of the transfer flow (protocol/transfer_flow.h).
#include <cstdio>
#include <cstring>

#include "containers/container.h"
#include "dos/sbl.h"
#include "dos/serial.h"
#include "platform/pc_contract.h"
#include "protocol/file_name.h"
#include "protocol/name_rule.h"
#include "protocol/name_rule_dos.h"
#include "protocol/protocol.h"
#include "protocol/stats.h"
#include "protocol/step_watch.h"
#include "protocol/transfer_flow.h"

namespace {

// The image file and the part buffer are held in `held`, so the abort gives them back.
int hold_image_file(int handle) {
    held.image_file = handle;
    return handle;
}

void close_image_file() {
    pc::dos_close(held.image_file);
    held.image_file = -1;
}

// A track's buffer: the part itself lies in the part memory (pc::far_put), and each
// sector goes to and from the line through the buffer's first 256 bytes.
std::uint8_t* take_part_buffer() {
    held.part = new std::uint8_t[protocol::TRACK_BYTES]();
    return held.part;
}

void free_part_buffer() {
    delete[] held.part;
    held.part = nullptr;
}

// The held image file for the container layer, reached by offset.
long read_image_at(void* handle, long offset, std::uint8_t* bytes, std::size_t length) {
    const int file = *static_cast<int*>(handle);
    return pc::dos_seek(file, offset) ? pc::dos_read(file, bytes, length) : -1;
}

bool write_image_at(void* handle, long offset, const std::uint8_t* bytes, std::size_t length) {
    const int file = *static_cast<int*>(handle);
    return pc::dos_seek(file, offset) &&
           pc::dos_write(file, bytes, length) == static_cast<long>(length);
}

containers::FileIo image_io(long length) {
    return {&held.image_file, read_image_at, write_image_at, length};
}

// A name from the Apple II as it came: the field, what came beyond it, how it ended.
struct AppleName {
    char field[protocol::DOS_NAME_LIMIT + 1];
    protocol::NameOverflow rest;
    protocol::NameEnd end;
};

// The running command's name; outside the transfers' frames, which it would make
// costlier to address on the 16-bit build.
AppleName got;

void read_apple_name() {
    SerialLink link;
    got.end = protocol::read_name_field(link, got.field, protocol::DOS_NAME_LIMIT, got.rest);
}

// The shared rule in the platform's path syntax: false for an absolute path, "..", a
// drive or a control byte; on real DOS also for a name DOS would not keep as given, or
// a device.
bool name_allowed(const char* name) {
    return protocol::name_allowed(name, {pc::PATH_SEPARATORS, pc::DRIVE_MARK}) &&
           (!pc::SHORT_NAMES_ONLY || protocol::dos_name_allowed(name));
}

// What the longest message about a name leaves of the row for it.
constexpr int NAME_COLUMNS = SCREEN_COLUMNS - 52;

void show_message(const char* format, const char* name) {
    char text[SCREEN_COLUMNS + 1];  // a format's words and a name within its columns
    std::snprintf(text, sizeof text, format, name);
    write_glyphs_at(1, MESSAGE_ROW, text);
}

static_assert(protocol::DOS_NAME_LIMIT == 14, "the message below says the limit");

// The headline in one write, so it is one line of news; the key's hint is the screen's.
void show_headline(const char* label, const char* name) {
    char text[SCREEN_COLUMNS + 1];
    std::snprintf(text, sizeof text, "%s%s", label, name);
    write_glyphs_at(1, STATUS_ROW, text);
    pc::cputs("   (ESC to abort)");
}

// A refusal ends a command before its transfer: on the message row, and in the log.
// Inlined, so that SBL.COM, which keeps no log, carries none of the reasons.
[[gnu::always_inline]] inline void refuse_said(const char* format, const char* name,
                                               const char* why) {
    show_message(format, name);
    if (pc::SCREEN_ONLY) return;
    char result[48];
    std::snprintf(result, sizeof result, "refused: %s", why);
    log_end(result, 0, false);
}

// True when the name is one to act on. A longer name than the field is answered as one
// that cannot be opened, since the Apple II waits for a status once its NUL is out; a
// name that stopped before its end is answered nothing: what the Apple II sends next
// is a command of its own, and a status would be taken for the answer to it. The name
// is shown as far as the message row has room for it.
bool whole_name(const char* headline, const char* command) {
    char shown[NAME_COLUMNS + 1];
    protocol::shown_name(got.field, got.rest, shown, NAME_COLUMNS);
    if (got.end == protocol::NameEnd::cut) {
        show_message("ERROR: File name \"%s\" stopped short; command dropped.", shown);
        return false;
    }
    show_headline(headline, shown);
    log_begin(command, shown);
    if (got.end == protocol::NameEnd::whole) return true;
    serial_send(protocol::STATUS_CANT_OPEN);
    refuse_said("ERROR: File name %s is longer than 14 characters.", shown,
                "name longer than 14 characters");
    return false;
}

// One progress mark per two sectors, after each odd-numbered one.
void mark_progress(int sector) {
    if (sector % 2 == 1) pc::putch(MARK);
}

// The driver's link, and a look at the receive ring without taking from it: a command
// that comes where a reply was due, or after the completion byte, stays for the command
// loop.
struct TailLink : SerialLink {
    std::size_t waiting() { return static_cast<std::size_t>(serial_waiting()); }
    std::uint8_t peek(std::size_t i) {
        return receive_ring.data[(receive_ring.read_position + i) % RING_SIZE];
    }
    bool wait_more(std::size_t n, std::uint32_t us) {
        const std::uint64_t start = pc::uclock();
        while (waiting() <= n) {
            const std::uint64_t waited = pc::uclock() - start;
            if (waited >= us) return false;
            (void)pc::kbhit_within(static_cast<std::uint32_t>(us - waited));  // keys stay
        }
        return true;
    }
    void completion_due() { watch_keys = false; }  // a key pressed now is for the loop
};

// cause: a sentence on why the result is WITH ERRORS besides what the watch noticed, or
// nullptr.
void show_result(const char* name, const char* verb, const char* cause,
                 const protocol::StepWatch& watch, long start, long end) {
    const protocol::TransferStats stats = protocol::transfer_stats(start, end);
    const bool with_errors = cause != nullptr || watch.noticed();
    char note[64];
    protocol::step_note(watch, note, sizeof note);
    char text[400];  // a long name must not be cut
    std::snprintf(text, sizeof text, "File %s %s %s in %d:%02d (%d cps).%s", name, verb,
                  with_errors ? "WITH ERRORS" : "successfully", stats.minutes(), stats.seconds(),
                  stats.cps(), note);
    write_glyphs_at(1, MESSAGE_ROW, text);
    if (pc::SCREEN_ONLY) return;
    char result[128] = "successfully";
    if (with_errors) {
        // The note has its leading space; a cause gets one of its own.
        std::snprintf(result, sizeof result, "WITH ERRORS:%s%s%s", note,
                      cause != nullptr ? " " : "", cause != nullptr ? cause : "");
    }
    log_end(result, stats.elapsed_s, true);
}

// The screen side of both transfers: the part rows, the message row and the log.
struct ImageReport {
    const char* name;
    const char* verb;       // "sent", "received"
    const char* file_text;  // why a file fault makes the result WITH ERRORS
    long start = 0;

    void started() {
        start = pc::time_seconds();
        log_transfer_starts();
        draw_part_rows();
    }
    void bad_header() { write_at(1, MESSAGE_ROW, "ERROR: Bad header byte received."); }
    void part_begins(int p) { pc::gotoxy(MARK_COLUMN, FIRST_PART_ROW + p); }
    void sector_done(int, const protocol::StreamPlace& at) {
        mark_progress(at.sector);
        log_bytes(protocol::SECTOR_BYTES);
    }
    void part_done(int p) {
        write_at(PART_STATUS_COLUMN, FIRST_PART_ROW + p, "OK");
        if (pc::SCREEN_ONLY) return;
        char text[32];
        std::snprintf(text, sizeof text, "Part %d of %d %s.", p + 1, protocol::PARTS, verb);
        pc::news(text);
    }
    void result(const protocol::Verdict& verdict) {
        using protocol::Cause;
        const char* cause = verdict.cause == Cause::none   ? nullptr
                            : pc::SCREEN_ONLY              ? ""
                            : verdict.cause == Cause::file ? file_text
                                                           : "The Apple II reported errors.";
        show_result(name, verb, cause, verdict.watch, start, pc::time_seconds());
    }
};

// A get's reports: where the sector in flight is, for an abort to say; a refused copy
// on the message row.
struct GetReport : ImageReport {
    const containers::Source* source = nullptr;

    void started() {
        ImageReport::started();
        if (source->reordered)
            show_message("File %s holds ProDOS-order sectors: sent in DOS order.", name);
        // From here an abort says where the get was abandoned.
        std::strcpy(held.get_name, name);
    }
    void sector_begins(int, const protocol::StreamPlace& at) {
        held.get_track = at.absolute_track;
        held.get_sector = at.sector;
    }
    void copy_refused(const protocol::StreamPlace& at) {
        log_retry();
        char text[64];
        std::snprintf(text, sizeof text, "Track $%02X, sector $%02X: bad CRC", at.absolute_track,
                      at.sector);
        report_on_message_row(text);
    }
    void out_of_step(const protocol::StreamPlace& at) {
        char text[64];
        std::snprintf(text, sizeof text, "Track $%02X, sector $%02X: Apple II out of step",
                      at.absolute_track, at.sector);
        report_on_message_row(text);
    }
    void stream_done() { held.get_track = -1; }
    void result(const protocol::Verdict& verdict) {
        held.get_track = -1;
        ImageReport::result(verdict);
    }
};

struct PutReport : ImageReport {
    void started() {
        // From here an abort leaves the file with the parts written so far (then zeros),
        // and the restart says so.
        std::strcpy(held.put_name, name);
        held.put_parts = 0;
        ImageReport::started();
    }
    void sector_begins(int, const protocol::StreamPlace&) {}
    void receive_failed(const protocol::StreamPlace& at, protocol::ReceiveFault fault,
                        std::uint16_t expected, std::uint16_t got) {
        char text[80];
        if (fault == protocol::ReceiveFault::bad_crc) {
            std::snprintf(text, sizeof text,
                          "Track %02X, sector %02X: bad CRC (expected %04X, got %04X)",
                          at.absolute_track, at.sector, expected, got);
        } else {
            const char* what = fault == protocol::ReceiveFault::stalled ? "sector cut short"
                               : fault == protocol::ReceiveFault::overlong
                                   ? "sector too long"
                                   : "sent again to confirm";
            std::snprintf(text, sizeof text, "Track %02X, sector %02X: %s", at.absolute_track,
                          at.sector, what);
        }
        report_on_message_row(text);
        log_retry();
    }
    void stream_done() {}
};

// The part lies in the part memory (pc::far_put); each track and sector goes through the
// track buffer.
struct GetFile {
    const char* name;
    std::uint8_t* track = nullptr;
    containers::Source source{};
    containers::Refusal refusal{};

    std::uint8_t open() {
        const int file = hold_image_file(name_allowed(name) ? pc::dos_open_read(name) : -1);
        if (file < 0) return protocol::STATUS_CANT_OPEN;  // with refusal ok
        // The container decides, before the answer, that every sector can be read.
        track = take_part_buffer();
        refusal = containers::open_source(source, containers::kind_of(name),
                                          image_io(pc::dos_file_length(file)), track);
        if (refusal.ok()) return protocol::STATUS_OK;
        close();
        return protocol::STATUS_SIZE;
    }
    void refused() {
        if (refusal.ok()) {
            refuse_said("ERROR: File %s can't be opened for input.", name,
                        "can't be opened for input");
            return;
        }
        char subject[8 + protocol::DOS_NAME_LIMIT];
        std::snprintf(subject, sizeof subject, "File %s", name);
        char text[128];
        containers::refusal_text(refusal, subject, text, sizeof text);
        write_glyphs_at(1, MESSAGE_ROW, text);
        if (!pc::SCREEN_ONLY) {
            char result[160];
            std::snprintf(result, sizeof result, "refused: %s", text + std::strlen("ERROR: "));
            log_end(result, 0, false);
        }
    }
    bool read_part(int p) {
        const int row = FIRST_PART_ROW + p;
        write_at(PART_STATUS_COLUMN, row, "Reading");
        bool whole = true;
        for (int t = 0; t < protocol::TRACKS_PER_PART; ++t) {
            if (!containers::read_track(source, p * protocol::TRACKS_PER_PART + t, track))
                whole = false;  // zeros went in
            pc::far_put(t * protocol::TRACK_BYTES, track, protocol::TRACK_BYTES);
            log_track(track);
        }
        write_at(PART_STATUS_COLUMN, row, "");
        return whole;
    }
    const std::uint8_t* sector(const protocol::StreamPlace& at) {
        pc::far_get(at.part_offset(), track, protocol::SECTOR_BYTES);
        return track;
    }
    bool close() {
        close_image_file();
        free_part_buffer();
        return true;
    }
};

struct PutFile {
    const char* name;
    std::uint8_t* track = nullptr;
    containers::Sink sink{};
    std::uint8_t status = protocol::STATUS_OK;

    std::uint8_t open() {
        const bool allowed = name_allowed(name);
        if (allowed && pc::entry_exists(name)) return status = protocol::STATUS_EXISTS;
        pc::OpenError error = pc::OpenError::cant_open;
        const int file = hold_image_file(allowed ? pc::dos_create_new(name, &error) : -1);
        if (file < 0) {
            // created by someone else meanwhile, or not at all
            return status = error == pc::OpenError::exists ? protocol::STATUS_EXISTS
                                                           : protocol::STATUS_CANT_OPEN;
        }
        // Reserve the container's full size for real, blank and readable: checked
        // writes, then flushed to the disk.
        track = take_part_buffer();
        const bool reserved =
            containers::reserve(sink, containers::kind_of(name), image_io(0), track);
        if (reserved && pc::dos_commit(file)) return protocol::STATUS_OK;
        close_image_file();  // the short file stays on disk
        free_part_buffer();
        return status = protocol::STATUS_SIZE;
    }
    void refused() {
        if (status == protocol::STATUS_EXISTS) {
            refuse_said("ERROR: File %s already exists.", name, "already exists");
        } else if (status == protocol::STATUS_CANT_OPEN) {
            refuse_said("ERROR: File %s can't be opened for output.", name,
                        "can't be opened for output");
        } else {
            refuse_said("ERROR: File %s doesn't fit on disk.", name, "doesn't fit on disk");
        }
    }
    std::uint8_t* sector_room(const protocol::StreamPlace&) { return track; }
    void keep(const protocol::StreamPlace& at) {
        pc::far_put(at.part_offset(), track, protocol::SECTOR_BYTES);
    }
    bool write_part(int p) {
        bool written = true;
        for (int t = 0; t < protocol::TRACKS_PER_PART; ++t) {
            pc::far_get(t * protocol::TRACK_BYTES, track, protocol::TRACK_BYTES);
            log_track(track);
            if (!containers::write_track(sink, p * protocol::TRACKS_PER_PART + t, track))
                written = false;
        }
        if (!containers::end_part(sink) || !written) return false;
        ++held.put_parts;
        return true;
    }
    bool close() {
        const bool flushed = pc::dos_commit(held.image_file);
        close_image_file();
        free_part_buffer();
        held.put_parts = -1;
        return flushed;
    }
};

}  // namespace

void send_image() {
    read_apple_name();
    if (!whole_name("Sending file ", "get")) return;
    TailLink link;
    GetFile file{got.field};
    GetReport report{{got.field, "sent", "The file could not be read whole."}, &file.source};
    protocol::send_flow(link, protocol::crc_table(), file, report);
}

void receive_image() {
    read_apple_name();
    if (!whole_name("Receiving file ", "put")) return;
    TailLink link;
    PutFile file{got.field};
    PutReport report{{got.field, "received", "The file could not be written whole."}};
    protocol::receive_flow(link, protocol::crc_table(), file, report);
}

namespace {

// What an abandoned put left on disk; false when there is nothing to tell.
bool kept_image_note(char* text, std::size_t size) {
    if (held.put_parts < 0) return false;
    if (held.put_parts < protocol::PARTS) {
        std::snprintf(text, size, "File %s kept: %d of %d parts received, the rest is zeros.",
                      held.put_name, held.put_parts, protocol::PARTS);
    } else {
        std::snprintf(text, size, "File %s kept: all %d parts received.", held.put_name,
                      protocol::PARTS);
    }
    return true;
}

}  // namespace

void report_kept_image() {
    char text[80];
    if (held.get_track >= 0) {
        // The name passed the name rule: no control byte reaches the terminal.
        std::snprintf(text, sizeof text, "Get of %s abandoned at track $%02X, sector $%02X.",
                      held.get_name, held.get_track, held.get_sector);
        write_glyphs_at(1, MESSAGE_ROW, text);
        held.get_track = -1;
        return;
    }
    if (!kept_image_note(text, sizeof text)) return;
    write_glyphs_at(1, MESSAGE_ROW, text);
    held.put_parts = -1;
}

void print_kept_image() {
    log_abandoned();
    char text[80];
    // The name passed the name rule: no control byte reaches the terminal.
    if (kept_image_note(text, sizeof text)) pc::put_line(text);
}
