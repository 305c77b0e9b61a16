// Gets and puts of every container through the console edition: what the Apple II
// receives, the files left behind (read back by floptool) and the message row.
#include <gtest/gtest.h>

#include <filesystem>

#include "containers/container.h"
#include "tests/native/dos/session.h"
#include "tests/support/disks.h"
#include "tests/support/floptool.h"

namespace {

using test::Bytes;
using test::DosSession;
namespace apple = test::apple;
namespace fs = std::filesystem;
namespace floptool = test::floptool;

// A .nib of `disk`, by our own writer (the layer's tests check it against floptool).
Bytes nib_of(const Bytes& disk) {
    // The writer's callback reaches this buffer through the untyped context pointer, so the
    // finished .nib collects here in memory instead of on disk.
    struct File {
        Bytes bytes;
    } file;
    // Writes may land at any offset: the buffer grows to the end of the write, and a gap left
    // before it is filled with zeros. A write of 10 bytes at 100 into an empty buffer makes it 110
    // long, while one inside the current size overwrites in place and keeps the length.
    const auto write = [](void* c, long at, const std::uint8_t* b, std::size_t n) {
        Bytes& out = static_cast<File*>(c)->bytes;
        if (out.size() < at + n) out.resize(at + n);
        std::copy(b, b + n, out.begin() + at);
        return true;
    };
    containers::FileIo io{&file, nullptr, write, 0};
    containers::Sink sink;
    // One track of zeros is handed to reserve, which has to run on the sink before the first
    // write_part.
    Bytes zeros(protocol::TRACK_BYTES);
    EXPECT_TRUE(containers::reserve(sink, containers::Kind::nib, io, zeros.data()));
    Bytes part(protocol::PART_BYTES);
    // The image goes in part by part, as a transfer would deliver it: part p is the slice that
    // starts at p * PART_BYTES in the DOS-order image.
    for (int p = 0; p < protocol::PARTS; ++p) {
        std::copy_n(disk.begin() + static_cast<std::ptrdiff_t>(p * protocol::PART_BYTES),
                    protocol::PART_BYTES, part.begin());
        EXPECT_TRUE(containers::write_part(sink, p, part.data()));
    }
    return file.bytes;
}

// Wraps a DOS-order image in a 2IMG file: a 64-byte header, then the sectors unchanged. Header
// fields not set here stay zero, among them the image format at offset 12, where 0 means DOS
// order.
Bytes two_img_of(const Bytes& disk) {
    Bytes file(64, 0);
    std::copy_n("2IMGtest", 8, file.begin());
    // Numbers in the header are little-endian. This is the header's own length, and the 1 at
    // offset 10 is the format version.
    file[8] = 64;
    file[10] = 1;
    // The sector data starts right after the header, and its length follows at offset 28. A
    // 143360-byte disk is 0x23000, stored as 00 30 02 with the fourth byte left zero.
    file[24] = 64;
    file[28] = protocol::IMAGE_BYTES & 0xFF;
    file[29] = (protocol::IMAGE_BYTES >> 8) & 0xFF;
    file[30] = protocol::IMAGE_BYTES >> 16;
    file.insert(file.end(), disk.begin(), disk.end());
    return file;
}

// All five files are made from one random DOS-order image, so a single comparison with that image
// proves each reader's sector order. The .woz and .po come from floptool, the .2mg and .nib from
// the helpers above.
TEST(Containers, EveryContainerReachesTheAppleIIInDosOrder) {
    ASSERT_TRUE(floptool::available()) << "floptool missing: run scripts/install-deps";
    test::TempDir dir;
    const Bytes disk = test::random_image(31);
    test::write_file("disk.do", disk);
    ASSERT_TRUE(floptool::convert("a2_16sect_dos", "woz", "disk.do", "GAME.WOZ"));
    ASSERT_TRUE(floptool::convert("a2_16sect_dos", "a2_16sect_prodos", "disk.do", "GAME.PO"));
    test::write_file("GAME.2MG", two_img_of(disk));
    test::write_file("game.nib", nib_of(disk));
    test::write_file("GAME.DO", disk);
    for (const char* name : {"GAME.WOZ", "GAME.PO", "GAME.2MG", "game.nib", "GAME.DO"}) {
        // A session for each name starts with a fresh screen, so row 20 can't still show the
        // result of the previous file.
        DosSession session;
        apple::GetResult got;
        EXPECT_EQ(
            session.run({"1", "115200"}, [&](test::Pty& pty) { got = apple::get(pty, name); }), 0);
        EXPECT_EQ(got.status, protocol::STATUS_OK) << name;
        EXPECT_TRUE(got.image == disk) << name;
        const std::string result = std::string("File ") + name + " sent successfully";
        // rfind with position 0 can match only at the start of the row, which makes this a prefix
        // test: whatever follows the message on the row is left open.
        EXPECT_EQ(session.row(20).rfind(result, 0), 0u) << session.row(20);
    }
}

// The five puts share one session, so this also shows that the program is ready for another
// command after each container. The extension of the name alone picks the container, as the data
// sent is the same each time.
TEST(Containers, APutIsStoredAsTheNamesContainerAndItsReadersTakeIt) {
    ASSERT_TRUE(floptool::available()) << "floptool missing: run scripts/install-deps";
    test::TempDir dir;
    const Bytes disk = test::random_image(32);
    const char* names[] = {"NEW.PO", "NEW.WOZ", "NEW.NIB", "NEW.2MG", "NEW.DSK"};
    DosSession session;
    std::vector<std::uint8_t> statuses;
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              for (const char* name : names)
                                  statuses.push_back(apple::put(pty, name, disk));
                          }),
              0);
    for (std::uint8_t status : statuses) EXPECT_EQ(status, protocol::STATUS_OK);
    // Each file is turned back into DOS order by floptool, so an error shared by our own reader
    // and writer can't hide here.
    EXPECT_TRUE(floptool::to_dos_order("a2_16sect_prodos", "NEW.PO") == disk);
    EXPECT_TRUE(floptool::to_dos_order("woz", "NEW.WOZ") == disk);
    EXPECT_TRUE(floptool::to_dos_order("a2_nib", "NEW.NIB") == disk);
    const Bytes two_img = test::read_file("NEW.2MG");
    // This has to be an ASSERT: the lines below index into the header and build iterators 64 bytes
    // in, which a shorter file would not allow.
    ASSERT_EQ(two_img.size(), 64 + protocol::IMAGE_BYTES);
    EXPECT_EQ(std::string(two_img.begin(), two_img.begin() + 4), "2IMG");
    EXPECT_EQ(two_img[12], 0) << "no file system: DOS order";
    EXPECT_TRUE(Bytes(two_img.begin() + 64, two_img.end()) == disk);
    EXPECT_TRUE(test::read_file("NEW.DSK") == disk);
    // Row 20 holds the message of the last put, hence NEW.DSK.
    EXPECT_EQ(session.row(20).rfind("File NEW.DSK received successfully", 0), 0u)
        << session.row(20);
}

