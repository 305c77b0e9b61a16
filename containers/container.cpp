/*
 * Reads and writes 140K 5.25" disk images in several containers, giving callers 4,096-byte tracks
 * in DOS sector order whatever order or encoding the file uses. For reading, open_source settles
 * layout and offsets in a Source, decoding nibble images once through, before read_track or
 * read_part fetch from it. For writing, reserve lays out a full-size file, and write_track then
 * fills it with tracks in ascending order, because the contents of tracks 0 and 17 decide the
 * sector order, header and volume number kept in the Sink. File access goes through the FileIo
 * callbacks.
 */
#include "containers/container.h"

#include <cstdio>

#include "protocol/protocol.h"

// A build may leave out the nibble containers' reader or writer (SBL.COM's segment);
// then they are refused as unsupported, never taken for another container.
#ifndef SBL_NIBBLE_READ
#define SBL_NIBBLE_READ 1
#endif
#ifndef SBL_NIBBLE_WRITE
#define SBL_NIBBLE_WRITE 1
#endif

namespace containers {

namespace {

constexpr bool NIBBLE_READ = SBL_NIBBLE_READ;
constexpr bool NIBBLE_WRITE = SBL_NIBBLE_WRITE;

using protocol::IMAGE_BYTES;
using protocol::SECTOR_BYTES;
using protocol::SECTORS_PER_TRACK;
using protocol::TRACK_BYTES;
using protocol::TRACKS;
using protocol::TRACKS_PER_PART;

constexpr long SECTOR_DATA = static_cast<long>(IMAGE_BYTES);
constexpr long NIB_TRACK = 6656;
constexpr long NIB_DATA = NIB_TRACK * TRACKS;  // 232,960
constexpr long TWO_IMG_HEADER = 64;
constexpr int VTOC_TRACK = 0x11;
// In ProDOS order block 2 starts at byte 1,024, which is slot 4 of track 0. swap_order trades slot
// 4 with 15 - 4 = 11, so in DOS order the same bytes start at 11 * 256 = 2,816.
constexpr int BLOCK_2_DOS_SECTOR = 11;  // block 2's first half, on track 0
constexpr std::uint8_t DEFAULT_VOLUME = 254;

// WOZ 2 as written: header, INFO, TMAP and TRKS's entries in the first three 512-byte
// blocks, then 13 blocks a track.
constexpr long WOZ_BLOCK = 512;
constexpr long WOZ_FIRST_BLOCK = 3;
constexpr long WOZ_TRACK_BLOCKS = 13;
constexpr long WOZ_TRACK = WOZ_BLOCK * WOZ_TRACK_BLOCKS;  // 6,656, as a WOZ 1 track
constexpr long WOZ_INFO = 12;
constexpr long WOZ_TMAP = 80;
// The map's 160 bytes start at 88, after the TMAP chunk's own header, so TRKS comes at 248. Its
// entries start at 256, and 160 of them at 8 bytes end at 1,536: exactly the three blocks ahead of
// the first track.
constexpr long WOZ_TRKS = 248;
constexpr long WOZ_BYTES = WOZ_FIRST_BLOCK * WOZ_BLOCK + WOZ_TRACK * TRACKS;
constexpr int QUARTER_TRACKS = 160;
constexpr std::uint8_t NO_TRACK = 0xFF;
constexpr long WOZ1_BIT_COUNT = 6648;  // within a WOZ 1 track

constexpr std::uint8_t WOZ_MAGIC_TAIL[4] = {0xFF, 0x0A, 0x0D, 0x0A};

// DOS 3.3 logical sector -> the physical sector its address field names.
constexpr std::uint8_t PHYSICAL[16] = {0, 13, 11, 9, 7, 5, 3, 1, 14, 12, 10, 8, 6, 4, 2, 15};

// The 64 disk bytes of the 6-and-2 code (high bit set, at most one pair of adjacent
// zeros, two adjacent ones below bit 7; D5 and AA kept for the marks) and their values.
struct SixAndTwo {
    std::uint8_t code[64];
    std::uint8_t value[256];  // 0xFF: not a data nibble
};

constexpr SixAndTwo make_six_and_two() {
    SixAndTwo t{};
    for (auto& v : t.value) v = 0xFF;
    int n = 0;
    for (int b = 0x80; b <= 0xFF; ++b) {
        int zero_pairs = 0;
        bool one_pair = false;
        // Looks at the seven neighbouring bit pairs of b. 0x96 is 10010110, with one pair of zeros
        // at bits 6 and 5 and a pair of ones at bits 2 and 1, so it becomes code 0. 0x95,
        // 10010101, has no pair of ones and is dropped.
        for (int i = 0; i < 7; ++i) {
            const bool hi = (b >> (i + 1)) & 1;
            const bool lo = (b >> i) & 1;
            if (!hi && !lo) ++zero_pairs;
            if (hi && lo && i < 6) one_pair = true;
        }
        if (zero_pairs > 1 || !one_pair || b == 0xAA || b == 0xD5) continue;
        t.code[n] = static_cast<std::uint8_t>(b);
        t.value[b] = static_cast<std::uint8_t>(n);
        ++n;
    }
    return t;
}

constexpr SixAndTwo SIX_AND_TWO = make_six_and_two();
// 0xFF is the last candidate tried, so finding it at index 63 proves that exactly 64 bytes passed
// and the table is full.
static_assert(SIX_AND_TWO.code[0] == 0x96 && SIX_AND_TWO.code[63] == 0xFF);

std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(le16(p)) | (static_cast<std::uint32_t>(le16(p + 2)) << 16);
}

void put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

bool same(const std::uint8_t* a, const char* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i] != static_cast<std::uint8_t>(b[i])) return false;
    }
    return true;
}

bool read_at(const FileIo& io, long offset, std::uint8_t* bytes, std::size_t length) {
    return io.read(io.context, offset, bytes, length) == static_cast<long>(length);
}

