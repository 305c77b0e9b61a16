/*
 * Checks that 140K disk images survive being stored in and read back from each container kind, and
 * that damaged files are refused with the right problem and text. Everything runs in memory: store
 * calls reserve and then write_part on a MemoryFile, and load calls open_source and, only if that
 * succeeds, read_part for each part. Test disks are seeded random bytes in DOS order, some with a
 * DOS 3.3 or ProDOS structure laid over them. The floptool tests bring in an independent program,
 * so an error shared by the layer's reader and writer still shows. Most refusal cases start from a
 * good stored file and change a few bytes.
 */
#include "containers/container.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "protocol/protocol.h"
#include "tests/support/disks.h"

namespace {

using containers::Kind;
using containers::Problem;
using containers::Refusal;
using Bytes = std::vector<std::uint8_t>;
using protocol::IMAGE_BYTES;
using protocol::PART_BYTES;
using protocol::PARTS;
using protocol::SECTOR_BYTES;
using protocol::TRACK_BYTES;

// A file in memory, reached through the layer's callbacks.
struct MemoryFile {
    Bytes bytes;
    // While set, write returns false and leaves bytes as they are.
    bool fail_writes = false;

    // The result points at this object, which must stay in place while a Source or Sink uses it.
    // The size is the one at the time of the call and does not follow later growth or shrinking.
    containers::FileIo io() {
        return {this, &MemoryFile::read, &MemoryFile::write, static_cast<long>(bytes.size())};
    }
    static long read(void* c, long offset, std::uint8_t* out, std::size_t length) {
        auto& f = *static_cast<MemoryFile*>(c);
        // An offset exactly at the end is valid and reads 0 bytes; only one beyond it is an error.
        if (offset < 0 || static_cast<std::size_t>(offset) > f.bytes.size()) return -1;
        // A read across the end is cut short: 100 bytes asked for at 30 before the end return 30.
        const std::size_t n = std::min(length, f.bytes.size() - static_cast<std::size_t>(offset));
        std::memcpy(out, f.bytes.data() + offset, n);
        return static_cast<long>(n);
    }
    static bool write(void* c, long offset, const std::uint8_t* in, std::size_t length) {
        auto& f = *static_cast<MemoryFile*>(c);
        if (f.fail_writes) return false;
        // Writing past the end grows the file, and a gap left before offset is filled with zeros.
        if (f.bytes.size() < offset + length) f.bytes.resize(offset + length);
        std::memcpy(f.bytes.data() + offset, in, length);
        return true;
    }
};

// The generator's sequence is fixed by the C++ standard, so a seed names the same disk on every
// run and platform.
Bytes random_disk(unsigned seed) {
    std::mt19937 gen(seed);
    Bytes disk(IMAGE_BYTES);
    for (auto& b : disk) b = static_cast<std::uint8_t>(gen());
    return disk;
}

std::uint8_t* sector_of(Bytes& disk, int track, int sector) {
    return disk.data() + track * TRACK_BYTES + sector * SECTOR_BYTES;
}

// A DOS 3.3 VTOC at track $11 sector 0, DOS order.
void put_vtoc(Bytes& disk, std::uint8_t volume) {
    // Only the bytes set here change; the rest of the sector keeps its random content. The
    // geometry is 35 tracks of 16 sectors, and the last two bytes are the sector size, low byte
    // first: 0 + 1 * 256.
    std::uint8_t* v = sector_of(disk, 0x11, 0);
    v[0x01] = 0x11;
    v[0x02] = 0x0F;
    v[0x03] = 3;
    v[0x06] = volume;
    v[0x27] = 122;
    v[0x34] = 35;
    v[0x35] = 16;
    v[0x36] = 0;
    v[0x37] = 1;
}

// A ProDOS volume directory key block (block 2), given where its first half lies.
void put_prodos_directory(std::uint8_t* b) {
    b[0] = 0;
    b[1] = 0;
    b[2] = 3;
    b[3] = 0;
    // The high half of this byte marks a volume directory's key block, and the low half is the
    // length of the name, 5 for GAMES.
    b[4] = 0xF5;
    std::memcpy(b + 5, "GAMES", 5);
    b[0x23] = 0x27;
    b[0x24] = 0x0D;
    // The block count, low byte first: 280 is 0x118, stored as 0x18, 0x01. 280 blocks of 512 bytes
    // make the 140K.
    b[0x29] = 280 & 0xFF;
    b[0x2A] = 280 >> 8;
}

// DOS order <-> ProDOS order, written from the slot table, not the layer's swap.
Bytes reordered(const Bytes& disk) {
    // The table is its own inverse (1 gives 14, and 14 gives 1), so one function converts both
    // ways. Sectors 0 and 15 stay where they are.
    constexpr int SLOT[16] = {0, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 15};
    Bytes out(disk.size());
    for (int t = 0; t < 35; ++t) {
        for (int p = 0; p < 16; ++p) {
            // Position 4 of a ProDOS-order track takes sector 11 of the DOS-order one, which is
            // where block 2 begins.
            std::memcpy(out.data() + t * TRACK_BYTES + p * SECTOR_BYTES,
                        disk.data() + t * TRACK_BYTES + SLOT[p] * SECTOR_BYTES, SECTOR_BYTES);
        }
    }
    return out;
}

// A disk ProDOS formatted: block 2 in DOS order is sector 11 of track 0.
Bytes prodos_disk(unsigned seed) {
    Bytes disk = random_disk(seed);
    put_prodos_directory(sector_of(disk, 0, 11));
    return disk;
}

Bytes dos33_disk(unsigned seed, std::uint8_t volume) {
    Bytes disk = random_disk(seed);
    put_vtoc(disk, volume);
    return disk;
}

// The put: reserved, then `parts` parts written.
Bytes store(Kind kind, const Bytes& disk, int parts = PARTS) {
    // Starts from an empty file. With fewer than PARTS parts the result is what an abandoned put
    // leaves behind, since reserve has already run for the whole disk.
    MemoryFile file;
    Bytes zeros(PART_BYTES);
    containers::Sink sink;
    EXPECT_TRUE(containers::reserve(sink, kind, file.io(), zeros.data()));
    for (int p = 0; p < parts; ++p) {
        const auto at = static_cast<std::ptrdiff_t>(p * PART_BYTES);
        Bytes part(disk.begin() + at, disk.begin() + at + static_cast<std::ptrdiff_t>(PART_BYTES));
        EXPECT_TRUE(containers::write_part(sink, p, part.data()));
    }
    return file.bytes;
}

struct Loaded {
    Refusal refusal;
    // Stays empty when the file was refused.
    Bytes disk;
    bool reordered = false;
};

// The get: opened, then every part read.
Loaded load(Kind kind, const Bytes& bytes) {
    MemoryFile file{bytes};
    Loaded out;
    // The same buffer is lent to open_source and then receives each part. Its 0xEE filling is not
    // zero, so bytes that nobody wrote would not pass for a blank disk.
    Bytes part(PART_BYTES, 0xEE);
    containers::Source source;
    out.refusal = containers::open_source(source, kind, file.io(), part.data());
    // Parts are read only from a source that opened.
    if (!out.refusal.ok()) return out;
    out.reordered = source.reordered;
    for (int p = 0; p < PARTS; ++p) {
        EXPECT_TRUE(containers::read_part(source, p, part.data()));
        out.disk.insert(out.disk.end(), part.begin(), part.end());
    }
    return out;
}

std::string refusal_of(const Loaded& l) {
    char text[120];
    containers::refusal_text(l.refusal, "File X", text, sizeof text);
    return text;
}

// --- floptool, the independent reader and writer -----------------------------------

struct Floptool {
    std::string dir;
    Floptool() {
        // mkdtemp replaces the X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/containers-XXXXXX";
        dir = mkdtemp(pattern);
    }
    ~Floptool() { std::system(("rm -rf " + dir).c_str()); }
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // conversion starts.
    void put(const std::string& name, const Bytes& bytes) const {
        std::ofstream(dir + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    }
    Bytes get(const std::string& name) const {
        // A file that cannot be opened gives empty bytes, which match no disk in the comparisons.
        std::ifstream in(dir + "/" + name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // floptool flopconvert FROM TO: true when it converted.
    bool convert(const std::string& from, const std::string& to, const std::string& in,
                 const std::string& out) const {
        // The cd happens in the shell that std::system starts, so the test's own working directory
        // does not change. Output is dropped; the exit status alone tells whether the conversion
        // worked.
        const std::string cmd = "cd " + dir + " && floptool flopconvert " + from + " " + to + " " +
                                in + " " + out + " > /dev/null 2>&1";
        return std::system(cmd.c_str()) == 0;
    }
};

bool have_floptool() {
    return std::system("command -v floptool > /dev/null") == 0;
}

// A macro because GTEST_FAIL returns from the function it stands in, which must be the test
// itself. A missing tool counts as a failure, not as a skipped test.
#define REQUIRE_FLOPTOOL() \
    if (!have_floptool()) GTEST_FAIL() << "floptool missing: run scripts/install-deps"

// --- the name picks the container ----------------------------------------------------

TEST(ContainerKind, ByExtensionCaseBlind) {
    // Only the last extension counts, and it must match as a whole: A.PO.DSK is a .dsk, while
    // A.WOZZY is not a .woz. With an unknown extension, or none, the file is taken as DOS order.
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"GAME.DSK", Kind::dsk},
        {"game.dsk", Kind::dsk},
        {"GAME.DO", Kind::dos_order},
        {"GAME.PO", Kind::prodos_order},
        {"Game.Po", Kind::prodos_order},
        {"DISK.2MG", Kind::two_img},
        {"disk.2img", Kind::two_img},
        {"A.NIB", Kind::nib},
        {"a.woz", Kind::woz},
        {"A.B.WOZ", Kind::woz},
        {"GAME", Kind::dos_order},
        {"GAME.IMG", Kind::dos_order},
        {"WOZ.X", Kind::dos_order},
        {"A.WOZZY", Kind::dos_order},
        {"A.PO.DSK", Kind::dsk},
    };
    for (const auto& c : cases) EXPECT_EQ(containers::kind_of(c.name), c.kind) << c.name;
}

// --- round trips ---------------------------------------------------------------------

TEST(ContainerRoundTrip, EveryContainerGivesBackTheDiskItStored) {
    // The contents differ in what the layer may recognise: nothing, a VTOC, a ProDOS directory,
    // all zeros. The ProDOS one matters for .dsk, which is stored in DOS order and must not be
    // swapped on the way back.
    const Bytes disks[] = {random_disk(1), dos33_disk(2, 0x42), prodos_disk(3),
                           Bytes(IMAGE_BYTES, 0)};
    for (Kind kind :
         {Kind::dos_order, Kind::dsk, Kind::prodos_order, Kind::two_img, Kind::nib, Kind::woz}) {
        for (const Bytes& disk : disks) {
            const Loaded back = load(kind, store(kind, disk));
            ASSERT_TRUE(back.refusal.ok()) << static_cast<int>(kind) << " " << refusal_of(back);
            EXPECT_TRUE(back.disk == disk) << static_cast<int>(kind);
        }
    }
}

TEST(ContainerRoundTrip, SizesOfWhatAPutStores) {
    const Bytes disk = random_disk(4);
    EXPECT_EQ(store(Kind::dsk, disk), disk);  // a .dsk stays DOS order, byte for byte
    EXPECT_EQ(store(Kind::dos_order, disk), disk);
    EXPECT_EQ(store(Kind::prodos_order, disk), reordered(disk));
    EXPECT_EQ(store(Kind::two_img, disk).size(), 64 + IMAGE_BYTES);
    // 232,960 is 35 tracks of 6,656 bytes; the .woz has the same track space after 1,536 bytes of
    // header and chunks, 234,496 in all.
    EXPECT_EQ(store(Kind::nib, disk).size(), 232960u);
    EXPECT_EQ(store(Kind::woz, disk).size(), 234496u);
}

TEST(ContainerFloptool, ReadsWhatWeWrite) {
    REQUIRE_FLOPTOOL();
    const Bytes disk = dos33_disk(5, 0x21);
    Floptool tool;
    const struct {
        Kind kind;
        const char* name;
        const char* format;
    } cases[] = {
        {Kind::prodos_order, "our.po", "a2_16sect_prodos"},
        {Kind::woz, "our.woz", "woz"},
        {Kind::nib, "our.nib", "a2_nib"},
    };
    for (const auto& c : cases) {
        // Our file goes through floptool into a plain DOS-order image, which must equal the
        // original disk byte for byte.
        tool.put(c.name, store(c.kind, disk));
        const std::string out = std::string(c.name) + ".do";
        ASSERT_TRUE(tool.convert(c.format, "a2_16sect_dos", c.name, out)) << c.name;
        EXPECT_TRUE(tool.get(out) == disk) << c.name;
    }
}

TEST(ContainerFloptool, WeReadWhatItWrites) {
    REQUIRE_FLOPTOOL();
    const Bytes disk = random_disk(6);
    Floptool tool;
    tool.put("in.do", disk);
    // The opposite direction: floptool makes both files from one DOS-order image, and loading
    // either must give that image back.
    ASSERT_TRUE(tool.convert("a2_16sect_dos", "woz", "in.do", "in.woz"));
    ASSERT_TRUE(tool.convert("a2_16sect_dos", "a2_16sect_prodos", "in.do", "in.po"));
    const Loaded woz = load(Kind::woz, tool.get("in.woz"));
    ASSERT_TRUE(woz.refusal.ok()) << refusal_of(woz);
    EXPECT_TRUE(woz.disk == disk);
    const Loaded po = load(Kind::prodos_order, tool.get("in.po"));
    ASSERT_TRUE(po.refusal.ok());
    EXPECT_TRUE(po.disk == disk);
}

void put_le(Bytes& b, std::size_t at, std::uint32_t v, int bytes) {
    // Low byte first: 60 in four bytes becomes 3C 00 00 00. At most four bytes make sense, as v
    // has 32 bits.
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t le_at(const Bytes& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    // Goes from the highest byte down, so each step shifts what is already there up by 8 bits.
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
    return v;
}

// Declared ahead of its definition because woz1_from needs it.
std::uint32_t crc32_of(const Bytes& b, std::size_t from);

// A WOZ 1 file laid out by hand from the tracks of a WOZ 2 one: INFO version 1, the same
// TMAP, and TRKS as 35 records of 6,656 bytes (bits, then bytes used and bit count).
Bytes woz1_from(const Bytes& woz2) {
    // The sum gives the offsets used below: the INFO data start at 20, the TMAP chunk at 80 with
    // its data at 88, the TRKS chunk at 248 with its data at 256.
    Bytes w(12 + 8 + 60 + 8 + 160 + 8 + 35 * 6656, 0);
    std::memcpy(w.data(), "WOZ1\xFF\x0A\x0D\x0A", 8);
    std::memcpy(w.data() + 12, "INFO", 4);
    put_le(w, 16, 60, 4);
    w[20] = 1;  // version
    w[21] = 1;  // 5.25"
    std::memcpy(w.data() + 80, "TMAP", 4);
    put_le(w, 84, 160, 4);
    // The TMAP data lie at offset 88 in both files, so they are copied unchanged and keep pointing
    // at the same track numbers.
    std::memcpy(w.data() + 88, woz2.data() + 88, 160);
    std::memcpy(w.data() + 248, "TRKS", 4);
    put_le(w, 252, 35 * 6656, 4);
    for (int t = 0; t < 35; ++t) {
        // A WOZ 2 track entry takes 8 bytes: the starting block in the first two, the bit count in
        // the last four. Blocks are 512 bytes counted from the start of the file, so block 3 is
        // offset 1,536.
        const std::size_t entry = 256 + 8 * t;
        const std::size_t from = le_at(woz2, entry, 2) * 512;
        const std::uint32_t bits = le_at(woz2, entry + 4, 4);
        const std::size_t to = 256 + t * 6656u;
        // Bits are rounded up to whole bytes: 9 bits would take 2.
        std::memcpy(w.data() + to, woz2.data() + from, (bits + 7) / 8);
        put_le(w, to + 6646, (bits + 7) / 8, 2);
        put_le(w, to + 6648, bits, 2);
    }
    // Has to come last: the checksum covers everything from offset 12 on.
    put_le(w, 8, crc32_of(w, 12), 4);
    return w;
}

TEST(ContainerWoz, AWoz1FileIsReadAsItsTracksSay) {
    const Bytes disk = dos33_disk(22, 0x10);
    const Loaded back = load(Kind::woz, woz1_from(store(Kind::woz, disk)));
    ASSERT_TRUE(back.refusal.ok()) << refusal_of(back);
    EXPECT_TRUE(back.disk == disk);
}

// An abandoned put leaves a file its readers open: the parts received, then blank.
TEST(ContainerAbandonedPut, LeavesAFullSizedReadableFile) {
    REQUIRE_FLOPTOOL();
    const Bytes disk = dos33_disk(7, 0x33);
    // Three parts of the disk, then zeros to the full size, as the rest was never received.
    Bytes expected(disk.begin(), disk.begin() + 3 * PART_BYTES);
    expected.resize(IMAGE_BYTES, 0);
    Floptool tool;
    for (Kind kind : {Kind::dsk, Kind::prodos_order, Kind::two_img, Kind::nib, Kind::woz}) {
        const Bytes kept = store(kind, disk, 3);
        // The size is fixed by the reservation, not by how many parts arrived.
        EXPECT_EQ(kept.size(), store(kind, disk).size());
        const Loaded back = load(kind, kept);
        ASSERT_TRUE(back.refusal.ok()) << static_cast<int>(kind);
        EXPECT_TRUE(back.disk == expected) << static_cast<int>(kind);
    }
    // The same with two parts, this time judged by floptool instead of the layer's own reader.
    tool.put("kept.woz", store(Kind::woz, disk, 2));
    ASSERT_TRUE(tool.convert("woz", "a2_16sect_dos", "kept.woz", "kept.do"));
    expected.assign(disk.begin(), disk.begin() + 2 * PART_BYTES);
    expected.resize(IMAGE_BYTES, 0);
    EXPECT_TRUE(tool.get("kept.do") == expected);
}

// --- a .dsk's order ------------------------------------------------------------------

TEST(ContainerDskOrder, ReorderedOnlyWhenTheContentProvesProDosOrder) {
    // The VTOC is in sector 0, which the reordering leaves in place, so it is still found when the
    // reordered file is read in DOS order. That contradicts the ProDOS directory, and the file is
    // left as it is.
    Bytes prodos_then_vtoc = prodos_disk(8);
    put_vtoc(prodos_then_vtoc, 254);
    // Reordering moves the directory to sector 4 of track 0, and a second one is then put at
    // sector 11. Both readings now look like ProDOS, so neither is proved.
    Bytes both_readings = reordered(prodos_disk(9));
    put_prodos_directory(sector_of(both_readings, 0, 11));
    const struct {
        const char* what;
        Bytes file;
        bool reordered;
    } cases[] = {
        {"ProDOS volume in ProDOS order", reordered(prodos_disk(10)), true},
        {"ProDOS volume in DOS order", prodos_disk(11), false},
        {"DOS 3.3 disk", dos33_disk(12, 254), false},
        {"no file system", random_disk(13), false},
        {"ProDOS order, but a VTOC read in DOS order", reordered(prodos_then_vtoc), false},
        {"a directory in both readings", both_readings, false},
    };
    for (const auto& c : cases) {
        const Loaded back = load(Kind::dsk, c.file);
        ASSERT_TRUE(back.refusal.ok()) << c.what;
        EXPECT_EQ(back.reordered, c.reordered) << c.what;
        EXPECT_TRUE(back.disk == (c.reordered ? reordered(c.file) : c.file)) << c.what;
    }
    // .do says its order: never probed.
    const Loaded as_do = load(Kind::dos_order, reordered(prodos_disk(10)));
    EXPECT_FALSE(as_do.reordered);
}

// --- .2mg -------------------------------------------------------------------------------

std::uint32_t le32_at(const Bytes& b, std::size_t at) {
    // The top byte is made unsigned before the shift: as an int, a value of 0x80 or more shifted
    // by 24 would not fit.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

TEST(ContainerTwoImg, HeaderWrittenForWhatTheDiskHolds) {
    const struct {
        const char* what;
        Bytes disk;
        // 1 means the data follow in ProDOS order, 0 in DOS order. Only a disk holding a ProDOS
        // volume gets 1.
        std::uint32_t format;
        // For a DOS 3.3 disk the low byte carries the volume and 0x100 says that it is given:
        // volume 42 makes 0x12A.
        std::uint32_t flags;
        std::uint32_t blocks;
    } cases[] = {
        {"ProDOS volume", prodos_disk(14), 1, 0, 280},
        {"DOS 3.3 volume 42", dos33_disk(15, 42), 0, 0x100 | 42, 0},
        {"no file system", random_disk(16), 0, 0, 0},
    };
    for (const auto& c : cases) {
        const Bytes file = store(Kind::two_img, c.disk);
        EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "2IMG") << c.what;
        EXPECT_EQ(file[8] | (file[9] << 8), 64) << c.what;
        EXPECT_EQ(file[10] | (file[11] << 8), 1) << c.what;
        EXPECT_EQ(le32_at(file, 12), c.format) << c.what;
        EXPECT_EQ(le32_at(file, 16), c.flags) << c.what;
        EXPECT_EQ(le32_at(file, 20), c.blocks) << c.what;
        EXPECT_EQ(le32_at(file, 24), 64u) << c.what;
        EXPECT_EQ(le32_at(file, 28), IMAGE_BYTES) << c.what;
        for (std::size_t i = 32; i < 64; ++i) EXPECT_EQ(file[i], 0) << c.what << " " << i;
        const Bytes data(file.begin() + 64, file.end());
        // The data must be in the order the header's format names, so the ProDOS volume is
        // compared with its reordered form.
        EXPECT_TRUE(data == (c.format == 1 ? reordered(c.disk) : c.disk)) << c.what;
    }
}

// Format and header length are stored as single bytes, so both must stay below 256. The data
// offset is 64 whatever header length is claimed.
Bytes two_img_header(std::uint32_t format, std::uint32_t length, std::uint16_t header = 64) {
    Bytes h(64, 0);
    std::memcpy(h.data(), "2IMGtest", 8);
    h[8] = static_cast<std::uint8_t>(header);
    h[10] = 1;
    h[12] = static_cast<std::uint8_t>(format);
    h[24] = 64;
    for (int i = 0; i < 4; ++i) h[28 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    return h;
}

TEST(ContainerTwoImg, ReadsEachFormatAndTheHeadersOthersWrite) {
    const Bytes disk = random_disk(17);
    Bytes nib = store(Kind::nib, disk);
    // Takes the header by value, so appending the data leaves the caller's copy alone.
    const auto with = [](Bytes head, const Bytes& data) {
        head.insert(head.end(), data.begin(), data.end());
        return head;
    };
    // The data length is 0 here, so the size has to come from the block count: 280 is 0x118, or
    // 0x18 and 0x01.
    Bytes blocks_only = two_img_header(0, 0);
    blocks_only[20] = 280 & 0xFF;
    blocks_only[21] = 280 >> 8;
    // The header claims 52 bytes while its data offset says 64; the data must be found through the
    // offset.
    Bytes version0 = two_img_header(1, IMAGE_BYTES, 52);
    version0[10] = 0;
    const struct {
        const char* what;
        Bytes file;
    } cases[] = {
        {"DOS order", with(two_img_header(0, IMAGE_BYTES), disk)},
        {"ProDOS order", with(two_img_header(1, IMAGE_BYTES), reordered(disk))},
        {"nibbles", with(two_img_header(2, 232960), nib)},
        {"length 0, 280 blocks", with(blocks_only, disk)},
        {"version 0, header length 52", with(version0, reordered(disk))},
    };
    for (const auto& c : cases) {
        const Loaded back = load(Kind::two_img, c.file);
        ASSERT_TRUE(back.refusal.ok()) << c.what << ": " << refusal_of(back);
        EXPECT_TRUE(back.disk == disk) << c.what;
    }
}

// --- .nib ----------------------------------------------------------------------------

int four_and_four(const Bytes& b, std::size_t at) {
    // The first byte holds the odd bits moved down by one, the second the even bits, and the
    // unused bits are ones. 0xAB, 0xEA: 0xAB shifted with a 1 added ends in 0x57, and 0x57 & 0xEA
    // is 0x42.
    return ((b[at] << 1) | 1) & b[at + 1];
}

// Tracks before the VTOC's are written with volume 254, then mended. Our tracks keep
// every field on a byte, in a .woz too, so a byte scan finds them all.
TEST(ContainerNib, AddressFieldsCarryTheVolumeOfTheVtoc) {
    const struct {
        Kind kind;
        std::size_t first_track;
    } kinds[] = {{Kind::nib, 0}, {Kind::woz, 1536}};
    for (const auto& k : kinds) {
        for (std::uint8_t volume : {std::uint8_t{0x42}, std::uint8_t{254}}) {
            const Bytes file = store(k.kind, dos33_disk(18, volume));
            int fields = 0;
            // The last byte of a field that is read here is at i + 10, so the scan stops while
            // that is still inside the file.
            for (std::size_t i = k.first_track; i + 10 < file.size(); ++i) {
                // D5 AA 96 opens an address field; volume, track, sector and checksum follow, two
                // bytes each.
                if (file[i] != 0xD5 || file[i + 1] != 0xAA || file[i + 2] != 0x96) continue;
                ++fields;
                const int v = four_and_four(file, i + 3);
                const int t = four_and_four(file, i + 5);
                const int s = four_and_four(file, i + 7);
                EXPECT_EQ(v, volume) << "track " << t << " sector " << s;
                // The checksum is the XOR of the other three, so mending a volume means mending
                // the checksum with it.
                EXPECT_EQ(four_and_four(file, i + 9), v ^ t ^ s);
                // The track number must also agree with where the field lies, each track taking
                // 6,656 bytes.
                EXPECT_EQ(static_cast<std::size_t>(t), (i - k.first_track) / 6656);
            }
            // 560 fields in all; without this count, a scan that found none would pass.
            EXPECT_EQ(fields, 35 * 16) << static_cast<int>(k.kind);
        }
    }
}

// --- refusals ------------------------------------------------------------------------

void put_four_and_four(Bytes& b, std::size_t at, int value) {
    // The reverse of four_and_four: 0x42 gives 0x21 | 0xAA = 0xAB and 0x42 | 0xAA = 0xEA.
    b[at] = static_cast<std::uint8_t>((value >> 1) | 0xAA);
    b[at + 1] = static_cast<std::uint8_t>(value | 0xAA);
}

using test::disks::nib_address_field;

std::uint32_t crc32_of(const Bytes& b, std::size_t from) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = from; i < b.size(); ++i) {
        crc ^= b[i];
        // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
        // applied only for a set bit.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// A .woz changed, then its CRC32 made right again so the change is what is refused.
Bytes woz_changed(const std::function<void(Bytes&)>& change) {
    Bytes woz = store(Kind::woz, random_disk(19));
    change(woz);
    // Bytes 8 to 11 hold the checksum and are outside what it covers, so writing it does not alter
    // the result.
    const std::uint32_t crc = crc32_of(woz, 12);
    for (int i = 0; i < 4; ++i) woz[8 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    return woz;
}

TEST(ContainerRefusal, NotAReadable140KDiskIsRefusedSayingWhatAndWhere) {
    const Bytes disk = random_disk(20);
    const Bytes nib = store(Kind::nib, disk);
    const Bytes woz = store(Kind::woz, disk);
    Bytes bad_data = nib;
    test::disks::break_nib_sector(bad_data, 0x11, 0x0A);
    Bytes no_address = nib;  // logical 3 is physical 9
    // Offset 2 is the last byte of the D5 AA 96 mark; changed, the sector's address field is no
    // longer recognised. The refusal names the logical sector, $03.
    no_address[nib_address_field(nib, 0x04, 9) + 2] = 0xFF;
    Bytes thirteen = nib;
    // D5 AA B5 is the address mark of 13-sector disks. All 16 fields of the track are changed.
    for (int n = 0; n < 16; ++n) thirteen[nib_address_field(thirteen, 0x05, 0) + 2] = 0xB5;
    Bytes wrong_track = nib;  // every field of track 7 says track 8
    for (int n = 0; n < 16; ++n) {
        const std::size_t at = nib_address_field(nib, 7, n);
        put_four_and_four(wrong_track, at + 5, 8);
        // XORs the old track out and the new one in, so the checksum stays right and only the
        // track number is at fault. With volume 254 and sector 0, 249 becomes 246, which is 254 ^
        // 8.
        put_four_and_four(wrong_track, at + 9, four_and_four(nib, at + 9) ^ 7 ^ 8);
    }
    Bytes bad_crc = woz;
    // One flipped bit, with the stored checksum left as it was.
    bad_crc[5000] ^= 0x10;
    const Bytes two_img = store(Kind::two_img, disk);
    // Changes one header byte in a copy. Offsets 28 to 31 hold the data length, 0x23000 for 140K,
    // so 0x2C at 29 makes it 0x22C00, which is 139K. An offset of 65 at 24 pushes the data's end
    // one byte past the file.
    const auto two_img_with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = two_img;
        b[at] = value;
        return b;
    };
    Bytes short_two_img = two_img;
    short_two_img.resize(two_img.size() - 1);

    // TMAP has four entries for each track, so track 34 is at 88 + 4 * 34, and a used entry at 4 *
    // 37 means a track $25. At 256 + 8 * 3 + 1 lies the high byte of track 3's starting block:
    // 0x40 puts it at 8 MB or more. 248 + 7 is the top byte of the TRKS chunk's size.
    const struct {
        const char* what;
        Kind kind;
        Bytes file;
        Problem problem;
        // Tracks and sectors appear in hexadecimal, so track 34 is shown as $22.
        const char* text;
    } cases[] = {
        {"short .dsk", Kind::dsk, Bytes(IMAGE_BYTES - 1), Problem::size,
         "ERROR: File X is not a 140K disk image."},
        {"long .po", Kind::prodos_order, Bytes(IMAGE_BYTES + 1), Problem::size,
         "ERROR: File X is not a 140K disk image."},
        {"short .nib", Kind::nib, Bytes(nib.begin(), nib.end() - 1), Problem::size,
         "ERROR: File X is not a 140K disk image."},
        {"40-track .nib", Kind::nib, Bytes(6656 * 40, 0xFF), Problem::size,
         "ERROR: File X is not a 140K disk image."},
        {"bad data checksum", Kind::nib, bad_data, Problem::sector,
         "ERROR: File X, track $11: sector $0A can't be read."},
        {"missing address field", Kind::nib, no_address, Problem::sector,
         "ERROR: File X, track $04: sector $03 can't be read."},
        {"13-sector track", Kind::nib, thirteen, Problem::thirteen_sector,
         "ERROR: File X, track $05: 13-sector format."},
        {"fields of another track", Kind::nib, wrong_track, Problem::sector,
         "ERROR: File X, track $07: sector $00 can't be read."},
        {"blank .nib", Kind::nib, Bytes(232960, 0xFF), Problem::sector,
         "ERROR: File X, track $00: sector $00 can't be read."},
        {"bad CRC32", Kind::woz, bad_crc, Problem::crc, "ERROR: File X, bad CRC32."},
        {"not WOZ", Kind::woz, woz_changed([](Bytes& b) { b[3] = '3'; }), Problem::header,
         "ERROR: File X, bad header."},
        {"short .woz", Kind::woz, Bytes(woz.begin(), woz.begin() + 10), Problem::size,
         "ERROR: File X is not a 140K disk image."},
        {"3.5\" .woz", Kind::woz, woz_changed([](Bytes& b) { b[21] = 2; }), Problem::not_525,
         "ERROR: File X, not a 5.25\" disk."},
        {"no TMAP", Kind::woz, woz_changed([](Bytes& b) { b[80] = 'X'; }), Problem::header,
         "ERROR: File X, bad header."},
        {"track $22 missing", Kind::woz, woz_changed([](Bytes& b) { b[88 + 4 * 34] = 0xFF; }),
         Problem::missing_track, "ERROR: File X, track $22: missing."},
        {"40 tracks", Kind::woz, woz_changed([](Bytes& b) { b[88 + 4 * 37] = 0; }),
         Problem::forty_tracks, "ERROR: File X, track $25: more than 35 tracks."},
        {"track beyond the file", Kind::woz,
         woz_changed([](Bytes& b) { b[256 + 8 * 3 + 1] = 0x40; }), Problem::header,
         "ERROR: File X, track $03: bad header."},
        {"chunk beyond the file", Kind::woz, woz_changed([](Bytes& b) { b[248 + 7] = 0x7F; }),
         Problem::header, "ERROR: File X, bad header."},
        {"not 2IMG", Kind::two_img, two_img_with(0, 'X'), Problem::header,
         "ERROR: File X, bad header."},
        {".2mg header length 60", Kind::two_img, two_img_with(8, 60), Problem::header,
         "ERROR: File X, bad header."},
        {".2mg version 2", Kind::two_img, two_img_with(10, 2), Problem::header,
         "ERROR: File X, bad header."},
        {".2mg format 3", Kind::two_img, two_img_with(12, 3), Problem::header,
         "ERROR: File X, bad header."},
        {".2mg data offset past its end", Kind::two_img, two_img_with(24, 65), Problem::header,
         "ERROR: File X, bad header."},
        {"short .2mg", Kind::two_img, short_two_img, Problem::header, "ERROR: File X, bad header."},
        {".2mg of 800K", Kind::two_img, two_img_with(30, 0x0C), Problem::header,
         "ERROR: File X, bad header."},
        {".2mg of 139K", Kind::two_img, two_img_with(29, 0x2C), Problem::size,
         "ERROR: File X is not a 140K disk image."},
        {".2mg, only its header", Kind::two_img, Bytes(two_img.begin(), two_img.begin() + 63),
         Problem::size, "ERROR: File X is not a 140K disk image."},
    };
    for (const auto& c : cases) {
        const Loaded back = load(c.kind, c.file);
        EXPECT_EQ(back.refusal.problem, c.problem) << c.what;
        EXPECT_EQ(refusal_of(back), c.text) << c.what;
    }
}

TEST(ContainerRefusal, TextIsCutToTheRoomGiven) {
    char text[16];
    // Filled with x, so a missing terminator would show in the comparison. 16 bytes hold 15
    // characters and the terminator, which cuts the text after "LON".
    std::memset(text, 'x', sizeof text);
    containers::refusal_text({Problem::sector, 0x11, 0x0A}, "File LONGNAME.NIB", text, sizeof text);
    EXPECT_EQ(std::string(text), "ERROR: File LON");
}

// A put whose writes fail says so, at the reservation and later.
TEST(ContainerWrite, FailedWritesAreReported) {
    Bytes zeros(PART_BYTES);
    for (Kind kind : {Kind::dsk, Kind::prodos_order, Kind::two_img, Kind::nib, Kind::woz}) {
        MemoryFile file;
        file.fail_writes = true;
        containers::Sink sink;
        EXPECT_FALSE(containers::reserve(sink, kind, file.io(), zeros.data()));
        file.fail_writes = false;
        // The same sink is reserved again after its failure and must work. Only then does the next
        // refusal come from write_part and not from a sink that was never ready.
        ASSERT_TRUE(containers::reserve(sink, kind, file.io(), zeros.data()));
        file.fail_writes = true;
        Bytes part(PART_BYTES, 1);
        EXPECT_FALSE(containers::write_part(sink, 0, part.data())) << static_cast<int>(kind);
    }
}

// A file that shrank between the check and the send: the rest goes as zeros, reported.
TEST(ContainerRead, AFileCutShortAfterTheCheckReadsAsZerosAndFails) {
    for (Kind kind : {Kind::dsk, Kind::nib}) {
        MemoryFile file{store(kind, random_disk(21))};
        Bytes part(PART_BYTES);
        containers::Source source;
        ASSERT_TRUE(containers::open_source(source, kind, file.io(), part.data()).ok());
        // The source was opened with the full size and is not told of the change. The last part
        // lies in the half that is gone, where read returns an error.
        file.bytes.resize(file.bytes.size() / 2);
        // Without this, zeros already in the buffer could pass for zeros written by read_part.
        std::memset(part.data(), 0xEE, part.size());
        EXPECT_FALSE(containers::read_part(source, PARTS - 1, part.data()));
        EXPECT_TRUE(std::all_of(part.begin(), part.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

}  // namespace
