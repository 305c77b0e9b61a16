/*
 * Runs a list of client commands over the line to the server: whole disk images in either
 * direction, the directory listing, raw bytes, and protocol faults made on request. run()
 * dispatches the commands in order and turns a ClientError into the exit status. A transfer passes
 * through start_transfer(), a loop over the sectors in stream order, and finish_transfer().
 * Outgoing bytes gather in pending_ until receive(), a full buffer or an explicit flush() writes
 * them, so code that reads line_ directly must see to the flush itself. begin() has to precede a
 * command's first byte, because it clears the counters in cur_.
 */
#include "tools/a2client/session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include "protocol/listing.h"
#include "protocol/sector_codec.h"
#include "tools/a2client/errors.h"

namespace a2client {

using namespace protocol;

namespace {

std::string hex(std::uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

// Names a sector both by its position k in the stream and by the track and sector that
// stream_place() maps it to, since the two orders differ in meaning.
std::string where(int k) {
    const StreamPlace p = stream_place(k);
    return "sector " + std::to_string(k) + " (track " + std::to_string(p.absolute_track) +
           ", sector " + std::to_string(p.sector) + ")";
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A link that answers NAK where the decoder would answer ACK: refuses a good sector.
struct RefusingWire {
    Session::Wire& wire;
    // Only ACK is changed; a NAK for a really bad copy passes as it is. The decoder believes it
    // has accepted the sector and returns, while the server sees a refusal, so the caller must
    // receive the same sector once more.
    void send(std::uint8_t b) { wire.send(b == ACK ? NAK : b); }
    std::uint8_t receive() { return wire.receive(); }
};

// A link that spoils the last byte before the coder waits for its reply: the CRC's
// high byte. Holding one byte back is how it knows which byte that is.
// Only the first copy is spoiled; the repeat goes straight through.
struct SpoilingWire {
    Session::Wire& wire;
    std::uint8_t held = 0;
    bool holding = false;
    bool spent = false;
    // Runs one byte behind until the first receive(). For 0x12, 0x34 and then a receive(), 0x12
    // leaves when 0x34 arrives, and 0x34 leaves as 0xCB.
    void send(std::uint8_t b) {
        if (spent) return wire.send(b);
        if (holding) wire.send(held);
        held = b;
        holding = true;
    }
    std::uint8_t receive() {
        // XOR with 0xFF flips all the bits, so the byte sent is sure to differ from the right one.
        if (holding) wire.send(static_cast<std::uint8_t>(held ^ 0xFF));
        holding = false;
        spent = true;
        return wire.receive();
    }
};

}  // namespace

// An unknown status gives an empty string, which check_status() relies on to tell a protocol
// violation from a refusal the server is entitled to send.
std::string status_name(std::uint8_t status) {
    switch (status) {
        case STATUS_OK:
            return "STATUS_OK";
        case STATUS_CANT_OPEN:
            return "STATUS_CANT_OPEN";
        case STATUS_EXISTS:
            return "STATUS_EXISTS";
        case STATUS_SIZE:
            return "STATUS_SIZE";
        default:
            return {};
    }
}

// ---- listing screen ----

void ListingScreen::end_line() {
    out_ << line_ << '\n';
    line_.clear();
}

// A line is ended as soon as it reaches LISTING_WIDTH, without waiting for the next byte. A
// carriage return straight after a full line therefore adds an empty line.
void ListingScreen::put(std::uint8_t byte) {
    if (byte == CARRIAGE_RETURN) {
        end_line();
        return;
    }
    // Only plain ASCII is drawn as itself; anything else keeps its column as a dot.
    line_ += (byte >= 0x20 && byte < 0x7F) ? static_cast<char>(byte) : '.';
    if (line_.size() == static_cast<std::size_t>(LISTING_WIDTH)) end_line();
}

// A partly filled line is ended first so that the marker stands on a line of its own.
void ListingScreen::pause() {
    if (!line_.empty()) end_line();
    out_ << "-- pause --\n";
}

void ListingScreen::finish() {
    if (!line_.empty()) end_line();
    out_.flush();
}

// ---- session ----

Session::Session(Line& line, const SessionOptions& options, std::ostream& listing,
                 std::ostream& messages, KeyTyper type_keys, ScreenWaiter wait_drawn)
    : line_(line),
      opt_(options),
      listing_(listing),
      msg_(messages),
      type_keys_(std::move(type_keys)),
      wait_drawn_(std::move(wait_drawn)),
      crc_(crc_table()) {}

// Computed afresh at each call, so the timeout limits a single wait and not the whole transfer.
// Zero or a negative timeout means no deadline.
Deadline Session::deadline() const {
    if (opt_.timeout_ms <= 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(opt_.timeout_ms);
}

// Only queues the byte, though it is counted in wire_bytes at once. A completion byte held back
// for a batch is thus counted with its own transfer, not with the command whose bytes it travels
// with.
void Session::send(std::uint8_t byte) {
    pending_.push_back(byte);
    ++cur_.wire_bytes;
    if (pending_.size() >= 4096) flush();
}

void Session::flush() {
    if (pending_.empty()) return;
    const bool sent = line_.write_all(pending_.data(), pending_.size(), deadline());
    // Cleared before the result is looked at, so bytes from a failed write cannot go out later in
    // front of another command.
    pending_.clear();
    if (!sent) throw timeout_error("the line to take a byte (" + cmd_label_ + ")");
}

// The flush comes first because the server cannot answer bytes that are still queued here. Callers
// set waiting_for_ beforehand, as it becomes the text of the timeout error.
std::uint8_t Session::receive() {
    flush();
    const auto r = line_.read(deadline());
    if (!r) throw timeout_error(waiting_for_);
    ++cur_.wire_bytes;
    return r->byte;
}

// Leaves pending_ alone: in a batch it may still hold the previous transfer's completion byte.
void Session::begin(const char* cmd, const std::string& name) {
    cur_ = {};
    cmd_label_ = name.empty() ? cmd : std::string(cmd) + " " + name;
    started_ = Clock::now();
}

// With name_high_bit, 'A' (0x41) goes out as 0xC1. The terminator is appended as configured,
// without that bit being set, and can be left out altogether.
Bytes Session::name_field(const std::string& name) const {
    Bytes field;
    for (const char c : name) {
        const auto b = static_cast<std::uint8_t>(c);
        field.push_back(opt_.name_high_bit ? static_cast<std::uint8_t>(b | 0x80) : b);
    }
    if (!opt_.name_no_terminator) field.push_back(opt_.name_terminator);
    return field;
}

// Returns only for STATUS_OK. A known refusal carries EXIT_SERVER_STATUS, while a byte that
// status_name() does not know is reported as a violation.
void Session::check_status(std::uint8_t status) {
    if (status == STATUS_OK) return;
    const std::string name = status_name(status);
    if (name.empty()) {
        throw violation(cmd_label_ + ": unexpected status byte " + hex(status));
    }
    throw ClientError(EXIT_SERVER_STATUS,
                      cmd_label_ + ": server answered " + name + " (" + hex(status) + ")");
}

// The noise bytes go ahead of the ACK and are counted one by one in bad_header. Nothing is flushed
// here, so the header leaves with whatever is sent next or at the next receive().
void Session::send_header() {
    for (const std::uint8_t b : opt_.header_noise) {
        send(b);
        ++cur_.bad_header;
    }
    send(ACK);
}

// Does not return: it ends in a ClientError with EXIT_STOPPED, which run() treats differently from
// other errors. The argument is the number of sectors finished, 0 meaning a stop right after the
// header.
void Session::stop(int done) {
    // Silent, but the line stays open; what the server sends meanwhile is dropped so
    // that it cannot be taken for an answer to the next command.
    flush();  // the last ACK goes out before the silence
    // The end time is fixed once, so arriving bytes do not prolong the hold.
    const auto until = Clock::now() + std::chrono::milliseconds(opt_.hold_ms);
    long dropped = 0;
    while (line_.read(until)) ++dropped;
    msg_ << cmd_label_ << ": held the line " << opt_.hold_ms << " ms, dropped " << dropped
         << " bytes\n";
    throw ClientError(EXIT_STOPPED,
                      cmd_label_ + ": stopped after sector " + std::to_string(done) + " as asked");
}

void Session::report(const char* cmd, const std::string& name, const TransferReport& r,
                     std::uint64_t payload) {
    char buf[512];
    // The text line uses cmd_label_, but the statistics use cmd, so a listing that was awaited
    // without sending a command still appears there as cmd=dir.
    if (std::string(cmd) == "dir") {
        std::snprintf(buf, sizeof buf, "%s: %llu bytes, %d pauses in %.2f s\n", cmd_label_.c_str(),
                      static_cast<unsigned long long>(payload), r.pauses, r.wall_s);
    } else {
        std::snprintf(buf, sizeof buf, "%s: %llu bytes in %.2f s, %d retries\n", cmd_label_.c_str(),
                      static_cast<unsigned long long>(payload), r.wall_s, r.refusals);
    }
    msg_ << buf;
    if (opt_.stats) {
        // The time the line itself needs at ten bit times per byte, with both directions added
        // together: 11520 bytes at 115200 bps give 1.000 s.
        const double bound =
            static_cast<double>(r.wire_bytes) * 10.0 / static_cast<double>(opt_.line_bps);
        std::snprintf(buf, sizeof buf,
                      "stats cmd=%s name=%s wall_s=%.3f wire_bytes=%llu bound_s=%.3f "
                      "refusals=%d bad_header=%d\n",
                      cmd, name.empty() ? "-" : name.c_str(), r.wall_s,
                      static_cast<unsigned long long>(r.wire_bytes), bound, r.refusals,
                      r.bad_header);
        msg_ << buf;
    }
    msg_.flush();
}

// With send_command false the listing is awaited without asking for it. Plain bytes go to the
// screen and are counted in text; DIR_ESCAPE introduces a two-byte code for a pause or the end.
// raw keeps all the received bytes, escapes included, so the dump can be longer than the reported
// size.
TransferReport Session::dir(bool send_command) {
    begin(send_command ? "dir" : "listing", "");
    Wire wire{*this};
    ListingScreen screen(listing_);
    Bytes raw;
    std::uint64_t text = 0;
    if (send_command) wire.send(CMD_DIR);
    for (;;) {
        waiting_for_ = "the directory listing (" + std::to_string(raw.size()) + " bytes so far)";
        const std::uint8_t b = wire.receive();
        raw.push_back(b);
        if (b != DIR_ESCAPE) {
            screen.put(b);
            ++text;
            continue;
        }
        waiting_for_ = "the byte after 0x00 in the directory listing";
        const std::uint8_t code = wire.receive();
        raw.push_back(code);
        if (code == DIR_END_CODE) break;
        if (code != DIR_PAUSE_CODE) {
            // The partial line and the raw bytes, including the offending code, are written out
            // before the throw, since they show what led up to it.
            screen.finish();
            if (opt_.dir_raw)
                opt_.dir_raw->write(reinterpret_cast<const char*>(raw.data()),
                                    static_cast<std::streamsize>(raw.size()));
            throw violation("listing: 0x00 followed by " + hex(code) +
                            ", neither a pause nor the end");
        }
        screen.pause();
        ++cur_.pauses;
        // Queued here and sent by the flush in the next receive(), at the top of the loop.
        wire.send(opt_.pause_reply);
    }
    screen.finish();
    if (opt_.dir_raw) {
        opt_.dir_raw->write(reinterpret_cast<const char*>(raw.data()),
                            static_cast<std::streamsize>(raw.size()));
        opt_.dir_raw->flush();
    }
    cur_.wall_s = seconds_since(started_);
    report("dir", "", cur_, text);
    return cur_;
}

// The command and name are queued together and leave when the status is awaited. The header
// follows only after STATUS_OK, because check_status() throws on anything else.
Session::Wire Session::start_transfer(const char* cmd, std::uint8_t command,
                                      const std::string& name) {
    begin(cmd, name);
    Wire wire{*this};
    wire.send(command);
    for (const std::uint8_t b : name_field(name)) wire.send(b);
    waiting_for_ = "the status byte of " + cmd_label_;
    check_status(wire.receive());
    send_header();
    if (opt_.stop_after == 0) stop(0);
    return wire;
}

// In a batch wall_s is taken while the completion byte is still queued, so the time to write it is
// not included.
TransferReport Session::finish_transfer() {
    send(opt_.completion);
    if (!opt_.batch) flush();  // in a batch it goes with the next command's bytes
    cur_.wall_s = seconds_since(started_);
    return cur_;
}

TransferReport Session::get_image(const std::string& name, Image& image) {
    // Sized up front because sectors are stored at their image offsets, which need not rise with
    // k.
    image.assign(IMAGE_BYTES, 0);
    Wire wire = start_transfer("get", CMD_GET_IMAGE, name);

    for (int k = 0; k < STREAM_SECTORS; ++k) {
        std::uint8_t* sector = image.data() + stream_place(k).image_offset();
        waiting_for_ = where(k) + " of " + cmd_label_;
        const auto bad_crc = [&](std::uint16_t expected, std::uint16_t got) {
            ++cur_.refusals;
            char buf[96];
            std::snprintf(buf, sizeof buf, ": bad CRC, expected 0x%04X, got 0x%04X, sent NAK\n",
                          expected, got);
            msg_ << cmd_label_ << ": " << where(k) << buf;
        };
        // The first call takes a good copy but answers NAK; the ordinary call below then takes the
        // repeat into the same place. The refusal is counted here because bad_crc reports only
        // real CRC errors.
        if (opt_.nak == k) {
            RefusingWire refusing{wire};
            receive_sector(refusing, crc_, sector, bad_crc);
            ++cur_.refusals;
            msg_ << cmd_label_ << ": " << where(k) << ": refused a good copy as asked\n";
        }
        receive_sector(wire, crc_, sector, bad_crc);
        // stop_after counts sectors while k starts at 0, so a value of 3 stops once k = 2 is done.
        if (opt_.stop_after == k + 1) stop(k + 1);
    }
    return finish_transfer();
}

TransferReport Session::put_image(const std::string& name, const Image& image) {
    Wire wire = start_transfer("put", CMD_PUT_IMAGE, name);

    for (int k = 0; k < STREAM_SECTORS; ++k) {
        const std::uint8_t* sector = image.data() + stream_place(k).image_offset();
        waiting_for_ = "the reply to " + where(k) + " of " + cmd_label_;
        const auto refused = [&](std::uint8_t reply) {
            ++cur_.refusals;
            msg_ << cmd_label_ << ": " << where(k) << " refused (" << hex(reply)
                 << "), sending it again\n";
        };
        if (opt_.corrupt_crc == k) {
            SpoilingWire spoiling{wire};
            // Stays true only if the server never refused the sector, which means it acknowledged
            // the spoiled copy. That is a violation, even though the transfer could have gone on.
            bool first = true;
            send_sector(spoiling, crc_, sector, [&](std::uint8_t reply) {
                refused(reply);
                first = false;
            });
            if (first) {
                throw violation(cmd_label_ + ": " + where(k) +
                                " went with a wrong CRC and was acknowledged");
            }
        } else {
            send_sector(wire, crc_, sector, refused);
        }
        if (opt_.stop_after == k + 1) stop(k + 1);
    }
    return finish_transfer();
}

// The local file is opened only after the whole image has arrived, so a failed or stopped transfer
// leaves an existing file untouched.
void Session::get(const std::string& name, const std::string& local) {
    Image image;
    const TransferReport r = get_image(name, image);
    write_image_file(local, image);
    report("get", name, r, IMAGE_BYTES);
}

void Session::put(const std::string& local, const std::string& name) {
    // Read and checked for size before anything is sent, so an unusable file fails without
    // starting a transfer.
    const Image image = read_image_file(local);
    const TransferReport r = put_image(name, image);
    report("put", name, r, IMAGE_BYTES);
}

void Session::send_raw(const Bytes& bytes) {
    begin("raw", "");
    for (const std::uint8_t b : bytes) send(b);
    flush();
    msg_ << "raw: sent " << bytes.size() << " bytes\n";
}

// Reads line_ directly and so does not flush. run() has already done that, because sends_at_once()
// is false for this kind of command.
void Session::expect_silence(long ms) {
    begin("expect-silence", std::to_string(ms));
    const auto start = Clock::now();
    if (const auto r = line_.read(start + std::chrono::milliseconds(ms))) {
        const auto after =
            std::chrono::duration_cast<std::chrono::milliseconds>(r->at - start).count();
        throw violation("expect-silence " + std::to_string(ms) + ": the server sent " +
                        hex(r->byte) + " after " + std::to_string(after) + " ms");
    }
    msg_ << "expect-silence " << ms << ": quiet\n";
}

namespace {

// The kinds that send bytes of their own soon after starting. Before the others, such as Sleep or
// Key, a held completion byte would leave the server waiting, so run() flushes it.
bool sends_at_once(Command::Kind kind) {
    return kind == Command::Kind::Dir || kind == Command::Kind::Get || kind == Command::Kind::Put ||
           kind == Command::Kind::Raw;
}

}  // namespace

// Stops at the first ClientError and returns its status, with one exception: after an EXIT_STOPPED
// the remaining commands still run, and the stop reaches the exit status only if it came from the
// last command.
int Session::run(const std::vector<Command>& commands) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        try {
            const bool after_transfer = i > 0 && (commands[i - 1].kind == Command::Kind::Get ||
                                                  commands[i - 1].kind == Command::Kind::Put);
            if (after_transfer && opt_.user_pause_ms > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(opt_.user_pause_ms));
            }
            switch (c.kind) {
                case Command::Kind::Dir:
                    dir(true);
                    break;
                case Command::Kind::Listing:
                    dir(false);
                    break;
                case Command::Kind::Get:
                    get(c.first, c.second);
                    break;
                case Command::Kind::Put:
                    put(c.first, c.second);
                    break;
                case Command::Kind::Raw:
                    send_raw(c.bytes);
                    break;
                case Command::Kind::Sleep:
                    std::this_thread::sleep_for(std::chrono::milliseconds(c.ms));
                    msg_ << "sleep " << c.ms << " ms\n";
                    break;
                case Command::Kind::Key:
                    if (!type_keys_) throw usage_error("key: no server terminal to type into");
                    type_keys_(c.bytes);
                    msg_ << "key: typed " << c.bytes.size() << " bytes\n";
                    break;
                case Command::Kind::ExpectSilence:
                    expect_silence(c.ms);
                    break;
                case Command::Kind::Drawn:
                    if (!wait_drawn_) throw usage_error("drawn: no server terminal to watch");
                    if (!wait_drawn_(c.first, deadline())) {
                        throw timeout_error("the server to show \"" + c.first + "\"");
                    }
                    msg_ << "drawn: \"" << c.first << "\"\n";
                    break;
            }
            // A batch sends the next command in the same write as the completion byte.
            const bool joins_next =
                opt_.batch && i + 1 < commands.size() && sends_at_once(commands[i + 1].kind);
            // Inside the try, so that a timeout while writing is reported like any other failure
            // of this command.
            if (!joins_next) flush();
        } catch (const ClientError& e) {
            msg_ << "a2client: " << e.what() << '\n';
            if (e.status() == EXIT_STOPPED && i + 1 < commands.size()) continue;
            if (i + 1 < commands.size()) {
                // If the second of five commands fails, i is 1 and 5 - 1 - 1 = 3 are skipped.
                msg_ << "a2client: skipped the " << commands.size() - i - 1
                     << " remaining commands\n";
            }
            msg_.flush();
            return e.status();
        }
        msg_.flush();
    }
    return EXIT_OK;
}

Image read_image_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw usage_error("cannot read " + path + ": " + std::strerror(errno));
    // The extra parentheses keep this from being parsed as a function declaration. The whole file
    // is read, so the size check below also catches empty and overlong files.
    Image image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw usage_error("cannot read " + path);
    if (image.size() != IMAGE_BYTES) {
        throw usage_error(path + " is " + std::to_string(image.size()) +
                          " bytes, not a disk image of " + std::to_string(IMAGE_BYTES));
    }
    return image;
}

void write_image_file(const std::string& path, const Image& image) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    // Closed before the check because buffered data may fail only when it is written out. A failed
    // open also leaves the stream in error, so the one test covers opening, writing and closing.
    out.close();
    if (!out) throw usage_error("cannot write " + path + ": " + std::strerror(errno));
}

}  // namespace a2client
