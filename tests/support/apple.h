// The Apple II's side of each command, played by a test over a pty master.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "protocol/crc.h"
#include "protocol/listing.h"
#include "protocol/sector_codec.h"
#include "tests/support/fixtures.h"
#include "tests/support/pty.h"

namespace test {
namespace apple {

// A sector as it goes on the wire: its coded bytes and CRC.
inline Bytes coded(const std::uint8_t* sector) {
    struct Capture {
        Bytes out;
        void send(std::uint8_t b) { out.push_back(b); }
        std::uint8_t receive() { return protocol::ACK; }
    } capture;
    protocol::send_coded_sector(capture, protocol::crc_table(), sector);
    return capture.out;
}

inline void send_name(Pty& pty, const std::string& name, std::uint8_t terminator = 0x00) {
    for (char c : name) pty.write_byte(static_cast<std::uint8_t>(c));
    pty.write_byte(terminator);
}

struct GetResult {
    std::uint8_t status;
    Bytes image;
    int bad_crcs = 0;  // attempts the Apple II refused (the program's resyncs among them)
};

// "R", the name, then the whole stream if the status is OK. nak_sector refuses that
// stream sector once even though it arrived well; at_sector(k) runs before sector k
// is taken, once sector k - 1 has been answered. after goes in the same write as the
// completion byte.
inline GetResult get(Pty& pty, const std::string& name, std::uint8_t completion = 0x00,
                     int nak_sector = -1, int nak_times = 1,
                     const std::function<void(int)>& at_sector = nullptr, const Bytes& after = {}) {
    pty.write_byte(protocol::CMD_GET_IMAGE);
    send_name(pty, name);
    GetResult result{pty.read_byte(), {}};
    if (result.status != protocol::STATUS_OK) return result;
    pty.write_byte(protocol::ACK);
    result.image.assign(protocol::IMAGE_BYTES, 0);
    PtyLink link{pty};
    for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
        const auto place = protocol::stream_place(k);
        std::uint8_t* sector = result.image.data() + place.image_offset();
        if (at_sector) at_sector(k);
        // The refusals: receive the sector, answer NAK instead of ACK, take it again.
        for (int n = 0; k == nak_sector && n < nak_times; ++n) {
            struct Refuser {
                Pty& pty;
                void send(std::uint8_t b) {
                    pty.write_byte(b == protocol::ACK ? protocol::NAK : b);
                }
                std::uint8_t receive() { return pty.read_byte(); }
            } refuser{pty};
            protocol::receive_sector(refuser, protocol::crc_table(), sector,
                                     [&](auto, auto) { ++result.bad_crcs; });
        }
        if (!protocol::receive_sector(link, protocol::crc_table(), sector,
                                      [&](auto, auto) { ++result.bad_crcs; })) {
            throw std::runtime_error("stopped");
        }
    }
    Bytes last{completion};
    last.insert(last.end(), after.begin(), after.end());
    pty.write(last);
    return result;
}

// "S", the name, then the image if the status is OK. bad_crc_sector goes once with a
// wrong CRC; stop_after ends the stream early (the Apple II falls silent); at_sector(k)
// runs before sector k is sent.
struct PutOptions {
    std::uint8_t completion = 0x00;
    int bad_crc_sector = -1;
    int stop_after = -1;
    std::vector<std::uint8_t> header_noise;
    std::function<void(int)> at_sector;
};

inline std::uint8_t put(Pty& pty, const std::string& name, const Bytes& image,
                        const PutOptions& options = {}) {
    pty.write_byte(protocol::CMD_PUT_IMAGE);
    send_name(pty, name);
    const std::uint8_t status = pty.read_byte(30000);  // the reservation may take a moment
    if (status != protocol::STATUS_OK) return status;
    for (std::uint8_t b : options.header_noise) pty.write_byte(b);
    pty.write_byte(protocol::ACK);
    PtyLink link{pty};
    for (int k = 0; k < protocol::STREAM_SECTORS; ++k) {
        if (k == options.stop_after) return status;
        if (options.at_sector) options.at_sector(k);
        const std::uint8_t* sector = image.data() + protocol::stream_place(k).image_offset();
        if (k == options.bad_crc_sector) {
            // Code the sector, then a CRC that cannot match.
            Bytes copy = coded(sector);
            copy.back() ^= 0x5A;
            pty.write(copy);
            if (pty.read_byte() != protocol::NAK) throw std::runtime_error("bad CRC not refused");
            // A sector that failed once is taken when a second good copy agrees.
            protocol::send_sector(link, protocol::crc_table(), sector, [](auto) {});
            continue;
        }
        protocol::send_sector(link, protocol::crc_table(), sector,
                              [](auto) { throw std::runtime_error("sector refused"); });
    }
    pty.write_byte(options.completion);
    return status;
}

// "D", answering each pause with pause_reply; returns the raw stream up to and
// including DIR_END.
inline Bytes list(Pty& pty, std::uint8_t pause_reply = 0x20) {
    pty.write_byte(protocol::CMD_DIR);
    Bytes stream;
    for (;;) {
        const std::uint8_t b = pty.read_byte();
        stream.push_back(b);
        if (b != 0x00) continue;
        const std::uint8_t code = pty.read_byte();
        stream.push_back(code);
        if (code == protocol::DIR_END_CODE) return stream;
        pty.write_byte(pause_reply);
    }
}

// True when nothing came unasked: a byte the server sent by itself would lead the
// first of two listings asked now.
inline bool nothing_came_unasked(Pty& pty) {
    const Bytes first = list(pty);
    return first == list(pty);
}

}  // namespace apple
}  // namespace test