void zero(std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) bytes[i] = 0;
}

// Swaps slots s and 15 - s of every track: DOS order <-> ProDOS order, in place.
void swap_order(std::uint8_t* tracks, int count) {
    for (int t = 0; t < count; ++t) {
        std::uint8_t* track = tracks + t * TRACK_BYTES;
        // Slots 0 and 15 stay put while 1 to 7 trade places with 14 to 8. A second pass restores
        // the track, so one routine serves both reading and writing.
        for (int s = 1; s < 8; ++s) {
            std::uint8_t* a = track + s * SECTOR_BYTES;
            std::uint8_t* b = track + (15 - s) * SECTOR_BYTES;
            for (std::size_t i = 0; i < SECTOR_BYTES; ++i) {
                const std::uint8_t x = a[i];
                a[i] = b[i];
                b[i] = x;
            }
        }
    }
}

// --- CRC32 (IEEE, reflected), four bits a step: a 64-byte table --------------------

constexpr std::uint32_t CRC_NIBBLE[16] = {
    0x00000000, 0x1DB71064, 0x3B6E20C8, 0x26D930AC, 0x76DC4190, 0x6B6B51F4, 0x4DB26158, 0x5005713C,
    0xEDB88320, 0xF00F9344, 0xD6D6A3E8, 0xCB61B38C, 0x9B64C2B0, 0x86D3D2D4, 0xA00AE278, 0xBDBDF21C};

// Works on the raw register, without the initial FFFFFFFF or the final inversion, so file_crc32
// can carry it from chunk to chunk. The two steps use up the byte's low nibble, then its high one.
std::uint32_t crc32_add(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        crc ^= bytes[i];
        crc = (crc >> 4) ^ CRC_NIBBLE[crc & 15];
        crc = (crc >> 4) ^ CRC_NIBBLE[crc & 15];
    }
    return crc;
}

constexpr std::size_t CHUNK = 128;

// CRC32 of the file from `from` to its end; false when it does not read.
bool file_crc32(const FileIo& io, long from, long end, std::uint32_t* crc) {
    std::uint8_t chunk[CHUNK];
    std::uint32_t c = 0xFFFFFFFF;
    for (long at = from; at < end;) {
        const long n = end - at < static_cast<long>(CHUNK) ? end - at : static_cast<long>(CHUNK);
        if (!read_at(io, at, chunk, static_cast<std::size_t>(n))) return false;
        c = crc32_add(c, chunk, static_cast<std::size_t>(n));
        at += n;
    }
    *crc = ~c;
    return true;
}

// --- reading nibbles ------------------------------------------------------------------

// One track's nibbles, round and round from its start: bytes of a .nib, or a .woz's
// bit stream shifted in until the high bit is set, as the disk controller does. Gives -1
// once two turns and a little are read, or when the file does not read.
struct NibbleStream {
    const FileIo* io;
    long base;
    std::uint32_t turn;  // bytes (nib) or bits (woz) in one turn
    bool bits;
    std::uint32_t pos = 0;
    // Budget in the units of `turn`; it ends the search on a track with nothing to find. The
    // second turn gives another chance to a sector that straddles the start or failed once, and
    // the extra 1,024 bytes or 8,192 bits let a field begun near the end finish.
    std::uint32_t left;
    bool failed = false;
    long chunk_at = -1;
    long chunk_length = 0;
    std::uint8_t chunk[CHUNK];

    NibbleStream(const FileIo& file, long start, std::uint32_t length, bool bit_stream)
        : io(&file),
          base(start),
          turn(length),
          bits(bit_stream),
          left(2 * length + (bit_stream ? 8 * 1024 : 1024)) {}

    // Serves byte i of the track from a small window, reloading from i onward when i falls outside
    // it, as happens when the position wraps to 0. The window stops at the track's last byte, so
    // the next track is not read. `failed` lets decode_track tell a read error from a stream that
    // merely ran out.
    int byte_at(long i) {
        if (i < chunk_at || i >= chunk_at + chunk_length) {
            const long bytes = bits ? static_cast<long>((turn + 7) / 8) : static_cast<long>(turn);
            const long n =
                bytes - i < static_cast<long>(CHUNK) ? bytes - i : static_cast<long>(CHUNK);
            if (!read_at(*io, base + i, chunk, static_cast<std::size_t>(n))) {
                failed = true;
                return -1;
            }
            chunk_at = i;
            chunk_length = n;
        }
        return chunk[i - chunk_at];
    }

    int next() {
        if (!bits) {
            if (left == 0) return -1;
            --left;
            const int b = byte_at(static_cast<long>(pos));
            pos = pos + 1 == turn ? 0 : pos + 1;
            return b;
        }
        // The register starts empty for each nibble, so zero bits ahead of the first one bit
        // vanish. That passes over the two zero bits after a sync FF, and lets a reader that
        // started in mid-byte slip into step along a run of syncs.
        unsigned reg = 0;
        while (left > 0) {
            --left;
            const int b = byte_at(static_cast<long>(pos / 8));
            if (b < 0) return -1;
            reg = (reg << 1) | ((b >> (7 - pos % 8)) & 1);
            pos = pos + 1 == turn ? 0 : pos + 1;
            if (reg & 0x80) return static_cast<int>(reg);
        }
        return -1;
    }
};

// The first nibble carries the byte's odd bits, the second its even ones, with ones in the other
// places. Track 17 ($11) is AA BB on the disk, and ((AA << 1) | 1) & BB gives $11 back. -1 means
// the stream gave out.
int four_and_four(NibbleStream& in) {
    const int a = in.next();
    const int b = in.next();
    if (a < 0 || b < 0) return -1;
    return ((a << 1) | 1) & b;
}

