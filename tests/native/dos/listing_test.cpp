// Directory listings as the Apple II receives them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "tests/native/dos/session.h"

namespace {

using test::Bytes;
using test::DosSession;

// Builds the expected heading for a 40-column screen. A first line that fills its row exactly gets
// no return, as the cursor has already wrapped: a 10-character path gives 23 characters and a
// return, a 27-character one gives 40 and none. A row of dashes follows.
std::string header(const std::string& path) {
    std::string h = "DIRECTORY OF " + path;
    if (h.size() % 40 != 0) h += '\r';
    return h + std::string(40, '-');
}

// Built from iterators, so the zero bytes of the end and pause markers stay in the string.
std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

void touch(const std::string& name) {
    test::write_file(name, {1, 2, 3});
}

// Runs a whole session around one listing and returns all the bytes that listing produced. The
// reply is what the Apple answers at a pause, and any value but 0 goes on; the bytes in after are
// sent once the listing is complete.
Bytes list_once(std::uint8_t pause_reply = 0x20, Bytes after = {}) {
    DosSession session;
    Bytes stream;
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              stream = test::apple::list(pty, pause_reply);
                              if (!after.empty()) pty.write(after);
                          }),
              0);
    return stream;
}

// Fields are 14, 14 and 12 wide, which makes a 40-column line of three names, so the fourth name
// starts at offset 40. Two zero bytes end the stream.
TEST(Listing, FourFilesFillOneLineAndStartTheNext) {
    test::TempDir dir;
    for (const char* n : {"A.DSK", "B.DSK", "C.DSK", "D.DSK"}) touch(n);
    const std::string stream = text(list_once());
    const std::string head = header(dir.path().string());
    ASSERT_EQ(stream.substr(0, head.size()), head);
    const std::string body = stream.substr(head.size());
    ASSERT_EQ(body.size(), 14u + 14 + 12 + 14 + 2);
    // The names are taken from wherever they landed, because the order of a directory is not
    // fixed. The layout is checked with them as found, and the set of names after sorting.
    std::vector<std::string> names = {body.substr(0, 5), body.substr(14, 5), body.substr(28, 5),
                                      body.substr(40, 5)};
    const std::string expected = names[0] + std::string(9, ' ') + names[1] + std::string(9, ' ') +
                                 names[2] + std::string(7, ' ') + names[3] + std::string(9, ' ') +
                                 std::string("\0\0", 2);
    EXPECT_EQ(body, expected);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.DSK", "B.DSK", "C.DSK", "D.DSK"}));
}

// Every name in the layout's 12 columns, as DOS shows a long-name directory, and the
// same on every listing.
TEST(Listing, LongAndLowerCaseNamesAreShownByTheirShortNames) {
    test::TempDir dir;
    for (const char* n : {"A Very Long Disk Name.dsk", "game.dsk", "Twin.dsk", "TWIN.DSK"}) {
        touch(n);
    }
    const std::string stream = text(list_once());
    // Which of the two twins gets ~1 must not change between sessions, so a second listing has to
    // match byte for byte.
    EXPECT_EQ(text(list_once()), stream);
    const std::string head = header(dir.path().string());
    ASSERT_EQ(stream.substr(0, head.size()), head);
    const std::string body = stream.substr(head.size());
    ASSERT_EQ(body.size(), 14u + 14 + 12 + 14 + 2) << body;
    std::vector<std::string> names;
    // These are the starts of the four fields. Each is read 12 wide, the longest short name;
    // AVERYL~1.DSK fills it with no space, so find returns npos and substr keeps it whole.
    for (std::size_t at : {0, 14, 28, 40}) {
        const std::string field = body.substr(at, 12);
        names.push_back(field.substr(0, field.find(' ')));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"AVERYL~1.DSK", "GAME.DSK", "TWIN~1.DSK", "TWIN~2.DSK"}));
}