// A ProDOS volume kept in ProDOS order under a .dsk name: sent in DOS order, and said.
TEST(Containers, AProDosOrderDskIsSentInDosOrderAndTheMessageRowSaysSo) {
    ASSERT_TRUE(floptool::available()) << "floptool missing: run scripts/install-deps";
    test::TempDir dir;
    Bytes disk = test::random_image(33);
    // The directory must be in the image before the conversion: it is what marks the contents as a
    // ProDOS volume, while the name .DSK says nothing about sector order.
    test::disks::put_prodos_directory(disk);
    test::write_file("disk.do", disk);
    ASSERT_TRUE(floptool::convert("a2_16sect_dos", "a2_16sect_prodos", "disk.do", "GAME.DSK"));
    DosSession session;
    // Watching starts before the run because the notice about the order is later replaced on the
    // same row by the success message. The reference gives the texts seen, oldest first, once the
    // session is over.
    const std::vector<std::string>& messages = session.watch_row(20);
    apple::GetResult got;
    EXPECT_EQ(
        session.run({"1", "115200"}, [&](test::Pty& pty) { got = apple::get(pty, "GAME.DSK"); }),
        0);
    EXPECT_EQ(got.status, protocol::STATUS_OK);
    EXPECT_TRUE(got.image == disk);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.front(), "File GAME.DSK holds ProDOS-order sectors: sent in DOS order.");
    EXPECT_EQ(session.row(20).rfind("File GAME.DSK sent successfully", 0), 0u);
}

TEST(Containers, AnImageThatIsNotAReadableDiskIsRefusedSayingWhatAndWhere) {
    test::TempDir dir;
    Bytes nib = nib_of(test::random_image(34));
    // Track $11 and sector $0A are the numbers that the expected message below must repeat.
    test::disks::break_nib_sector(nib, 0x11, 0x0A);
    test::write_file("BAD.NIB", nib);
    Bytes woz(100, 0);
    std::copy_n("WOZ2\xFF\x0A\x0D\x0A", 8, woz.begin());
    woz[8] = 1;  // a CRC32 that is not that of the rest
    test::write_file("CRC.WOZ", woz);
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"BAD.NIB", "ERROR: File BAD.NIB, track $11: sector $0A can't be read."},
        {"CRC.WOZ", "ERROR: File CRC.WOZ, bad CRC32."},
    };
    for (const auto& c : cases) {
        DosSession session;
        Bytes reply;
        EXPECT_EQ(session.run({"1", "115200"},
                              [&](test::Pty& pty) {
                                  // The request is sent by hand and just one byte is read, since a
                                  // refused get answers with a status and no image. Waiting for
                                  // more would block.
                                  pty.write_byte(protocol::CMD_GET_IMAGE);
                                  apple::send_name(pty, c.name);
                                  reply.push_back(pty.read_byte());
                              }),
                  0);
        const Bytes more = session.com1().read_available();  // the program has ended
        reply.insert(reply.end(), more.begin(), more.end());
        // The whole reply is compared, including what was still unread at the end, so a single
        // stray byte after the status fails the test.
        EXPECT_EQ(reply, Bytes{protocol::STATUS_SIZE}) << c.name;
        EXPECT_EQ(session.row(20), c.message);
    }
}

// An abandoned put to a .woz keeps a file of the container's full size that floptool
// reads: part 0 as received, the rest blank sectors.
TEST(Containers, AnAbandonedPutLeavesAFullSizedFileItsReadersOpen) {
    ASSERT_TRUE(floptool::available()) << "floptool missing: run scripts/install-deps";
    test::TempDir dir;
    const Bytes disk = test::random_image(35);
    DosSession session;
    const std::vector<std::string>& messages = session.watch_row(20);
    EXPECT_EQ(session.run_abandoned_put("HALF.WOZ", disk), 0);
    EXPECT_EQ(fs::file_size("HALF.WOZ"), 234496u);
    // Only the first part arrived, so the expected image is that part followed by zeros up to the
    // full disk size.
    Bytes expected(disk.begin(), disk.begin() + protocol::PART_BYTES);
    expected.resize(protocol::IMAGE_BYTES, 0);
    EXPECT_TRUE(floptool::to_dos_order("woz", "HALF.WOZ") == expected);
    // The whole history of the row is searched, as the message need not be the last one shown
    // there.
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "File HALF.WOZ kept: 1 of 5 parts received, the rest is zeros."),
              messages.end());
}

}  // namespace