// Waits for the mark `third` after D5 AA, within `within` nibbles (0: no bound).
bool find_mark(NibbleStream& in, int third, int within, bool* thirteen = nullptr) {
    // a and b hold the two nibbles before c, so the search slides one nibble at a time and can
    // start anywhere. Without a bound it still ends, because the stream's budget runs out.
    int a = 0;
    int b = 0;
    for (int seen = 0; within == 0 || seen < within; ++seen) {
        const int c = in.next();
        if (c < 0) return false;
        if (a == 0xD5 && b == 0xAA) {
            if (c == third) return true;
            if (thirteen != nullptr && c == 0xB5) *thirteen = true;
        }
        a = b;
        b = c;
    }
    return false;
}

// A data field's 342 nibbles and checksum into `sector`; false on a bad nibble or sum.
bool decode_data(NibbleStream& in, std::uint8_t* sector) {
    std::uint8_t low[86];
    std::uint8_t sum = 0;
    for (int i = 0; i < 342 + 1; ++i) {
        const int c = in.next();
        if (c < 0) return false;
        const std::uint8_t v = SIX_AND_TWO.value[c];
        if (v == 0xFF) return false;
        // Each nibble holds the XOR of a value with the one before it, so the running XOR is the
        // value itself. Values 5 and 3 are stored as 5, 6, 3: the sum goes 5, 3, 0, and the
        // closing zero is the checksum test.
        sum ^= v;
        if (i < 86) {
            low[i] = sum;
        } else if (i < 342) {
            sector[i - 86] = static_cast<std::uint8_t>(sum << 2);
        }
    }
    // `sector` already holds the upper six bits, so a refused field leaves the buffer changed.
    // decode_track then keeps the `found` bit clear, and a later good copy overwrites it.
    if (sum != 0) return false;
    for (int i = 0; i < 256; ++i) {
        // Each entry of `low` serves three bytes: byte 200 = 2 * 86 + 28 takes its pair from
        // low[28], shifted by 4. The pair is stored with its bits reversed, so they are exchanged
        // on the way in.
        const int bits = (low[i % 86] >> (2 * (i / 86))) & 3;
        sector[i] = static_cast<std::uint8_t>(sector[i] | ((bits & 1) << 1) | (bits >> 1));
    }
    return true;
}

// Track `track` of 16 sectors into `out` (4,096 bytes, DOS order). Refusal names the
// first sector missing.
Refusal decode_track(NibbleStream& in, int track, std::uint8_t* out) {
    // One bit per logical sector, so 0xFFFF means all sixteen are in `out`. Sectors may arrive in
    // whatever order the track has them, and one already decoded is not read again.
    unsigned found = 0;
    bool thirteen = false;
    while (found != 0xFFFF && find_mark(in, 0x96, 0, &thirteen)) {
        const int volume = four_and_four(in);
        const int t = four_and_four(in);
        const int s = four_and_four(in);
        const int sum = four_and_four(in);
        // The four values of an intact address field XOR to zero. The volume number may be
        // anything, but the track must be the one asked for, and s must stay below 16 or the
        // search in PHYSICAL would run past its end.
        if (sum < 0 || (volume ^ t ^ s ^ sum) != 0 || t != track || s > 15) continue;
        int logical = 0;
        while (PHYSICAL[logical] != s) ++logical;
        if (found & (1u << logical)) continue;
        // On tracks from encode_track the data mark is complete after 3 + 8 + 3 = 14 nibbles. The
        // bound stops the search well short of the next sector's data, 391 nibbles further on,
        // which would otherwise be stored under this sector's number.
        if (!find_mark(in, 0xAD, 48)) continue;
        if (decode_data(in, out + logical * SECTOR_BYTES)) found |= 1u << logical;
    }
    // A read error is reported first, as it would otherwise pass for missing sectors. The
    // 13-sector verdict needs `found` to be empty, and the sector named at the end is the lowest
    // logical one not decoded.
    if (in.failed) return {Problem::unreadable, track, -1};
    if (found == 0xFFFF) return {};
    if (found == 0 && thirteen) return {Problem::thirteen_sector, track, -1};
    int missing = 0;
    while (found & (1u << missing)) ++missing;
    return {Problem::sector, track, missing};
}

// Where a .woz keeps whole track t: its bits' offset and count.
Refusal woz_track(const Source& s, int t, long* at, std::uint32_t* bits) {
    // For a .woz, s.data is where the track map starts and s.tracks where the contents of TRKS
    // start. The map has four entries per whole track, so track 17 is looked up at byte 68.
    std::uint8_t index = NO_TRACK;
    if (!read_at(s.io, s.data + 4 * t, &index, 1)) return {Problem::unreadable, t, -1};
    if (index == NO_TRACK) return {Problem::missing_track, t, -1};
    std::uint8_t entry[8];
    if (s.layout == Layout::woz1) {
        *at = s.tracks + static_cast<long>(index) * WOZ_TRACK;
        if (!read_at(s.io, *at + WOZ1_BIT_COUNT, entry, 2)) return {Problem::header, t, -1};
        *bits = le16(entry);
    } else {
        if (!read_at(s.io, s.tracks + 8L * index, entry, 8)) return {Problem::header, t, -1};
        *at = static_cast<long>(le16(entry)) * WOZ_BLOCK;
        *bits = le32(entry + 4);
        if (static_cast<long>(le16(entry + 2)) * WOZ_BLOCK < static_cast<long>((*bits + 7) / 8))
            return {Problem::header, t, -1};
    }
    // A bit count of zero would give NibbleStream no turn to go round, and the track's bytes,
    // rounded up, must end within the file.
    if (*bits == 0 || *at < 0 || *at + static_cast<long>((*bits + 7) / 8) > s.io.length)
        return {Problem::header, t, -1};
    return {};
}