TEST(Listing, OnlyPlainFilesAreListed) {
    test::TempDir dir;
    // The directory, the dot file and the FIFO must each be passed over, which leaves an empty
    // listing: NO FILES straight after the dashes, then the end marker.
    std::filesystem::create_directory("SUBDIR");
    touch(".hidden");
    mkfifo("PIPE", 0600);
    const std::string empty = header(dir.path().string()) + "NO FILES" + std::string("\0\0", 2);
    EXPECT_EQ(text(list_once()), empty);
    touch("ONE.DSK");
    EXPECT_EQ(text(list_once()), header(dir.path().string()) + "ONE.DSK" + std::string(7, ' ') +
                                     std::string("\0\0", 2));
}

TEST(Listing, APathEndingAtTheLineEdgeSendsNoReturnAndCountsALine) {
    test::TempDir dir;
    // Make the path 27 characters long: 13 + 27 = 40.
    std::string sub(27 - dir.path().string().size() - 1, 'p');
    // The name's length makes up what the temporary path lacks: with a path of 15 characters it is
    // 11, plus 1 for the slash. The temporary path must be shorter than 26 characters for this to
    // work.
    std::filesystem::create_directory(sub);
    std::filesystem::current_path(sub);
    // 54 names fill 18 lines, and the 55th is needed because a pause comes only when another name
    // is still to be sent.
    for (int i = 0; i < 55; ++i) touch("F" + std::to_string(100 + i) + ".DSK");
    const std::string stream = text(list_once());
    const std::string head =
        "DIRECTORY OF " + std::filesystem::current_path().string() + std::string(40, '-');
    ASSERT_EQ(stream.substr(0, head.size()), head);
    // The count starts at 3: the pause comes after 18 lines (54 names).
    EXPECT_EQ(stream.find(std::string("\0\1", 2)), head.size() + 18 * 40);
}

// One row of the table below: how many files exist, what the Apple answers at a pause, whether a
// pause is expected and how many names must arrive in all.
struct PauseCase {
    int files;
    std::uint8_t reply;
    bool paused;
    int names_sent;
};

// GoogleTest calls this to describe a failing case. The cast prints the reply as a number, where a
// uint8_t would come out as a character.
void PrintTo(const PauseCase& c, std::ostream* os) {
    *os << c.files << " files, reply " << static_cast<int>(c.reply);
}

class Pauses : public ::testing::TestWithParam<PauseCase> {};

// 19 lines of three names are 57 files, so 57 end without a pause and a 58th brings one. Answering
// it with 0 leaves that last name unsent, and any other reply lets it through.
TEST_P(Pauses, ComeAfterNineteenLines) {
    const PauseCase c = GetParam();
    test::TempDir dir;
    for (int i = 0; i < c.files; ++i) touch("F" + std::to_string(100 + i) + ".DSK");
    // Bytes after the reply are thrown away at the end, never taken as commands.
    const std::string stream = text(list_once(c.reply, {'Z', 'Z'}));
    const std::string head = header(dir.path().string());
    // Neither the header nor a name holds a zero byte, so the first 00 01 found is the first
    // pause. Its place is checked only when one is expected.
    const std::size_t pause = stream.find(std::string("\0\1", 2));
    EXPECT_EQ(pause != std::string::npos, c.paused);
    if (c.paused) {
        EXPECT_EQ(pause, head.size() + 19 * 40);
    }
    int names = 0;
    // Each name made above has the extension once, so counting it counts the names sent.
    for (std::size_t at = stream.find(".DSK"); at != std::string::npos;
         at = stream.find(".DSK", at + 1)) {
        ++names;
    }
    EXPECT_EQ(names, c.names_sent);
    // A listing stopped by a 0 still closes with the normal end marker.
    EXPECT_EQ(stream.substr(stream.size() - 2), std::string("\0\0", 2));
}

