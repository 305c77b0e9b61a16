// One client session: the commands of a run, spoken over a Line in order.
//
// Fault options are global: each applies to every transfer of the run. Sector numbers
// (--nak, --corrupt-crc, --stop-after) count in stream order, 0 to 559.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "protocol/crc.h"
#include "protocol/protocol.h"
#include "tools/a2client/line.h"

namespace a2client {

using Bytes = std::vector<std::uint8_t>;
using Image = std::vector<std::uint8_t>;  // protocol::IMAGE_BYTES long

struct SessionOptions {
    long timeout_ms = 30000;  // every single wait; 0: for ever
    long line_bps = 115200;   // for bound_s in --stats
    bool stats = false;

    std::optional<int> corrupt_crc;  // put: that sector's first CRC goes out wrong
    std::optional<int> nak;          // get: that sector's first good copy is refused
    std::optional<int> stop_after;   // fall silent once this many sectors are done
    long hold_ms = 2000;             // ... for this long
    Bytes header_noise;              // sent before the header ACK
    std::uint8_t completion = 0x00;
    std::uint8_t pause_reply = 0x20;
    // After a get or put, the pause before the next command, as a user would take.
    long user_pause_ms = 0;
    // The next command goes in the same write as a transfer's completion byte, as from
    // a batch client that goes straight on.
    bool batch = false;

    bool name_high_bit = false;
    std::uint8_t name_terminator = 0x00;
    bool name_no_terminator = false;

    std::ostream* dir_raw = nullptr;  // every listing byte received, in order
};

struct Command {
    enum class Kind { Dir, Listing, Get, Put, Raw, Sleep, Key, ExpectSilence, Drawn };
    Kind kind;
    std::string first;   // get: NAME, put: LOCAL; drawn: TEXT
    std::string second;  // get: LOCAL, put: NAME
    Bytes bytes;         // raw, key
    long ms = 0;         // sleep, expect-silence
};

// What one command moved, for the result line and --stats.
struct TransferReport {
    double wall_s = 0;
    std::uint64_t wire_bytes = 0;  // both directions
    int refusals = 0;              // get: NAKs sent; put: replies other than ACK
    int bad_header = 0;            // header-noise bytes sent
    int pauses = 0;                // listings
};

// Draws a listing as the Apple II's 40-column screen shows it: text wraps at column 40
// and a carriage return starts a new line (an empty one right after a wrap).
class ListingScreen {
  public:
    explicit ListingScreen(std::ostream& out) : out_(out) {}
    void put(std::uint8_t byte);
    void pause();   // a "-- pause --" line of its own
    void finish();  // ends a partial last line

  private:
    void end_line();
    std::ostream& out_;
    std::string line_;
};

class Session {
  public:
    using KeyTyper = std::function<void(const Bytes&)>;
    // Waits until the server's terminal has shown the text, at most until the deadline;
    // false then.
    using ScreenWaiter = std::function<bool(const std::string&, Deadline)>;

    // listing: where dir draws the screen; messages: result and error lines.
    // type_keys: types into the server's terminal; empty when there is none.
    Session(Line& line, const SessionOptions& options, std::ostream& listing,
            std::ostream& messages, KeyTyper type_keys = {}, ScreenWaiter wait_drawn = {});

    // Runs the commands in order; an error skips the rest. Returns the exit status.
    int run(const std::vector<Command>& commands);

    // The commands themselves; failures throw ClientError.
    TransferReport dir(bool send_command = true);
    TransferReport get_image(const std::string& name, Image& image);
    TransferReport put_image(const std::string& name, const Image& image);
    void get(const std::string& name, const std::string& local);
    void put(const std::string& local, const std::string& name);
    void send_raw(const Bytes& bytes);
    void expect_silence(long ms);

    // The file-name field as the options shape it.
    Bytes name_field(const std::string& name) const;

    // The protocol core's byte link: counts wire bytes and applies the time-out.
    struct Wire {
        Session& s;
        void send(std::uint8_t b) { s.send(b); }
        std::uint8_t receive() { return s.receive(); }
    };

  private:
    friend struct Wire;
    // Sent bytes gather until the session next waits for a reply (or a command ends),
    // then go in one write: the far end sees a sector at once, as from a real line.
    void send(std::uint8_t byte);
    void flush();
    std::uint8_t receive();
    Deadline deadline() const;
    void begin(const char* cmd, const std::string& name);
    void check_status(std::uint8_t status);
    // A get or put up to its sector stream: command byte, name, status, header ACK.
    Wire start_transfer(const char* cmd, std::uint8_t command, const std::string& name);
    // The completion byte and the transfer's report.
    TransferReport finish_transfer();
    void send_header();
    [[noreturn]] void stop(int done);
    void report(const char* cmd, const std::string& name, const TransferReport& r,
                std::uint64_t payload);

    Line& line_;
    std::vector<std::uint8_t> pending_;
    const SessionOptions& opt_;
    std::ostream& listing_;
    std::ostream& msg_;
    KeyTyper type_keys_;
    ScreenWaiter wait_drawn_;
    const protocol::CrcTable& crc_;

    TransferReport cur_;
    std::string cmd_label_;  // "get X.DSK", for messages
    std::string waiting_for_;
    Clock::time_point started_{};
};

// Reads a local image; anything but 143,360 bytes is refused (EXIT_USAGE).
Image read_image_file(const std::string& path);
void write_image_file(const std::string& path, const Image& image);

// "STATUS_CANT_OPEN" and so on; empty for a byte that is no status.
std::string status_name(std::uint8_t status);

}  // namespace a2client