Refusal read_nibble_track(const Source& s, int t, std::uint8_t* out) {
    long at = s.data + t * NIB_TRACK;
    std::uint32_t turn = NIB_TRACK;
    if (s.layout != Layout::nibbles) {
        const Refusal where = woz_track(s, t, &at, &turn);
        if (!where.ok()) return where;
    }
    NibbleStream in(s.io, at, turn, s.layout != Layout::nibbles);
    return decode_track(in, t, out);
}

// The chunks of a .woz: INFO says a 5.25" disk, TMAP has tracks 0-34 and no more, TRKS
// follows. Its CRC32 is checked first (0: none given).
Refusal open_woz(Source& s) {
    std::uint8_t head[12];
    if (s.io.length < 12 || !read_at(s.io, 0, head, 12)) return {Problem::size};
    const bool woz1 = same(head, "WOZ1", 4);
    if ((!woz1 && !same(head, "WOZ2", 4)) ||
        !same(head + 4, reinterpret_cast<const char*>(WOZ_MAGIC_TAIL), 4))
        return {Problem::header};
    s.layout = woz1 ? Layout::woz1 : Layout::woz2;
    std::uint32_t crc = 0;
    if (!file_crc32(s.io, 12, s.io.length, &crc)) return {Problem::unreadable};
    if (le32(head + 8) != 0 && le32(head + 8) != crc) return {Problem::crc};
    bool info = false;
    // Zero stands for not seen yet. It can't be a real offset, because the contents of a chunk
    // start at byte 20 at the earliest.
    s.data = 0;
    s.tracks = 0;
    for (long at = 12; at + 8 <= s.io.length;) {
        std::uint8_t chunk[8];
        if (!read_at(s.io, at, chunk, 8)) return {Problem::unreadable};
        // Where long has 32 bits, a size of 2 GB or more turns negative, hence the first test. The
        // second subtracts instead of adding so that it can't overflow, and the loop condition
        // keeps the difference from going below zero.
        const long size = static_cast<long>(le32(chunk + 4));
        if (size < 0 || size > s.io.length - at - 8) return {Problem::header};
        if (same(chunk, "INFO", 4)) {
            std::uint8_t type[2];
            if (size < 2 || !read_at(s.io, at + 8, type, 2)) return {Problem::header};
            if (type[1] != 1) return {Problem::not_525};
            info = true;
        } else if (same(chunk, "TMAP", 4)) {
            if (size < QUARTER_TRACKS) return {Problem::header};
            s.data = at + 8;
        } else if (same(chunk, "TRKS", 4)) {
            s.tracks = at + 8;
        }
        at += 8 + size;
    }
    if (!info || s.data == 0 || s.tracks == 0) return {Problem::header};
    // Map entries 140, 144 and so on to 156 belong to whole tracks 35 to 39. A 35-track image has
    // no place for them, so a disk that uses one is refused.
    for (int t = TRACKS; t < QUARTER_TRACKS / 4; ++t) {
        std::uint8_t index = NO_TRACK;
        if (!read_at(s.io, s.data + 4 * t, &index, 1)) return {Problem::unreadable};
        if (index != NO_TRACK) return {Problem::forty_tracks, t, -1};
    }
    return {};
}

// The 64-byte header of a .2mg: where its data is and in which order.
Refusal open_two_img(Source& s) {
    std::uint8_t h[TWO_IMG_HEADER];
    if (s.io.length < TWO_IMG_HEADER || !read_at(s.io, 0, h, sizeof h)) return {Problem::size};
    const std::uint16_t header = le16(h + 8);
    const std::uint16_t version = le16(h + 10);
    const std::uint32_t format = le32(h + 12);
    const std::uint32_t offset = le32(h + 24);
    std::uint32_t length = le32(h + 28);
    if (!same(h, "2IMG", 4) || (header != 52 && header != 64) || version > 1 || format > 2 ||
        offset < header)
        return {Problem::header};
    // A length of zero is accepted when the block count is 280, since 280 * 512 = 143,360 bytes is
    // the size of the sector data. Nibble data gets no such allowance and fails the size test
    // below.
    if (length == 0 && format != 2 && le32(h + 20) == 280) length = SECTOR_DATA;
    // Tested in two steps because offset + length could wrap round in 32 bits and pass. Once the
    // offset is known to lie in the file, the subtraction can't go below zero.
    if (offset > static_cast<std::uint32_t>(s.io.length) ||
        length > static_cast<std::uint32_t>(s.io.length) - offset)
        return {Problem::header};
    if (length != static_cast<std::uint32_t>(format == 2 ? NIB_DATA : SECTOR_DATA))
        return {Problem::size};
    s.data = static_cast<long>(offset);
    s.layout = format == 0   ? Layout::dos_sectors
               : format == 1 ? Layout::prodos_sectors
                             : Layout::nibbles;
    return {};
}

// A .dsk holds ProDOS order when read so it shows a volume directory at block 2, and
// read as it stands shows neither a VTOC nor that directory.
Refusal probe_dsk(Source& s, std::uint8_t* scratch) {
    std::uint8_t volume = 0;
    // Block 2 of a ProDOS-order file starts at byte 1,024.
    if (!read_at(s.io, 2 * 512, scratch, SECTOR_BYTES)) return {Problem::unreadable};
    if (!prodos_directory(scratch)) return {};
    // The VTOC is in sector 0 of its track, a slot that swap_order leaves alone, so this offset is
    // right for both orders. Finding one settles for DOS order even though a directory was seen.
    if (!read_at(s.io, VTOC_TRACK * TRACK_BYTES, scratch, SECTOR_BYTES))
        return {Problem::unreadable};
    if (dos_vtoc(scratch, &volume)) return {};
    // Read in DOS order, block 2 starts in sector 11 of track 0.
    if (!read_at(s.io, BLOCK_2_DOS_SECTOR * SECTOR_BYTES, scratch, SECTOR_BYTES))
        return {Problem::unreadable};
    if (prodos_directory(scratch)) return {};
    s.layout = Layout::prodos_sectors;
    s.reordered = true;
    return {};
}

