// The client session against fixed server streams: every byte it sends is checked.
#include "tools/a2client/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/native/a2client/script_line.h"
#include "tools/a2client/errors.h"

namespace a2client::test {
namespace {

// 560 sectors of 256 bytes make 143360, so the two constants must change together.
constexpr std::size_t IMAGE = 143360;
constexpr int SECTORS = 560;

// Written from the wire format, not from the protocol core, so the core can't agree
// with itself: delta code with runs (index past the run, 256 as 0), CRC-16/XMODEM
// bit by bit, low byte first.
Bytes code_sector(const std::uint8_t* s) {
    Bytes out;
    std::uint8_t prev = 0;
    for (int i = 0; i < 256;) {
        // The subtraction wraps modulo 256: 0x1F after 0x20 gives 0xFF, and 0x00 after 0x1F gives
        // 0xE1.
        const std::uint8_t d = static_cast<std::uint8_t>(s[i] - prev);
        prev = s[i];
        out.push_back(d);
        if (d != 0) {
            ++i;
            continue;
        }
        // A zero delta means s[i] repeats the byte before it, or is 0x00 at the start. The scan
        // begins at i itself, so j always ends past i and the loop moves on. Three bytes of 0x10
        // at the start become 0x10, 0x00, 0x03: the delta, the zero, then the index of the first
        // byte after the run. prev still holds the run's value, so the next delta comes out right.
        int j = i;
        while (j < 256 && s[j] == s[i]) ++j;
        out.push_back(static_cast<std::uint8_t>(j & 0xFF));
        i = j;
    }
    // The CRC covers the 256 plain bytes, not the coded ones. It starts at zero, so an all-zero
    // sector has CRC 0x0000 and its whole wire form is four zero bytes.
    std::uint16_t crc = 0;
    for (int i = 0; i < 256; ++i) {
        crc ^= static_cast<std::uint16_t>(s[i] << 8);
        for (int b = 0; b < 8; ++b) {
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        }
    }
    out.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    return out;
}

// Stream sector k: part k/112, track (k%112)/16, sector 15 - k%16.
std::size_t stream_offset(int k) {
    // Each track is 4096 bytes and its sectors travel from 15 down to 0. Sector 0 of the stream is
    // at offset 3840, sector 16 at 7936, sector 112 at 32512 (track 7), and sector 559 at 139264,
    // the start of track 34.
    return static_cast<std::size_t>((k / 112) * 7 + (k % 112) / 16) * 4096 +
           static_cast<std::size_t>(15 - k % 16) * 256;
}

// Builds a sector from (count, value) runs laid end to end. The counts must not add up to more
// than 256, since nothing here checks the index; bytes past the last run stay zero.
std::array<std::uint8_t, 256> sector_of(std::initializer_list<std::pair<int, int>> runs) {
    std::array<std::uint8_t, 256> s{};
    int i = 0;
    for (auto [count, value] : runs) {
        for (int n = 0; n < count; ++n)
            s[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(value);
    }
    return s;
}

// The worked examples, with their wire bytes written out by hand.
struct Worked {
    std::array<std::uint8_t, 256> sector;
    Bytes wire;
};

std::vector<Worked> worked_examples() {
    // The ramp starts with 0x00, a zero delta whose run ends at index 1. The other 255 bytes each
    // rise by one, so no further run occurs, and the CRC 0x7E55 follows with its low byte first.
    Bytes ramp_wire{0x00, 0x01};
    ramp_wire.insert(ramp_wire.end(), 255, 0x01);
    ramp_wire += Bytes{0x55, 0x7E};
    std::array<std::uint8_t, 256> ramp{};
    for (int i = 0; i < 256; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return {
        {sector_of({{256, 0x00}}), {0x00, 0x00, 0x00, 0x00}},
        {sector_of({{3, 0x10}, {1, 0x20}, {1, 0x1F}, {251, 0x00}}),
         {0x10, 0x00, 0x03, 0x10, 0xFF, 0xE1, 0x00, 0x00, 0x1C, 0x59}},
        {sector_of({{1, 0x00}, {255, 0x07}}), {0x00, 0x01, 0x07, 0x00, 0x00, 0xF1, 0x09}},
        {sector_of({{255, 0xA0}, {1, 0x41}}), {0xA0, 0x00, 0xFF, 0xA1, 0x5A, 0xAF}},
        {ramp, ramp_wire},
    };
}

// The tests below build their expected streams with code_sector, so it is first held to bytes that
// were not produced by it.
TEST(TestCoder, MatchesTheWorkedExamples) {
    for (const Worked& w : worked_examples()) EXPECT_EQ(code_sector(w.sector.data()), w.wire);
}

// An image whose first stream sectors are the worked examples and whose other sectors
// all differ, so a sector stored at the wrong place shows.
Image fixture_image() {
    Image image(IMAGE);
    for (std::size_t i = 0; i < IMAGE; ++i) {
        // The first half of a sector is constant and the second half varies, so both runs and
        // plain deltas get coded. The term times 7 repeats only after 256 sectors; by then i % 5
        // has shifted by one, as 65536 % 5 is 1, which keeps such sectors apart.
        image[i] = static_cast<std::uint8_t>((i / 256) * 7 + (i % 256 < 128 ? 0 : i % 5));
    }
    const auto worked = worked_examples();
    for (std::size_t k = 0; k < worked.size(); ++k) {
        // The examples go where the stream visits first, not at the front of the image: k = 0 to 4
        // land at offsets 3840, 3584, 3328, 3072 and 2816.
        std::copy(worked[k].sector.begin(), worked[k].sector.end(),
                  image.begin() + static_cast<long>(stream_offset(static_cast<int>(k))));
    }
    return image;
}

Bytes sector_wire(const Image& image, int k) {
    return code_sector(image.data() + stream_offset(k));
}

// Everything a server sends for a good get of image, after the status byte.
Bytes server_get_stream(const Image& image) {
    // The leading zero is the good status itself, so the result can be given to a ScriptLine as
    // the complete server side of a get.
    Bytes s{0x00};
    for (int k = 0; k < SECTORS; ++k) s += sector_wire(image, k);
    return s;
}

// Serves both directions: what the client sends during a get, and what the scripted server replies
// during a put.
Bytes acks(int n) {
    return Bytes(static_cast<std::size_t>(n), 0x06);
}

// Holds what a Session works on, so it must outlive the session made from it. The tests set
// options before calling session(), then read line.out and messages to see what happened.
struct Scripted {
    SessionOptions options;
    std::ostringstream listing;
    std::ostringstream messages;
    ScriptLine line;
    explicit Scripted(const Bytes& stream) : line(stream) {}
    Session session() { return Session(line, options, listing, messages); }
};

TEST(ClientGet, SendsCommandNameHeaderAcksAndCompletionAndStoresTheImage) {
    const Image image = fixture_image();
    Scripted run(server_get_stream(image));
    Session s = run.session();
    Image got;
    const TransferReport r = s.get_image("X.DSK", got);

    // In order: the command and name, the name's terminator 0x00, the header ACK, one ACK for each
    // of the 560 sectors, and the completion byte. That makes 569 bytes.
    EXPECT_EQ(run.line.out, (bytes_of("RX.DSK") + Bytes{0x00, 0x06} + acks(SECTORS) + Bytes{0x00}));
    EXPECT_TRUE(got == image);
    EXPECT_TRUE(run.line.in.empty());
    EXPECT_EQ(r.refusals, 0);
    // Every byte both ways: command, name field, status, header, sectors, ACKs, completion.
    EXPECT_EQ(r.wire_bytes, run.line.out.size() + server_get_stream(image).size());
}

TEST(ClientGet, BadCrcIsAnsweredNakAndTheRepeatAccepted) {
    const Image image = fixture_image();
    Bytes spoiled = sector_wire(image, 1);
    // Flips one bit in the high CRC byte. The coded data stays intact, so the client still finds
    // the sector's end and only the CRC comparison fails.
    spoiled.back() ^= 0x01;
    Bytes stream{0x00};
    stream += sector_wire(image, 0) + spoiled;
    // Starting again at 1 puts the good copy of sector 1 right after the spoiled one, as a server
    // would send it on a NAK.
    for (int k = 1; k < SECTORS; ++k) stream += sector_wire(image, k);
    Scripted run(stream);
    Session s = run.session();
    Image got;
    const TransferReport r = s.get_image("X.DSK", got);

    // The first 0x06 answers the header, the second sector 0, and 0x15 the spoiled sector 1. The
    // remaining 559 ACKs cover the repeat of sector 1 and sectors 2 to 559.
    EXPECT_EQ(run.line.out, (bytes_of("RX.DSK") + Bytes{0x00, 0x06, 0x06, 0x15} +
                             acks(SECTORS - 1) + Bytes{0x00}));
    EXPECT_TRUE(got == image);
    EXPECT_EQ(r.refusals, 1);
    EXPECT_NE(run.messages.str().find("bad CRC"), std::string::npos);
}

TEST(ClientGet, NakOptionRefusesOneGoodCopyOfThatSector) {
    const Image image = fixture_image();
    Bytes stream{0x00};
    for (int k = 0; k < SECTORS; ++k) {
        stream += sector_wire(image, k);
        if (k == 3) stream += sector_wire(image, k);  // the server's repeat
    }
    Scripted run(stream);
    // The copy refused here has a good CRC, so the NAK comes from the option alone. The script
    // holds sector 3 twice to match, and the refusal still counts in the report.
    run.options.nak = 3;
    run.options.completion = 0x80;
    Session s = run.session();
    Image got;
    const TransferReport r = s.get_image("X.DSK", got);

    EXPECT_EQ(run.line.out, (bytes_of("RX.DSK") + Bytes{0x00, 0x06} + acks(3) + Bytes{0x15} +
                             acks(SECTORS - 3) + Bytes{0x80}));
    EXPECT_TRUE(got == image);
    EXPECT_EQ(r.refusals, 1);
}

TEST(ClientGet, HeaderNoiseGoesBeforeTheHeaderAck) {
    Scripted run(server_get_stream(Image(IMAGE, 0)));
    run.options.header_noise = {0x86, 0x20};
    Session s = run.session();
    Image got;
    const TransferReport r = s.get_image("A", got);
    // Only the opening is compared: command, name, terminator, the two noise bytes, then the
    // header ACK. Both noise bytes are counted in bad_header.
    EXPECT_EQ(Bytes(run.line.out.begin(), run.line.out.begin() + 6),
              (Bytes{'R', 'A', 0x00, 0x86, 0x20, 0x06}));
    EXPECT_EQ(r.bad_header, 2);
}

TEST(ClientGet, WritesTheLocalFileAndReportsStats) {
    const Image image = fixture_image();
    Scripted run(server_get_stream(image));
    run.options.stats = true;
    run.options.line_bps = 19200;
    const auto path = std::filesystem::path(::testing::TempDir()) / "a2client_get.dsk";
    Session s = run.session();
    ASSERT_EQ(s.run({{Command::Kind::Get, "X.DSK", path.string(), {}, 0}}), 0);

    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Image written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(written == image);
    const std::string m = run.messages.str();
    EXPECT_NE(m.find("get X.DSK: 143360 bytes in "), std::string::npos) << m;
    const std::size_t wire = run.line.out.size() + server_get_stream(image).size();
    char bound[32];
    // The bound is the time the wire bytes need at 10 bits each: 1920 bytes at 19200 bps would
    // take 1.000 s. It must be formatted with three decimals to match the message text.
    std::snprintf(bound, sizeof bound, "bound_s=%.3f", static_cast<double>(wire) * 10 / 19200);
    EXPECT_NE(m.find("stats cmd=get name=X.DSK wall_s="), std::string::npos) << m;
    EXPECT_NE(
        m.find("wire_bytes=" + std::to_string(wire) + " " + bound + " refusals=0 bad_header=0"),
        std::string::npos)
        << m;
    std::filesystem::remove(path);
}

TEST(ClientPut, AllZeroImageIsFourZeroBytesPerSector) {
    Scripted run(Bytes{0x00} + acks(SECTORS));
    Session s = run.session();
    s.put_image("Z.DSK", Image(IMAGE, 0));
    Bytes expected = bytes_of("SZ.DSK") + Bytes{0x00, 0x06};
    for (int k = 0; k < SECTORS; ++k) expected += Bytes{0x00, 0x00, 0x00, 0x00};
    expected.push_back(0x00);
    EXPECT_EQ(run.line.out, expected);
    EXPECT_TRUE(run.line.in.empty());
}

TEST(ClientPut, SendsSectorsInStreamOrderAndRepeatsARefusedOne) {
    const Image image = fixture_image();
    // Stream sector 2 is refused twice: NAK, then 0x86 (not ACK, so a refusal too).
    Bytes replies{0x00, 0x06, 0x06, 0x15, 0x86};
    // The script so far holds the good status, ACKs for sectors 0 and 1, and two refusals of
    // sector 2. These 558 ACKs accept the third copy of sector 2 and sectors 3 to 559.
    replies += acks(SECTORS - 2);
    Scripted run(replies);
    Session s = run.session();
    const TransferReport r = s.put_image("P", image);

    Bytes expected = bytes_of("SP") + Bytes{0x00, 0x06};
    const auto worked = worked_examples();
    expected += worked[0].wire + worked[1].wire + worked[2].wire + worked[2].wire + worked[2].wire;
    for (int k = 3; k < SECTORS; ++k) expected += sector_wire(image, k);
    expected.push_back(0x00);
    EXPECT_EQ(run.line.out, expected);
    EXPECT_EQ(r.refusals, 2);
}

TEST(ClientPut, CorruptCrcSpoilsOnlyTheFirstCopy) {
    Scripted run(Bytes{0x00, 0x06, 0x06, 0x15} + acks(SECTORS - 2));
    run.options.corrupt_crc = 2;
    Session s = run.session();
    const TransferReport r = s.put_image("Z", Image(IMAGE, 0));
    const Bytes zero{0x00, 0x00, 0x00, 0x00};
    // Sectors 0 and 1 go out clean, then the first copy of sector 2 carries 0xFF in place of its
    // high CRC byte 0x00. The loop starts at 2 again because the repeat must be correct.
    Bytes expected =
        bytes_of("SZ") + Bytes{0x00, 0x06} + zero + zero + Bytes{0x00, 0x00, 0x00, 0xFF};
    for (int k = 2; k < SECTORS; ++k) expected += zero;
    expected.push_back(0x00);
    EXPECT_EQ(run.line.out, expected);
    EXPECT_EQ(r.refusals, 1);
}

TEST(ClientPut, ServerAcceptingAWrongCrcIsAViolation) {
    Scripted run(Bytes{0x00} + acks(SECTORS));
    // The script acknowledges everything, including the spoiled sector 0. A server that checked
    // the CRC could not do that, so put_image must throw instead of going on.
    run.options.corrupt_crc = 0;
    Session s = run.session();
    try {
        s.put_image("Z", Image(IMAGE, 0));
        FAIL() << "accepted";
    } catch (const ClientError& e) {
        EXPECT_EQ(e.status(), EXIT_VIOLATION);
    }
}

TEST(ClientPut, LocalFileOfWrongSizeFailsBeforeSendingAnything) {
    const auto dir = std::filesystem::path(::testing::TempDir());
    for (const std::size_t size : {IMAGE - 1, IMAGE + 1}) {
        const auto path = dir / "a2client_short.dsk";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the session reads it.
        std::ofstream(path, std::ios::binary) << std::string(size, '\0');
        Scripted run(Bytes{0x00});
        Session s = run.session();
        EXPECT_EQ(s.run({{Command::Kind::Put, path.string(), "N", {}, 0}}), EXIT_USAGE) << size;
        EXPECT_TRUE(run.line.out.empty());
        EXPECT_NE(run.messages.str().find(std::to_string(size) + " bytes"), std::string::npos);
        std::filesystem::remove(path);
    }
    Scripted run(Bytes{0x00});
    Session s = run.session();
    EXPECT_EQ(s.run({{Command::Kind::Put, (dir / "no_such.dsk").string(), "N", {}, 0}}),
              EXIT_USAGE);
    EXPECT_TRUE(run.line.out.empty());
}

TEST(ErrorStatus, EndsTheRunWithStatusTwoAndSkipsTheRest) {
    struct Case {
        Command::Kind kind;
        std::uint8_t status;
        const char* text;
        int exit;
    };
    const Case cases[] = {
        {Command::Kind::Get, 0x1A, "server answered STATUS_CANT_OPEN (0x1A)", EXIT_SERVER_STATUS},
        {Command::Kind::Get, 0x1E, "server answered STATUS_SIZE (0x1E)", EXIT_SERVER_STATUS},
        {Command::Kind::Put, 0x1C, "server answered STATUS_EXISTS (0x1C)", EXIT_SERVER_STATUS},
        {Command::Kind::Put, 0x1A, "server answered STATUS_CANT_OPEN (0x1A)", EXIT_SERVER_STATUS},
        {Command::Kind::Get, 0x07, "unexpected status byte 0x07", EXIT_VIOLATION},
    };
    const auto local = (std::filesystem::path(::testing::TempDir()) / "a2client_zero.dsk").string();
    // A put checks the size of its local file before it sends a byte, so the put cases need a
    // full-size file to get as far as the server's status.
    std::ofstream(local, std::ios::binary) << std::string(IMAGE, '\0');
    for (const Case& c : cases) {
        Scripted run(Bytes{c.status});
        Session s = run.session();
        const bool get = c.kind == Command::Kind::Get;
        // The two strings swap roles: a get names the server's file first and the local one
        // second, a put the other way round. The Raw command after it must not run, so 0x44 must
        // not show up in the output.
        const int status = s.run({{c.kind, get ? "N" : local, get ? local : "N", {}, 0},
                                  {Command::Kind::Raw, {}, {}, {0x44}, 0}});
        EXPECT_EQ(status, c.exit) << c.text;
        // The output stops at the name's terminator: an error status gets no header ACK.
        EXPECT_EQ(run.line.out, (Bytes{static_cast<std::uint8_t>(get ? 'R' : 'S'), 'N', 0x00}))
            << c.text;
        EXPECT_NE(run.messages.str().find(c.text), std::string::npos) << run.messages.str();
    }
    std::filesystem::remove(local);
}

TEST(ClientNameField, OptionsShapeTheBytesAfterTheCommand) {
    struct Case {
        bool high_bit;
        std::uint8_t terminator;
        bool no_terminator;
        Bytes field;
    };
    // The high bit applies to the name's characters only: 'A', '.', 'D' (0x41, 0x2E, 0x44) become
    // 0xC1, 0xAE, 0xC4, while the terminator is sent as given.
    const Case cases[] = {
        {false, 0x00, false, {'A', '.', 'D', 0x00}}, {true, 0x00, false, {0xC1, 0xAE, 0xC4, 0x00}},
        {false, 0x80, false, {'A', '.', 'D', 0x80}}, {true, 0x80, false, {0xC1, 0xAE, 0xC4, 0x80}},
        {false, 0x00, true, {'A', '.', 'D'}},
    };
    for (const Case& c : cases) {
        // An error status ends the get right after the name field, so the output is just the
        // command and the field under test.
        Scripted run(Bytes{0x1A});
        run.options.name_high_bit = c.high_bit;
        run.options.name_terminator = c.terminator;
        run.options.name_no_terminator = c.no_terminator;
        Session s = run.session();
        Image got;
        EXPECT_THROW(s.get_image("A.D", got), ClientError);
        EXPECT_EQ(run.line.out, Bytes{'R'} + c.field);
    }
}

TEST(StopAfter, GoesSilentHoldsThenCarriesOnOrEndsWithFive) {
    const Image image(IMAGE, 0);
    for (const bool more : {false, true}) {
        // The server has sent sector 2 and waits for its reply; its bytes are dropped.
        Scripted run(Bytes{0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        run.options.stop_after = 2;
        run.options.hold_ms = 10;
        Session s = run.session();
        std::vector<Command> cmds{{Command::Kind::Get, "N", "/nonexistent/x", {}, 0}};
        if (more) cmds.push_back({Command::Kind::Raw, {}, {}, {0x44}, 0});
        EXPECT_EQ(s.run(cmds), more ? EXIT_OK : EXIT_STOPPED);
        // After the terminator come ACKs for the header and sectors 0 and 1. Sector 2 arrives
        // whole but gets no reply.
        Bytes expected{'R', 'N', 0x00, 0x06, 0x06, 0x06};
        if (more) expected.push_back(0x44);
        EXPECT_EQ(run.line.out, expected);
        EXPECT_NE(run.messages.str().find("stopped after sector 2 as asked"), std::string::npos);
    }
    // A put stops sending: the header ACK and nothing after it.
    Scripted run(Bytes{0x00});
    run.options.stop_after = 0;
    run.options.hold_ms = 0;
    Session s = run.session();
    try {
        s.put_image("N", image);
        FAIL();
    } catch (const ClientError& e) {
        EXPECT_EQ(e.status(), EXIT_STOPPED);
    }
    EXPECT_EQ(run.line.out, (Bytes{'S', 'N', 0x00, 0x06}));
}

TEST(Waits, SilenceTimesOutNamingWhatWasAwaitedAndAHangUpIsSix) {
    struct Case {
        Bytes stream;
        bool hang_up;
        int exit;
        const char* text;
    };
    // The second stream ends after a zero delta with its run index still to come, so the wait
    // belongs to sector 0. The third completes sector 0 with four zeros, so the wait moves to
    // sector 1, which is sector 14 of the track. The last one throws from the line instead of
    // timing out.
    const Case cases[] = {
        {{}, false, EXIT_TIMEOUT, "timed out waiting for the status byte of get N"},
        {{0x00, 0x10, 0x00},
         false,
         EXIT_TIMEOUT,
         "timed out waiting for sector 0 (track 0, sector 15) of get N"},
        {{0x00, 0x00, 0x00, 0x00, 0x00}, false, EXIT_TIMEOUT, "sector 1 (track 0, sector 14)"},
        {{0x00}, true, EXIT_GONE, "the line went away"},
    };
    for (const Case& c : cases) {
        Scripted run(c.stream);
        run.line.hang_up_when_dry = c.hang_up;
        Session s = run.session();
        EXPECT_EQ(s.run({{Command::Kind::Get, "N", "/nonexistent/x", {}, 0}}), c.exit) << c.text;
        EXPECT_NE(run.messages.str().find(c.text), std::string::npos) << run.messages.str();
    }
}

TEST(ExpectSilence, AnyByteIsAViolation) {
    Scripted quiet(Bytes{});
    Session q = quiet.session();
    EXPECT_EQ(q.run({{Command::Kind::ExpectSilence, {}, {}, {}, 5}}), EXIT_OK);

    Scripted noisy(Bytes{0x41});
    Session n = noisy.session();
    EXPECT_EQ(n.run({{Command::Kind::ExpectSilence, {}, {}, {}, 5}}), EXIT_VIOLATION);
    EXPECT_NE(noisy.messages.str().find("sent 0x41"), std::string::npos);
}

// A batch client goes straight on: the command after a get goes in the same write as
// its completion byte; without --batch the completion byte goes alone (with the last
// ACK, which no wait separates from it).
TEST(Batch, TheNextCommandGoesInTheSameWriteAsTheCompletionByte) {
    // The process id in the name keeps test processes running at the same time from sharing this
    // file.
    const std::string local =
        (std::filesystem::temp_directory_path() / ("a2client-batch-" + std::to_string(getpid())))
            .string();
    const Bytes ack_and_completion{0x06, 0x00};
    const Bytes command{0x44};
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch);
        Scripted run(server_get_stream(fixture_image()));
        run.options.batch = batch;
        Session s = run.session();
        EXPECT_EQ(s.run({{Command::Kind::Get, "X.DSK", local, {}, 0},
                         {Command::Kind::Raw, {}, {}, command, 0}}),
                  EXIT_OK);
        // The check has to stop the test here, as end()[-2] below needs at least two recorded
        // writes.
        ASSERT_GE(run.line.writes.size(), 2u);
        if (batch) {
            EXPECT_EQ(run.line.writes.back(), ack_and_completion + command);
        } else {
            EXPECT_EQ(run.line.writes.end()[-2], ack_and_completion);
            EXPECT_EQ(run.line.writes.back(), command);
        }
    }
    std::filesystem::remove(local);
}

TEST(Raw, SendsExactlyTheBytesAndKeyNeedsATerminal) {
    Scripted run(Bytes{});
    Session s = run.session();
    // 0xC4 has its high bit set and 0x00 is a terminator elsewhere; neither may be changed or
    // dropped in a raw send.
    EXPECT_EQ(s.run({{Command::Kind::Raw, {}, {}, {0x00, 0xC4, 0x7F}, 0}}), EXIT_OK);
    EXPECT_EQ(run.line.out, (Bytes{0x00, 0xC4, 0x7F}));
    EXPECT_EQ(s.run({{Command::Kind::Key, {}, {}, {0x1B}, 0}}), EXIT_USAGE);

    Bytes typed;
    // The last argument receives the bytes of key commands. Without it, as in the session above, a
    // key command ends with EXIT_USAGE.
    Session with_terminal(run.line, run.options, run.listing, run.messages,
                          [&](const Bytes& k) { typed += k; });
    EXPECT_EQ(with_terminal.run({{Command::Kind::Key, {}, {}, {0x1B, 0x0C}, 0}}), EXIT_OK);
    EXPECT_EQ(typed, (Bytes{0x1B, 0x0C}));
}

}  // namespace
}  // namespace a2client::test