INSTANTIATE_TEST_SUITE_P(Cases, Pauses,
                         ::testing::Values(PauseCase{57, 0x20, false, 57},
                                           PauseCase{58, 0x20, true, 58},
                                           PauseCase{58, 0x80, true, 58},  // only 0 stops
                                           PauseCase{58, 0x00, true, 57},
                                           PauseCase{121, 0x01, true, 121}),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores. The reply
                             // is part of the name because three cases share 58 files; the one
                             // with 0x80 becomes 58_files_reply_128.
                             return std::to_string(info.param.files) + "_files_reply_" +
                                    std::to_string(info.param.reply);
                         });

TEST(Listing, AZeroFromTheAppleStopsAfterTheCurrentName) {
    test::TempDir dir;
    for (int i = 0; i < 10; ++i) touch("F" + std::to_string(100 + i) + ".DSK");
    DosSession session;
    Bytes stream;
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              // All three bytes go out in one write, so both replies are already
                              // waiting while the first names are sent, without any pause having
                              // been announced.
                              pty.write({protocol::CMD_DIR, 0x41, 0x00});
                              // To the listing's end: names and the header hold no 00.
                              while (stream.size() < 2 || stream[stream.size() - 2] != 0x00 ||
                                     stream.back() != 0x00) {
                                  stream.push_back(pty.read_byte());
                              }
                          }),
              0);
    const Bytes more = session.com1().read_available();  // the program has ended
    EXPECT_TRUE(more.empty()) << more.size() << " bytes after the end";
    const std::string head = header(dir.path().string());
    // The 0x41 is dropped after the first name, the 0x00 ends after the second.
    EXPECT_EQ(text(stream).size(), head.size() + 28 + 2);
    EXPECT_EQ(text(stream).substr(text(stream).size() - 2), std::string("\0\0", 2));
}

TEST(Listing, EscBetweenEntriesStillEndsTheListing) {
    test::TempDir dir;
    for (int i = 0; i < 5; ++i) touch("F" + std::to_string(100 + i) + ".DSK");
    DosSession session;
    // The trigger is set before the run and presses Esc as soon as the screen announces the
    // listing, before a name has gone out. The stream must then be the heading and the end marker
    // with nothing between.
    session.console().add_trigger(
        [](const pc::Screen& s) {
            return s.row_utf8(9).rfind("Sending directory listing", 0) == 0;
        },
        "\x1b");
    Bytes stream;
    EXPECT_EQ(
        session.run({"1", "115200"}, [&](test::Pty& pty) { stream = test::apple::list(pty); }), 0);
    EXPECT_EQ(text(stream), header(dir.path().string()) + std::string("\0\0", 2));
    EXPECT_EQ(session.row(12).find("\u25A0"), std::string::npos);
}

TEST(Listing, EscAtAPauseAbandonsItWithoutAnEnd) {
    test::TempDir dir;
    for (int i = 0; i < 70; ++i) touch("F" + std::to_string(100 + i) + ".DSK");
    DosSession session;
    // The flag is set by the Apple's side and read by the console trigger while the session runs,
    // hence atomic.
    std::atomic<bool> paused = false;
    session.console().add_trigger([&](const pc::Screen&) { return paused.load(); }, "\x1b");
    Bytes stream;
    EXPECT_EQ(session.run({"1", "115200"},
                          [&](test::Pty& pty) {
                              pty.write_byte(protocol::CMD_DIR);
                              // Reads up to the pause marker and then sends no reply, so the
                              // program is left waiting. 70 files are well over the 57 that fit
                              // before a pause.
                              for (;;) {
                                  stream.push_back(pty.read_byte());
                                  const std::size_t n = stream.size();
                                  if (n >= 2 && stream[n - 2] == 0x00 && stream[n - 1] == 0x01)
                                      break;
                              }
                              // Raised only after the marker has been read, so Esc can't come
                              // earlier and end the listing between two names, which would send an
                              // end marker.
                              paused = true;
                          }),
              0);
    // Nothing more came before the program ended: no DIR_END after an abort.
    const Bytes after = session.com1().read_available();
    EXPECT_TRUE(after.empty()) << after.size() << " more bytes";
}

}  // namespace