// --- writing nibbles ------------------------------------------------------------------

// Standard tracks as written: a gap, then per physical sector its address field, a
// gap, its data field and a gap. On a .woz a sync byte is FF and two zero bits; four of
// them fill five bytes, so every field starts on a byte.
constexpr int GAP2 = 8;
constexpr int GAP3 = 20;
// 3 mark bytes, four values at two nibbles each and 3 closing bytes make 14. The data field
// likewise has 3 mark bytes, 342 values, a checksum and 3 closing bytes, which make 349.
constexpr int ADDRESS_FIELD = 14;
constexpr int DATA_FIELD = 349;

// The arithmetic of a whole track, used by patch_volume to find again the bytes that encode_track
// wrote. A change to the fields or gaps there must be matched here. Bytes outside the gaps take 8
// bits in both shapes.
struct TrackShape {
    int gap1;
    int sync_bits;
    constexpr long sector_bits() const {
        return 8L * (ADDRESS_FIELD + DATA_FIELD) + static_cast<long>(GAP2 + GAP3) * sync_bits;
    }
    constexpr long bits() const { return static_cast<long>(gap1) * sync_bits + 16 * sector_bits(); }
    // The address field's volume byte of physical sector p.
    constexpr long volume_at(int p) const {
        // The 3 skips the D5 AA 96 mark. Sector 1 of a .nib track gives 400 + 391 + 3 = 794, and
        // of a .woz track (640 + 3,184) / 8 + 3 = 481. The division is exact because the gaps fill
        // whole bytes.
        return (static_cast<long>(gap1) * sync_bits + p * sector_bits()) / 8 + 3;
    }
};

constexpr TrackShape NIB_SHAPE{400, 8};
constexpr TrackShape WOZ_SHAPE{64, 10};
static_assert(NIB_SHAPE.bits() == 8 * NIB_TRACK);
// 64 * 10 + 16 * 3,184 = 51,584 bits, or 6,448 bytes, fit the 6,656 of a slot; encode_track pads
// the other 208. The count must be a multiple of 8 because flush doesn't write bits still waiting
// in `acc`.
static_assert(WOZ_SHAPE.bits() <= 8 * WOZ_TRACK && WOZ_SHAPE.bits() % 8 == 0);

// Packs bits into bytes, high bit first, and sends them out in chunks from `at` onward. A failed
// write clears `good` but doesn't stop the work, so the flag is checked once, after the last
// flush.
struct TrackWriter {
    const FileIo* io = nullptr;
    long at = 0;
    bool good = true;
    unsigned acc = 0;
    int acc_bits = 0;
    std::size_t n = 0;
    std::uint8_t chunk[CHUNK];

    void flush() {
        if (n > 0 && !io->write(io->context, at, chunk, n)) good = false;
        at += static_cast<long>(n);
        n = 0;
    }
    void put_bits(unsigned value, int count) {
        acc = (acc << count) | value;
        acc_bits += count;
        while (acc_bits >= 8) {
            acc_bits -= 8;
            chunk[n++] = static_cast<std::uint8_t>(acc >> acc_bits);
            if (n == CHUNK) flush();
        }
    }
    void put(std::uint8_t b) { put_bits(b, 8); }
    void sync(const TrackShape& shape, int count) {
        for (int i = 0; i < count; ++i) put_bits(0xFFu << (shape.sync_bits - 8), shape.sync_bits);
    }
    void four_and_four(std::uint8_t b) {
        put(static_cast<std::uint8_t>((b >> 1) | 0xAA));
        put(static_cast<std::uint8_t>(b | 0xAA));
    }
};

std::uint8_t swap2(std::uint8_t b) {
    return static_cast<std::uint8_t>(((b & 1) << 1) | ((b >> 1) & 1));
}

// The 342 values of a sector's data field, in the order they go to the disk.
std::uint8_t data_value(const std::uint8_t* sector, int i) {
    // Values 86 to 341 hold the upper six bits of bytes 0 to 255; values 0 to 85 collect the low
    // pairs of up to three bytes. Value 28 gathers bytes 28, 114 and 200. For 84 and 85 the third
    // byte would lie past the sector, so its bits stay zero.
    if (i >= 86) return static_cast<std::uint8_t>(sector[i - 86] >> 2);
    std::uint8_t v = swap2(sector[i] & 3);
    v = static_cast<std::uint8_t>(v | (swap2(sector[i + 86] & 3) << 2));
    if (i + 172 < 256) v = static_cast<std::uint8_t>(v | (swap2(sector[i + 172] & 3) << 4));
    return v;
}

// Writes track t of `sectors` (DOS order) at `at`, padded with zeros to `slot` bytes.
bool encode_track(const FileIo& io, const TrackShape& shape, long at, long slot, int t,
                  std::uint8_t volume, const std::uint8_t* sectors) {
    TrackWriter w;
    w.io = &io;
    w.at = at;
    w.sync(shape, shape.gap1);
    for (int p = 0; p < 16; ++p) {
        int logical = 0;
        while (PHYSICAL[logical] != p) ++logical;
        const std::uint8_t* sector = sectors + logical * SECTOR_BYTES;
        const auto track = static_cast<std::uint8_t>(t);
        const auto physical = static_cast<std::uint8_t>(p);
        w.put(0xD5);
        w.put(0xAA);
        w.put(0x96);
        w.four_and_four(volume);
        w.four_and_four(track);
        w.four_and_four(physical);
        w.four_and_four(static_cast<std::uint8_t>(volume ^ track ^ physical));
        w.put(0xDE);
        w.put(0xAA);
        w.put(0xEB);
        w.sync(shape, GAP2);
        w.put(0xD5);
        w.put(0xAA);
        w.put(0xAD);
        std::uint8_t prev = 0;
        for (int i = 0; i < 342; ++i) {
            const std::uint8_t v = data_value(sector, i);
            w.put(SIX_AND_TWO.code[v ^ prev]);
            prev = v;
        }
        w.put(SIX_AND_TWO.code[prev]);
        w.put(0xDE);
        w.put(0xAA);
        w.put(0xEB);
        w.sync(shape, GAP3);
    }
    for (long i = shape.bits() / 8; i < slot; ++i) w.put(0);
    w.flush();
    return w.good;
}

