// Disk image containers: a file on the PC turned into the 35 x 16 sectors the wire
// carries (always DOS logical order), and the sectors received turned into a file.
//
// The name's extension, case-blind, picks the container: .po ProDOS order, .2mg/.2img a
// 64-byte header before DOS-order, ProDOS-order or nibble data, .nib 35 raw tracks of
// 6,656 nibbles, .woz bit streams (WOZ 1 and 2 read, WOZ 2 written); .dsk, .do and any
// other name the plain DOS-order image. A .dsk is probed: one that proves to hold
// ProDOS order is read in that order (Source::reordered says so).
//
// Nothing here holds a whole file: the editions pass small read and write callbacks
// that reach the file at an offset, and a track's buffer (or a part's, 7 tracks).
// Nibble tracks are decoded from the file in small chunks straight into it. Written to build into
// SBL.COM too: freestanding, no exceptions, no heap, a few hundred bytes of stack at most.
//
// A send opens its Source before it answers the Apple II: open_source decides the whole
// file readable (every sector of a .nib or .woz decoded once) or gives a Refusal that
// says what and where. A put reserves the container's full size before it answers, so
// an abandoned put leaves a file every reader of the container opens.
#pragma once

#include <cstddef>
#include <cstdint>

namespace containers {

enum class Kind : std::uint8_t { dos_order, dsk, prodos_order, two_img, nib, woz };

// The container a name asks for, by its extension (case-blind).
Kind kind_of(const char* name);

// The file, reached by offset. read gives the bytes read (fewer at the end) or -1;
// write is true only when every byte was written.
struct FileIo {
    void* context;
    long (*read)(void* context, long offset, std::uint8_t* bytes, std::size_t length);
    bool (*write)(void* context, long offset, const std::uint8_t* bytes, std::size_t length);
    long length;  // the file's length when opened
};

enum class Problem : std::uint8_t {
    none,
    size,             // not the size of a 140K disk in this container
    header,           // a .2mg or .woz header or chunk that is not as it must be
    crc,              // a .woz whose CRC32 does not match its contents
    not_525,          // a .woz of a 3.5" disk
    forty_tracks,     // a .woz that holds tracks beyond the 35 sent
    missing_track,    // a .woz without that track
    thirteen_sector,  // a track in the 13-sector format
    sector,           // a sector not found whole with good checksums
    unreadable,       // the file could not be read
    unsupported,      // a container this build leaves out
};

struct Refusal {
    Problem problem = Problem::none;
    int track = -1;
    int sector = -1;
    bool ok() const { return problem == Problem::none; }
};

// The refusal of `subject` (the console says "File X", the dialog "X") as the editions
// show it: "ERROR: File X is not a 140K disk image." or "ERROR: File X, track $11:
// sector $0A can't be read." Cut to size, always terminated.
void refusal_text(const Refusal& refusal, const char* subject, char* text, std::size_t size);

enum class Layout : std::uint8_t { dos_sectors, prodos_sectors, nibbles, woz1, woz2 };

struct Source {
    FileIo io{};
    Layout layout = Layout::dos_sectors;
    long data = 0;           // the first track's sectors or nibbles; a .woz's TMAP
    long tracks = 0;         // a .woz's TRKS data
    bool reordered = false;  // a .dsk that proved to hold ProDOS order
};

// Opens the file as the container `kind`: its size and header checked, a .dsk probed,
// a .nib or .woz decoded whole through `track` (4,096 bytes, left zeroed). On a refusal
// the source must not be sent.
Refusal open_source(Source& source, Kind kind, const FileIo& io, std::uint8_t* track);

// Track t (0..34), or the 7 tracks of part p, in DOS order. False when the file no
// longer reads as it did: then what could not be read is zeros, never stale bytes.
bool read_track(const Source& source, int t, std::uint8_t* track);
bool read_part(const Source& source, int p, std::uint8_t* part);

struct Sink {
    FileIo io{};
    Kind kind = Kind::dos_order;
    Layout layout = Layout::dos_sectors;
    bool two_img_prodos = false;  // a .2mg put found a ProDOS volume: format 1
    std::uint8_t volume = 254;    // the DOS volume number, once the VTOC has arrived
    bool volume_known = false;
};

// The container's full size on disk, blank: zero sectors, formatted tracks, a valid
// header. `zeros` is a track (4,096 bytes) of zeros. False when a write failed.
bool reserve(Sink& sink, Kind kind, const FileIo& io, const std::uint8_t* zeros);

// Stores received track t, tracks in order from 0 (DOS order; may be reordered in
// place); end_part after each part's tracks keeps a .woz's CRC32 true, so a put
// abandoned between parts leaves a file its readers take. write_part does both for a
// part. False when a write failed.
bool write_track(Sink& sink, int t, std::uint8_t* track);
bool end_part(Sink& sink);
bool write_part(Sink& sink, int p, std::uint8_t* part);

// Probes: a DOS 3.3 VTOC in `sector` (track $11 sector 0; its volume into *volume),
// and a ProDOS volume directory key block in `first_half` (block 2's first 256 bytes).
bool dos_vtoc(const std::uint8_t* sector, std::uint8_t* volume);
bool prodos_directory(const std::uint8_t* first_half);

// DOS logical sector held by slot s of a ProDOS-order track, and back (its own inverse).
constexpr int prodos_slot(int s) {
    return s == 0 || s == 15 ? s : 15 - s;
}

}  // namespace containers
