// Wire bytes and disk-image geometry shared by both servers and the client.
//
// An image is 35 tracks x 16 sectors x 256 bytes, track after track, sector 0 first.
// It travels in 5 parts of 7 tracks; within a track the sectors go from 15 down to 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace protocol {

// Command bytes, compared after masking with COMMAND_MASK.
inline constexpr std::uint8_t CMD_DIR = 0x44;        // "D"
inline constexpr std::uint8_t CMD_GET_IMAGE = 0x52;  // "R": PC sends an image
inline constexpr std::uint8_t CMD_PUT_IMAGE = 0x53;  // "S": PC receives a disk
inline constexpr std::uint8_t COMMAND_MASK = 0x7F;

inline constexpr std::uint8_t STATUS_OK = 0x00;
inline constexpr std::uint8_t STATUS_CANT_OPEN = 0x1A;
inline constexpr std::uint8_t STATUS_EXISTS = 0x1C;
inline constexpr std::uint8_t STATUS_SIZE = 0x1E;

inline constexpr std::uint8_t ACK = 0x06;  // header byte; sector received well
inline constexpr std::uint8_t NAK = 0x15;  // sector CRC mismatch

// Listing control: 0x00 then one of these. No listing text byte is 0x00.
inline constexpr std::uint8_t DIR_ESCAPE = 0x00;
inline constexpr std::uint8_t DIR_PAUSE_CODE = 0x01;
inline constexpr std::uint8_t DIR_END_CODE = 0x00;
inline constexpr std::uint8_t CARRIAGE_RETURN = 0x0D;
inline constexpr std::uint8_t DASH = 0x2D;

inline constexpr std::size_t SECTOR_BYTES = 256;
inline constexpr int SECTORS_PER_TRACK = 16;
inline constexpr std::size_t TRACK_BYTES = SECTOR_BYTES * SECTORS_PER_TRACK;  // 4,096
inline constexpr int TRACKS = 35;
inline constexpr int TRACKS_PER_PART = 7;
inline constexpr int PARTS = TRACKS / TRACKS_PER_PART;                        // 5
inline constexpr std::size_t PART_BYTES = TRACK_BYTES * TRACKS_PER_PART;      // 28,672
inline constexpr std::size_t IMAGE_BYTES = PART_BYTES * PARTS;                // 143,360
inline constexpr int SECTORS_PER_PART = SECTORS_PER_TRACK * TRACKS_PER_PART;  // 112
inline constexpr int STREAM_SECTORS = SECTORS_PER_PART * PARTS;               // 560

// Name-field limits (terminator included): the console server reads at most 14
// bytes, the dialog server 256.
inline constexpr std::size_t DOS_NAME_LIMIT = 14;
inline constexpr std::size_t WINDOWS_NAME_LIMIT = 256;

// Offset of (track within part, sector) inside a part buffer.
constexpr std::size_t sector_offset(int track, int sector) {
    return static_cast<std::size_t>(track) * TRACK_BYTES +
           static_cast<std::size_t>(sector) * SECTOR_BYTES;
}

// Where the k-th sector of the stream (0..559) lives. The one statement of the stream's
// order: a server walks the stream by k, and a part's sectors are k = part * 112 on.
struct StreamPlace {
    int part;            // 0..4
    int track;           // within the part, 0..6
    int sector;          // 15 down to 0
    int absolute_track;  // part * 7 + track, 0..34

    constexpr std::size_t part_offset() const { return sector_offset(track, sector); }
    constexpr std::size_t image_offset() const {
        return static_cast<std::size_t>(part) * PART_BYTES + part_offset();
    }
};

constexpr StreamPlace stream_place(int k) {
    const int part = k / SECTORS_PER_PART;
    const int track = (k % SECTORS_PER_PART) / SECTORS_PER_TRACK;
    return {part, track, SECTORS_PER_TRACK - 1 - k % SECTORS_PER_TRACK,
            part * TRACKS_PER_PART + track};
}

}  // namespace protocol