// Puts `volume` into the address fields of track t, written before the VTOC came.
bool patch_volume(const FileIo& io, const TrackShape& shape, long at, int t, std::uint8_t volume) {
    // The checksum includes the volume, so the address field's four values are rewritten together,
    // 8 bytes a sector, in the same coding as TrackWriter's four_and_four. The sector data isn't
    // needed and stays untouched.
    for (int p = 0; p < 16; ++p) {
        std::uint8_t field[8];
        const std::uint8_t values[4] = {volume, static_cast<std::uint8_t>(t),
                                        static_cast<std::uint8_t>(p),
                                        static_cast<std::uint8_t>(volume ^ t ^ p)};
        for (int i = 0; i < 4; ++i) {
            field[2 * i] = static_cast<std::uint8_t>((values[i] >> 1) | 0xAA);
            field[2 * i + 1] = static_cast<std::uint8_t>(values[i] | 0xAA);
        }
        if (!io.write(io.context, at + shape.volume_at(p), field, sizeof field)) return false;
    }
    return true;
}

// `zeros` must hold at least TRACK_BYTES zero bytes, as it is written repeatedly in pieces of up
// to that size.
bool write_zeros(const FileIo& io, long from, long end, const std::uint8_t* zeros) {
    for (long at = from; at < end;) {
        const long n =
            end - at < static_cast<long>(TRACK_BYTES) ? end - at : static_cast<long>(TRACK_BYTES);
        if (!io.write(io.context, at, zeros, static_cast<std::size_t>(n))) return false;
        at += n;
    }
    return true;
}

// reserve writes this first, and write_track again once track 0 or 17 has shown what the disk is,
// so it works from the Sink alone. Bit 8 marks the volume number as valid: volume 254 is stored as
// 0x1FE. The block count is given for ProDOS order only.
bool write_two_img_header(const Sink& sink) {
    std::uint8_t h[TWO_IMG_HEADER] = {};
    const char* magic = "2IMGSBL!";
    for (int i = 0; i < 8; ++i) h[i] = static_cast<std::uint8_t>(magic[i]);
    put16(h + 8, TWO_IMG_HEADER);
    put16(h + 10, 1);
    put32(h + 12, sink.two_img_prodos ? 1 : 0);
    if (!sink.two_img_prodos && sink.volume_known) put32(h + 16, 0x100u | sink.volume);
    if (sink.two_img_prodos) put32(h + 20, 280);
    put32(h + 24, TWO_IMG_HEADER);
    put32(h + 28, SECTOR_DATA);
    return sink.io.write(sink.io.context, 0, h, sizeof h);
}

// Fills the blocks ahead of the tracks and counts on reserve to have zeroed the file, since the
// entries of unused tracks are not written. `b` serves twice: for the 88 bytes up to the TMAP
// contents, then for the map itself.
bool write_woz_header(const Sink& sink) {
    std::uint8_t b[QUARTER_TRACKS];
    zero(b, sizeof b);
    const char* magic = "WOZ2";
    for (int i = 0; i < 4; ++i) b[i] = static_cast<std::uint8_t>(magic[i]);
    for (int i = 0; i < 4; ++i) b[4 + i] = WOZ_MAGIC_TAIL[i];
    // INFO: version 2, a 5.25" disk, cleaned, our name, one side, 16 sectors, 4 us bits.
    for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>("INFO"[i]);
    put32(b + 16, 60);
    std::uint8_t* info = b + 20;
    info[0] = 2;
    info[1] = 1;
    info[4] = 1;
    const char* creator = "Sorbel";
    for (int i = 0; i < 32; ++i) info[5 + i] = ' ';
    for (int i = 0; creator[i] != '\0'; ++i) info[5 + i] = static_cast<std::uint8_t>(creator[i]);
    info[37] = 1;
    info[38] = 1;
    info[39] = 32;
    put16(info + 44, WOZ_TRACK_BLOCKS);
    for (int i = 0; i < 4; ++i) b[WOZ_TMAP + i] = static_cast<std::uint8_t>("TMAP"[i]);
    put32(b + WOZ_TMAP + 4, QUARTER_TRACKS);
    if (!sink.io.write(sink.io.context, 0, b, WOZ_TMAP + 8)) return false;
    // Each whole track also answers on the quarter tracks beside it.
    for (int q = 0; q < QUARTER_TRACKS; ++q) {
        // Quarter tracks 3, 4 and 5 give track 1, while 6, halfway to the next, gives none. The
        // limit on t takes effect from 139 on, which would give track 35.
        const int t = (q + 1) / 4;
        b[q] = (q % 4 != 2 && t < TRACKS) ? static_cast<std::uint8_t>(t) : NO_TRACK;
    }
    if (!sink.io.write(sink.io.context, WOZ_TMAP + 8, b, QUARTER_TRACKS)) return false;
    std::uint8_t trks[8];
    for (int i = 0; i < 4; ++i) trks[i] = static_cast<std::uint8_t>("TRKS"[i]);
    put32(trks + 4, WOZ_BYTES - WOZ_TRKS - 8);
    if (!sink.io.write(sink.io.context, WOZ_TRKS, trks, 8)) return false;
    for (int t = 0; t < TRACKS; ++t) {
        put16(trks, static_cast<std::uint32_t>(WOZ_FIRST_BLOCK + t * WOZ_TRACK_BLOCKS));
        put16(trks + 2, WOZ_TRACK_BLOCKS);
        put32(trks + 4, WOZ_SHAPE.bits());
        if (!sink.io.write(sink.io.context, WOZ_TRKS + 8 + 8L * t, trks, 8)) return false;
    }
    return true;
}

