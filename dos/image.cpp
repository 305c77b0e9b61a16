// Sending an image file to the Apple II and receiving a disk into a new one.
#include <cstdio>
#include <cstring>

#include "dos/sbl.h"
#include "dos/serial.h"
#include "platform/pc.h"
#include "protocol/file_name.h"
#include "protocol/line_guard.h"
#include "protocol/name_rule.h"
#include "protocol/name_rule_dos.h"
#include "protocol/protocol.h"
#include "protocol/stats.h"
#include "protocol/step_watch.h"

namespace {

using protocol::ACK;
using protocol::PART_BYTES;

// The image file and the part buffer are held in `held`, so the abort gives them back.
int hold_image_file(int handle) {
    held.image_file = handle;
    return handle;
}

void close_image_file() {
    pc::dos_close(held.image_file);
    held.image_file = -1;
}

std::uint8_t* take_part_buffer() {
    held.part = new std::uint8_t[PART_BYTES]();
    return held.part;
}

void free_part_buffer() {
    delete[] held.part;
    held.part = nullptr;
}

// The name field, read whole, and the shared rule in the platform's path syntax: false
// for a name longer than the field, an absolute path, "..", a drive or a control byte;
// on real DOS also for a name DOS would not keep as given, or a device.
bool read_allowed_name(char* name) {
    SerialLink link;
    const bool whole = protocol::read_name_field(link, name, protocol::DOS_NAME_LIMIT);
    return whole && protocol::name_allowed(name, {pc::PATH_SEPARATORS, pc::DRIVE_MARK}) &&
           (!pc::SHORT_NAMES_ONLY || protocol::dos_name_allowed(name));
}

void show_message(const char* format, const char* name) {
    char text[128];
    std::snprintf(text, sizeof text, format, name);
    write_glyphs_at(1, MESSAGE_ROW, text);
}

void show_headline(const char* label, const char* name) {
    write_at(1, STATUS_ROW, label);
    write_glyphs_at(static_cast<int>(std::strlen(label)) + 1, STATUS_ROW, name);
    pc::cputs("   (ESC to abort)");
}

void wait_for_header() {
    while (serial_receive() != ACK) write_at(1, MESSAGE_ROW, "ERROR: Bad header byte received.");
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
};

// False when the Apple II has ended its side: the get ends here.
bool send_sector(const std::uint8_t* part, const protocol::StreamPlace& at,
                 protocol::StepWatch& watch) {
    TailLink link;
    const int absolute = at.absolute_track;
    const int sector = at.sector;
    held.get_track = absolute;
    held.get_sector = sector;
    const protocol::SendEnd end = protocol::guarded_send_sector(
        link, protocol::crc_table(), part + at.part_offset(),
        [&](std::uint8_t) {
            ++watch.refusals;
            char text[64];
            std::snprintf(text, sizeof text, "Track $%02X, sector $%02X: bad CRC", absolute,
                          sector);
            report_on_message_row(text);
        },
        [&](protocol::OutOfStep) {
            if (!watch.out_of_step(absolute, sector)) return;
            char text[64];
            std::snprintf(text, sizeof text, "Track $%02X, sector $%02X: Apple II out of step",
                          absolute, sector);
            report_on_message_row(text);
        });
    if (end != protocol::SendEnd::peer_done) return true;
    watch.line_lost(absolute, sector);
    return false;
}

void receive_sector(std::uint8_t* part, const protocol::StreamPlace& at,
                    protocol::LineRecord& record) {
    SerialLink link;
    protocol::guarded_receive_sector(
        link, protocol::crc_table(), part + at.part_offset(), record,
        [&](protocol::ReceiveFault fault, std::uint16_t expected, std::uint16_t got) {
            const int absolute = at.absolute_track;
            const int sector = at.sector;
            char text[80];
            if (fault == protocol::ReceiveFault::bad_crc) {
                std::snprintf(text, sizeof text,
                              "Track %02X, sector %02X: bad CRC (expected %04X, got %04X)",
                              absolute, sector, expected, got);
            } else {
                const char* what = fault == protocol::ReceiveFault::stalled ? "sector cut short"
                                   : fault == protocol::ReceiveFault::overlong
                                       ? "sector too long"
                                       : "sent again to confirm";
                std::snprintf(text, sizeof text, "Track %02X, sector %02X: %s", absolute, sector,
                              what);
            }
            report_on_message_row(text);
        });
}

// The completion byte, and whether a tail of a shifted stream followed it.
std::uint8_t receive_completion(protocol::StepWatch& watch) {
    TailLink link;
    link.watch_keys = false;  // a key pressed now is for the command loop
    const std::uint8_t completion = serial_receive();
    if (protocol::completion_tail(link, protocol::crc_table(), completion)) watch.tail = true;
    return completion;
}

void show_result(const char* name, const char* verb, bool with_errors,
                 const protocol::StepWatch& watch, long start, long end) {
    const protocol::TransferStats stats = protocol::transfer_stats(start, end);
    char note[64];
    protocol::step_note(watch, note, sizeof note);
    char text[400];  // a long name must not be cut
    std::snprintf(text, sizeof text, "File %s %s %s in %d:%02d (%d cps).%s", name, verb,
                  with_errors || watch.noticed() ? "WITH ERRORS" : "successfully", stats.minutes(),
                  stats.seconds(), stats.cps(), note);
    write_glyphs_at(1, MESSAGE_ROW, text);
}

}  // namespace