// Reads the file back, so the callbacks for a .woz must be able to read as well as write, and the
// tracks must be in place first. The field itself lies ahead of byte 12 and so doesn't affect the
// sum.
bool write_woz_crc(const Sink& sink) {
    std::uint32_t crc = 0;
    std::uint8_t field[4];
    if (!file_crc32(sink.io, 12, WOZ_BYTES, &crc)) return false;
    put32(field, crc);
    return sink.io.write(sink.io.context, 8, field, 4);
}

long nibble_track_at(const Sink& sink, int t) {
    return sink.layout == Layout::woz2 ? (WOZ_FIRST_BLOCK + t * WOZ_TRACK_BLOCKS) * WOZ_BLOCK
                                       : t * NIB_TRACK;
}

const TrackShape& shape_of(const Sink& sink) {
    return sink.layout == Layout::woz2 ? WOZ_SHAPE : NIB_SHAPE;
}

}  // namespace

// The last dot decides, and case is ignored. No dot, an unknown extension or one longer than four
// characters gives DOS order. `ext` has a fifth byte that stays zero, so the comparisons find an
// end.
Kind kind_of(const char* name) {
    const char* dot = nullptr;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c == '.') dot = c + 1;
    }
    if (dot == nullptr) return Kind::dos_order;
    char ext[5] = {};
    int n = 0;
    for (; dot[n] != '\0'; ++n) {
        if (n == 4) return Kind::dos_order;
        const char c = dot[n];
        ext[n] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    const auto is = [&](const char* e) {
        for (int i = 0;; ++i) {
            if (ext[i] != e[i]) return false;
            if (e[i] == '\0') return true;
        }
    };
    if (is("dsk")) return Kind::dsk;
    if (is("po")) return Kind::prodos_order;
    if (is("2mg") || is("2img")) return Kind::two_img;
    if (is("nib")) return Kind::nib;
    if (is("woz")) return Kind::woz;
    return Kind::dos_order;
}

// Recognises a DOS 3.3 VTOC by its geometry fields and a catalog pointer within range. `volume` is
// set only on success, so callers need a value of their own for the other case.
bool dos_vtoc(const std::uint8_t* v, std::uint8_t* volume) {
    if (v[0x01] >= TRACKS || v[0x02] >= SECTORS_PER_TRACK || v[0x27] != 122 || v[0x34] != TRACKS ||
        v[0x35] != SECTORS_PER_TRACK || le16(v + 0x36) != SECTOR_BYTES)
        return false;
    *volume = v[0x06];
    return true;
}

// Looks for the first block of a volume directory: no block before it, block 3 after it, storage
// type F with a name that isn't empty, and 280 blocks in all. It reads no further than byte $2A,
// so the first 256 bytes of the block are enough.
bool prodos_directory(const std::uint8_t* b) {
    return le16(b) == 0 && le16(b + 2) == 3 && (b[4] >> 4) == 0xF && (b[4] & 0x0F) != 0 &&
           b[0x23] == 0x27 && b[0x24] == 0x0D && le16(b + 0x29) == 280;
}

void refusal_text(const Refusal& r, const char* subject, char* text, std::size_t size) {
    const char* what = "";
    switch (r.problem) {
        case Problem::none:
        case Problem::size:
            std::snprintf(text, size, "ERROR: %s is not a 140K disk image.", subject);
            return;
        case Problem::header:
            what = "bad header";
            break;
        case Problem::crc:
            what = "bad CRC32";
            break;
        case Problem::not_525:
            what = "not a 5.25\" disk";
            break;
        case Problem::forty_tracks:
            what = "more than 35 tracks";
            break;
        case Problem::missing_track:
            what = "missing";
            break;
        case Problem::thirteen_sector:
            what = "13-sector format";
            break;
        case Problem::sector:
            what = "sector";
            break;
        case Problem::unreadable:
            what = "can't be read";
            break;
        case Problem::unsupported:
            what = "not served by this edition";
            break;
    }
    if (r.problem == Problem::sector) {
        std::snprintf(text, size, "ERROR: %s, track $%02X: sector $%02X can't be read.", subject,
                      r.track, r.sector);
    } else if (r.track >= 0) {
        std::snprintf(text, size, "ERROR: %s, track $%02X: %s.", subject, r.track, what);
    } else {
        std::snprintf(text, size, "ERROR: %s, %s.", subject, what);
    }
}

Refusal open_source(Source& s, Kind kind, const FileIo& io, std::uint8_t* track) {
    s = Source{};
    s.io = io;
    Refusal r{};
    switch (kind) {
        case Kind::dos_order:
        case Kind::dsk:
        case Kind::prodos_order:
            if (io.length != SECTOR_DATA) return {Problem::size};
            if (kind == Kind::prodos_order) s.layout = Layout::prodos_sectors;
            if (kind == Kind::dsk) r = probe_dsk(s, track);
            break;
        case Kind::two_img:
            r = open_two_img(s);
            break;
        case Kind::nib:
            if (!NIBBLE_READ) return {Problem::unsupported};
            if (io.length != NIB_DATA) return {Problem::size};
            s.layout = Layout::nibbles;
            break;
        case Kind::woz:
            if (!NIBBLE_READ) return {Problem::unsupported};
            r = open_woz(s);
            break;
    }
    if (!NIBBLE_READ) return r;
    if (r.ok() && s.layout != Layout::dos_sectors && s.layout != Layout::prodos_sectors) {
        // Decodes the whole disk once, so a bad sector is refused here with its place named,
        // before the caller has begun on the tracks. The first failure ends the loop.
        for (int t = 0; t < TRACKS && r.ok(); ++t) r = read_nibble_track(s, t, track);
    }
    zero(track, TRACK_BYTES);
    return r;
}

bool read_track(const Source& s, int t, std::uint8_t* track) {
    if (s.layout == Layout::dos_sectors || s.layout == Layout::prodos_sectors) {
        const long got = s.io.read(s.io.context, s.data + t * static_cast<long>(TRACK_BYTES), track,
                                   TRACK_BYTES);
        // A negative result counts as nothing read. The missing part is zeroed before the swap, so
        // the gap moves with its sectors, and the caller gets false along with whatever was read.
        const std::size_t kept = got > 0 ? static_cast<std::size_t>(got) : 0;
        zero(track + kept, TRACK_BYTES - kept);  // nothing stale goes out
        if (s.layout == Layout::prodos_sectors) swap_order(track, 1);
        return kept == TRACK_BYTES;
    }
    if (NIBBLE_READ && read_nibble_track(s, t, track).ok()) return true;
    zero(track, TRACK_BYTES);
    return false;
}

// Carries on after a bad track so that the rest of the part is still filled. The result is false
// if one or more tracks failed.
bool read_part(const Source& s, int p, std::uint8_t* part) {
    bool good = true;
    for (int t = 0; t < TRACKS_PER_PART; ++t) {
        if (!read_track(s, p * TRACKS_PER_PART + t, part + t * TRACK_BYTES)) good = false;
    }
    return good;
}

bool reserve(Sink& sink, Kind kind, const FileIo& io, const std::uint8_t* zeros) {
    sink = Sink{};
    sink.io = io;
    sink.kind = kind;
    switch (kind) {
        case Kind::dos_order:
        case Kind::dsk:
            return write_zeros(io, 0, SECTOR_DATA, zeros);
        case Kind::prodos_order:
            sink.layout = Layout::prodos_sectors;
            return write_zeros(io, 0, SECTOR_DATA, zeros);
        case Kind::two_img:
            return write_zeros(io, 0, TWO_IMG_HEADER + SECTOR_DATA, zeros) &&
                   write_two_img_header(sink);
        case Kind::nib:
        case Kind::woz:
            break;
    }
    if (!NIBBLE_WRITE) return false;
    sink.layout = kind == Kind::woz ? Layout::woz2 : Layout::nibbles;
    const long end = kind == Kind::woz ? WOZ_BYTES : NIB_DATA;
    if (!write_zeros(io, 0, end, zeros)) return false;
    if (kind == Kind::woz && !write_woz_header(sink)) return false;
    for (int t = 0; t < TRACKS; ++t) {
        if (!encode_track(io, shape_of(sink), nibble_track_at(sink, t), NIB_TRACK, t,
                          DEFAULT_VOLUME, zeros))
            return false;
    }
    return kind != Kind::woz || write_woz_crc(sink);
}

// Takes the track in DOS order and, for a ProDOS layout, swaps it in place, so the caller's buffer
// comes back changed. Track 0 must precede the others in a .2mg, as it fixes their sector order,
// and track 17 supplies the volume number for the nibble tracks after it.
bool write_track(Sink& sink, int t, std::uint8_t* track) {
    const FileIo& io = sink.io;
    // What the disk is: block 2 lies on track 0, the VTOC on track $11.
    if (t == 0 && sink.kind == Kind::two_img &&
        prodos_directory(track + BLOCK_2_DOS_SECTOR * SECTOR_BYTES)) {
        sink.two_img_prodos = true;
        sink.layout = Layout::prodos_sectors;
    }
    if (t == VTOC_TRACK) {
        sink.volume_known = dos_vtoc(track, &sink.volume);
        if (!sink.volume_known) sink.volume = DEFAULT_VOLUME;
    }
    if (sink.layout == Layout::dos_sectors || sink.layout == Layout::prodos_sectors) {
        const long base = sink.kind == Kind::two_img ? TWO_IMG_HEADER : 0;
        if (sink.layout == Layout::prodos_sectors) swap_order(track, 1);
        bool good =
            io.write(io.context, base + t * static_cast<long>(TRACK_BYTES), track, TRACK_BYTES);
        // Tracks 0 and 17 are the ones that can change the header. Standing ahead of `&& good`,
        // the call is made even when writing the track has failed.
        if (sink.kind == Kind::two_img && (t == 0 || t == VTOC_TRACK))
            good = write_two_img_header(sink) && good;
        return good;
    }
    if (!NIBBLE_WRITE) return false;
    const TrackShape& shape = shape_of(sink);
    bool good = true;
    // The tracks before the VTOC went out with the default volume.
    if (t == VTOC_TRACK && sink.volume != DEFAULT_VOLUME) {
        for (int before = 0; before < t && good; ++before)
            good = patch_volume(io, shape, nibble_track_at(sink, before), before, sink.volume);
    }
    return good &&
           encode_track(io, shape, nibble_track_at(sink, t), NIB_TRACK, t, sink.volume, track);
}

// Writing a track leaves a .woz checksum out of date until this runs, so a caller using
// write_track directly must call it afterwards. The other layouts have nothing to finish.
bool end_part(Sink& sink) {
    return !NIBBLE_WRITE || sink.layout != Layout::woz2 || write_woz_crc(sink);
}

bool write_part(Sink& sink, int p, std::uint8_t* part) {
    bool good = true;
    for (int t = 0; t < TRACKS_PER_PART; ++t) {
        if (!write_track(sink, p * TRACKS_PER_PART + t, part + t * TRACK_BYTES)) good = false;
    }
    // end_part stands first so that the checksum is renewed even when a track has failed.
    return end_part(sink) && good;
}

}  // namespace containers