void send_image() {
    char name[protocol::DOS_NAME_LIMIT + 1];
    const bool allowed = read_allowed_name(name);
    show_headline("Sending file ", name);

    const int file = hold_image_file(allowed ? pc::dos_open_read(name) : -1);
    if (file < 0) {
        serial_send(protocol::STATUS_CANT_OPEN);
        show_message("ERROR: File %s can't be opened for input.", name);
        return;
    }
    if (pc::dos_file_length(file) != static_cast<long>(protocol::IMAGE_BYTES)) {
        serial_send(protocol::STATUS_SIZE);
        close_image_file();
        show_message("ERROR: File %s is not a 140K disk image.", name);
        return;
    }
    serial_send(protocol::STATUS_OK);
    const long start = pc::time_seconds();
    draw_part_rows();
    wait_for_header();

    std::uint8_t* const part = take_part_buffer();
    protocol::StepWatch watch;
    bool read_failed = false;  // the file changed under us: never report success
    // From here an abort says where the get was abandoned.
    std::strcpy(held.get_name, name);
    bool peer_on = true;
    for (int p = 0; p < protocol::PARTS && peer_on; ++p) {
        const int row = FIRST_PART_ROW + p;
        write_at(PART_STATUS_COLUMN, row, "Reading");
        const long got = pc::dos_read(file, part, PART_BYTES);
        if (got != static_cast<long>(PART_BYTES)) {
            read_failed = true;
            const std::size_t kept = got > 0 ? static_cast<std::size_t>(got) : 0;
            std::memset(part + kept, 0, PART_BYTES - kept);  // nothing stale goes out
        }
        write_at(PART_STATUS_COLUMN, row, "");
        pc::gotoxy(MARK_COLUMN, row);
        for (int k = p * protocol::SECTORS_PER_PART;
             k < (p + 1) * protocol::SECTORS_PER_PART && peer_on; ++k) {
            const protocol::StreamPlace at = protocol::stream_place(k);
            peer_on = send_sector(part, at, watch);
            if (peer_on) mark_progress(at.sector);
        }
        if (peer_on) write_at(PART_STATUS_COLUMN, row, "OK");
    }
    held.get_track = -1;
    // A peer that has ended its side sent its completion byte where a reply was due.
    const std::uint8_t completion = peer_on ? receive_completion(watch) : 0;
    close_image_file();
    free_part_buffer();
    show_result(name, "sent", completion != 0 || read_failed, watch, start, pc::time_seconds());
}

void receive_image() {
    char name[protocol::DOS_NAME_LIMIT + 1];
    const bool allowed = read_allowed_name(name);
    show_headline("Receiving file ", name);

    if (allowed && pc::entry_exists(name)) {
        serial_send(protocol::STATUS_EXISTS);
        show_message("ERROR: File %s already exists.", name);
        return;
    }
    pc::OpenError error = pc::OpenError::cant_open;
    const int file = hold_image_file(allowed ? pc::dos_create_new(name, &error) : -1);
    if (file < 0) {
        if (error == pc::OpenError::exists) {  // created by someone else meanwhile
            serial_send(protocol::STATUS_EXISTS);
            show_message("ERROR: File %s already exists.", name);
        } else {
            serial_send(protocol::STATUS_CANT_OPEN);
            show_message("ERROR: File %s can't be opened for output.", name);
        }
        return;
    }

    // Reserve the image's room for real, a track of zeros a write: checked writes, then
    // flushed to the disk.
    std::uint8_t* const part = take_part_buffer();
    bool reserved = true;
    for (int track = 0; track < protocol::TRACKS && reserved; ++track) {
        reserved = pc::dos_write(file, part, protocol::TRACK_BYTES) ==
                   static_cast<long>(protocol::TRACK_BYTES);
    }
    if (!reserved || !pc::dos_commit(file) || !pc::dos_rewind(file)) {
        serial_send(protocol::STATUS_SIZE);
        show_message("ERROR: File %s doesn't fit on disk.", name);
        close_image_file();  // the short file stays on disk
        free_part_buffer();
        return;
    }

    // From here an abort leaves the file with the parts written so far (then zeros), and
    // the restart says so.
    std::strcpy(held.put_name, name);
    held.put_parts = 0;
    serial_send(protocol::STATUS_OK);
    const long start = pc::time_seconds();
    draw_part_rows();
    wait_for_header();

    bool write_failed = false;  // copy-on-write filesystems can still fail here
    protocol::LineRecord record;
    for (int p = 0; p < protocol::PARTS; ++p) {
        const int row = FIRST_PART_ROW + p;
        pc::gotoxy(MARK_COLUMN, row);
        for (int k = p * protocol::SECTORS_PER_PART; k < (p + 1) * protocol::SECTORS_PER_PART;
             ++k) {
            const protocol::StreamPlace at = protocol::stream_place(k);
            receive_sector(part, at, record);
            mark_progress(at.sector);
        }
        if (pc::dos_write(file, part, PART_BYTES) != static_cast<long>(PART_BYTES)) {
            write_failed = true;
        } else {
            ++held.put_parts;
        }
        write_at(PART_STATUS_COLUMN, row, "OK");
    }
    protocol::StepWatch watch;
    const std::uint8_t completion = receive_completion(watch);
    if (!pc::dos_commit(file)) write_failed = true;
    close_image_file();
    free_part_buffer();
    held.put_parts = -1;
    show_result(name, "received", completion != 0 || write_failed, watch, start,
                pc::time_seconds());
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
    char text[80];
    // The name passed the name rule: no control byte reaches the terminal.
    if (kept_image_note(text, sizeof text)) pc::put_line(text);
}
