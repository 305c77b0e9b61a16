// DOS file services over real files in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/pc_contract.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// Walks a whole search in the current directory and maps the names DOS sees to their sizes. A name
// given twice fails the test, since emplace refuses the duplicate.
std::map<std::string, long> search() {
    std::map<std::string, long> found;
    pc::ffblk block;
    for (int r = pc::findfirst("*.*", &block); r == 0; r = pc::findnext(&block)) {
        EXPECT_TRUE(found.emplace(block.ff_name, block.ff_fsize).second) << block.ff_name;
    }
    return found;
}

// One of everything a directory can hold.
void make_mixed_directory() {
    test::write_file("DISK.DSK", test::Bytes(143360, 1));
    test::write_file("empty", {});
    test::write_file(".hidden", test::Bytes(5));
    fs::create_directory("sub");
    mkfifo("pipe", 0600);
    symlink("DISK.DSK", "link");
    symlink("gone", "dangling");
    symlink("sub", "dirlink");
    symlink("/etc/passwd", "outside");  // a file, but not in the served directory
    symlink("..", "up");
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, "sock");
    // bind() is what creates the socket's directory entry. A failed ASSERT returns from this
    // helper alone, so the calling test would still run on.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << "the socket file";
    // Closing the descriptor leaves the entry "sock" in the directory.
    close(s);
}

TEST(FindFiles, ListsPlainFilesAndLinksToThemOnly) {
    test::TempDir dir;
    make_mixed_directory();
    // Names come back in upper case, and LINK carries the size of its target. The hidden file is
    // left out although it is a plain file, and so is "outside", whose target is a regular file
    // beyond the directory.
    const std::map<std::string, long> expected = {
        {"DISK.DSK", 143360}, {"EMPTY", 0}, {"LINK", 143360}};
    EXPECT_EQ(search(), expected);
}

// The search gives names in name order, whatever order the host keeps them in and
// whatever their case: the listing shows them as it gets them.
TEST(FindFiles, NamesComeInNameOrderBlindToCase) {
    test::TempDir dir;
    std::vector<std::string> made;
    // Name order is text order, not number order: DISK10 comes before DISK2.
    for (int n = 1; n <= 40; ++n) made.push_back("DISK" + std::to_string(n));
    for (const char* name : {"apple.dsk", "Zebra.DSK", "mango.po", "LongNameNoSpaces.dsk"}) {
        made.emplace_back(name);
    }
    for (const std::string& name : made) test::write_file(name, {});
    std::vector<std::string> shown;
    pc::ffblk block;
    for (int r = pc::findfirst("*.*", &block); r == 0; r = pc::findnext(&block)) {
        shown.emplace_back(block.ff_name);
    }
    // Stops the test on a short list, so front() and back() below are never called on an empty
    // vector.
    ASSERT_EQ(shown.size(), made.size());
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << ::testing::PrintToString(shown);
    // In plain byte order "Zebra.DSK" would come before "apple.dsk", because capitals sort first;
    // ignoring case puts APPLE.DSK at the front.
    EXPECT_EQ(shown.front(), "APPLE.DSK");
    EXPECT_EQ(shown.back(), "ZEBRA.DSK");
}

TEST(FindFiles, EmptyDirectoryAndOtherPatternsFindNothing) {
    test::TempDir dir;
    pc::ffblk block;
    EXPECT_EQ(pc::findfirst("*.*", &block), -1);
    EXPECT_EQ(pc::findnext(&block), -1) << "safe after the end";
    test::write_file("A.DSK", {});
    // A.DSK exists and would match this pattern, yet the search reports nothing for it.
    EXPECT_EQ(pc::findfirst("*.DSK", &block), -1);
    EXPECT_EQ(pc::findfirst("*.*", &block), 0);
    EXPECT_EQ(pc::findfirst("*.*", &block), 0) << "a new search restarts";
}

// The question is whether the name is taken, not whether it leads anywhere: "dangling" counts
// although its target "gone" is missing.
TEST(EntryExists, SeesEveryKindOfEntryIncludingADanglingLink) {
    test::TempDir dir;
    make_mixed_directory();
    for (const char* name : {"DISK.DSK", ".hidden", "sub", "pipe", "dangling", "sock"}) {
        EXPECT_TRUE(pc::entry_exists(name)) << name;
    }
    EXPECT_FALSE(pc::entry_exists("nothing"));
}

// The pipe has no writer, so an ordinary blocking open for reading would hang the test here. The
// paths through "up" are refused because that link leaves the directory, even when reached by way
// of "sub/..".
TEST(OpenRead, OpensRegularFilesOnlyAndNeverBlocks) {
    test::TempDir dir;
    make_mixed_directory();
    for (const char* name : {"sub", "pipe", "dangling", "sock", "nothing", "dirlink", "outside",
                             "up/x", "sub/../up/x"}) {
        EXPECT_EQ(pc::dos_open_read(name), -1) << name;
    }
    // "dirlink" leads to "sub", and ".." from there comes back to the starting directory, so the
    // path never leaves it.
    const int inside = pc::dos_open_read("dirlink/../DISK.DSK");
    EXPECT_GE(inside, 0) << "a link that stays inside is followed";
    pc::dos_close(inside);
    EXPECT_EQ(pc::dos_open_read("/dev/null"), -1) << "a device";
    const int h = pc::dos_open_read("link");
    ASSERT_GE(h, 0);
    // The opened handle must not carry O_NONBLOCK, whatever was needed to get past the pipe
    // without waiting.
    EXPECT_FALSE(fcntl(h, F_GETFL) & O_NONBLOCK) << "reads block like a file's should";
    EXPECT_EQ(pc::dos_file_length(h), 143360);
    pc::dos_close(h);
}

// Working in "served" makes the scratch directory itself the outside, so the test can look there
// for a stray NEW.DSK.
TEST(CreateNew, NeverCreatesThroughALinkLeadingOutside) {
    test::TempDir dir;
    fs::create_directory("served");
    fs::current_path("served");
    symlink("..", "up");
    pc::OpenError error = pc::OpenError::none;
    EXPECT_EQ(pc::dos_create_new("up/NEW.DSK", &error), -1);
    EXPECT_EQ(error, pc::OpenError::cant_open);
    // "up/served" really is on the disk, since "up" leads to the parent of "served"; the answer is
    // still false because the path goes outside.
    EXPECT_FALSE(pc::entry_exists("up/served")) << "nothing outside is looked at";
    EXPECT_FALSE(fs::exists(dir.path() / "NEW.DSK"));
}

// Two kinds of refusal are told apart: exists when the name is taken, even by a dangling link, and
// cant_open when the path cannot lead to a new file.
TEST(CreateNew, RefusesAnyExistingEntryWithExists) {
    test::TempDir dir;
    make_mixed_directory();
    for (const char* name : {"DISK.DSK", "sub", "dangling", "link", "pipe"}) {
        pc::OpenError error = pc::OpenError::none;
        EXPECT_EQ(pc::dos_create_new(name, &error), -1) << name;
        EXPECT_EQ(error, pc::OpenError::exists) << name;
    }
    EXPECT_FALSE(pc::entry_exists("gone")) << "the dangling link's target was not created";
    // Nothing of these names exists: a name ending in '/', a loop of links on the way.
    symlink("loop", "loop");
    // In turn: a missing parent, a trailing slash, a link that points to itself, and a missing
    // directory below a real one.
    for (const char* name : {"nodir/x", "NEW/", "loop/X", "sub/nodir/x"}) {
        pc::OpenError error = pc::OpenError::none;
        EXPECT_EQ(pc::dos_create_new(name, &error), -1) << name;
        EXPECT_EQ(error, pc::OpenError::cant_open) << name;
    }
    EXPECT_FALSE(fs::exists("NEW"));
}

// A long-name directory as DOS sees it: short names in the search, and every call
// taking them, or the long name with its case ignored.
class LongNames : public ::testing::Test {
  protected:
    // dir_ is built before SetUp runs, so these files land in the scratch directory. The sizes all
    // differ, which lets a test tell by length which file a name reached. The Twin and Sub pairs
    // differ in case alone and need a host file system that keeps case apart.
    void SetUp() override {
        test::write_file("LongNames.dsk", test::Bytes(143360, 1));
        test::write_file("game.dsk", test::Bytes(10, 2));
        test::write_file("Twin.dsk", test::Bytes(20, 3));
        test::write_file("TWIN.DSK", test::Bytes(30, 4));
        fs::create_directory("Disks");
        test::write_file("Disks/Inner Disk.dsk", test::Bytes(40, 5));
        fs::create_directory("Sub");
        fs::create_directory("SUB");
    }
    // The size of what a name opens for reading; -1 when it opens nothing.
    static long opened_size(const char* name) {
        const int h = pc::dos_open_read(name);
        if (h < 0) return -1;
        const long size = pc::dos_file_length(h);
        pc::dos_close(h);
        return size;
    }
    test::TempDir dir_;
};

TEST_F(LongNames, TheSearchGivesEachFileAShortName) {
    // "LongNames" has nine letters, so it is cut to six plus ~1. "game.dsk" fits and is just put
    // in upper case. The twins would both become TWIN.DSK, so they are numbered: the 30-byte
    // TWIN.DSK gets ~1 and the 20-byte Twin.dsk gets ~2. Directories are not listed.
    const std::map<std::string, long> expected = {
        {"LONGNA~1.DSK", 143360}, {"GAME.DSK", 10}, {"TWIN~1.DSK", 30}, {"TWIN~2.DSK", 20}};
    EXPECT_EQ(search(), expected);
    EXPECT_EQ(search(), expected) << "the same on every search";
}

TEST_F(LongNames, ANameOpensTheOneFileThatAnswersToIt) {
    // "Inner Disk" loses its space before it is cut, which gives INNERD~1. "sub/x" fails already
    // at its directory, which both Sub and SUB answer to.
    const struct {
        const char* name;
        long size;
    } cases[] = {
        {"LONGNA~1.DSK", 143360}, {"longna~1.dsk", 143360},   {"LONGNAMES.DSK", 143360},
        {"GAME.DSK", 10},         {"game.dsk", 10},           {"TWIN~1.DSK", 30},
        {"TWIN~2.DSK", 20},       {"DISKS/INNERD~1.DSK", 40}, {"disks/inner disk.DSK", 40},
        {"TWIN.DSK", -1},  // two files answer to it, even spelt exactly
        {"Twin.dsk", -1},         {"LONGNA~2.DSK", -1},       {"sub/x", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(opened_size(c.name), c.size) << c.name;
    // TWIN.DSK exists here although it opens nothing above: for existence it is enough that some
    // entry answers, while opening needs exactly one.
    for (const char* name : {"longnames.DSK", "TWIN.DSK", "disks", "DISKS/innerd~1.dsk"}) {
        EXPECT_TRUE(pc::entry_exists(name)) << name;
    }
    for (const char* name : {"LONGNA~2.DSK", "NEW.DSK", "sub/x"}) {
        EXPECT_FALSE(pc::entry_exists(name)) << name;
    }
}

TEST_F(LongNames, ACreatedNameIsKeptAsGivenUnlessAnEntryAnswersToIt) {
    // Each of these is answered by an existing entry, through its short name or its long name with
    // case ignored. Creating it would leave two files answering to one name.
    for (const char* name : {"Game.DSK", "LONGNA~1.DSK", "longnames.dsk", "twin.dsk", "TWIN~2.DSK",
                             "DISKS/INNERD~1.DSK", "DISKS"}) {
        pc::OpenError error = pc::OpenError::none;
        EXPECT_EQ(pc::dos_create_new(name, &error), -1) << name;
        EXPECT_EQ(error, pc::OpenError::exists) << name;
    }
    pc::OpenError error = pc::OpenError::none;
    EXPECT_EQ(pc::dos_create_new("SUB/NEW.DSK", &error), -1) << "which SUB is meant?";
    EXPECT_EQ(error, pc::OpenError::cant_open);
    // The directory part is matched without regard to case, so DISKS finds "Disks", but the new
    // last part keeps its spelling.
    for (const char* name : {"new.dsk", "DISKS/New Disk.dsk"}) {
        const int h = pc::dos_create_new(name, &error);
        EXPECT_GE(h, 0) << name;
        pc::dos_close(h);
    }
    EXPECT_TRUE(fs::exists("new.dsk"));
    EXPECT_FALSE(fs::exists("NEW.DSK")) << "created as given";
    EXPECT_TRUE(fs::exists("Disks/New Disk.dsk"));
    // The file is stored as "new.dsk", and the search shows it in upper case.
    EXPECT_EQ(search().count("NEW.DSK"), 1u);
}

TEST(CreateNew, WritesReadsBackAndHonoursTheUmask) {
    test::TempDir dir;
    const mode_t old_mask = umask(022);
    // Starts as exists so that the check for none proves a successful call sets it.
    pc::OpenError error = pc::OpenError::exists;
    const int h = pc::dos_create_new("NEW.DSK", &error);
    // The umask belongs to the whole process, so it is put back before any ASSERT can leave the
    // test.
    umask(old_mask);
    ASSERT_GE(h, 0);
    EXPECT_EQ(error, pc::OpenError::none);
    const test::Bytes image = test::random_image(3);
    EXPECT_EQ(pc::dos_write(h, image.data(), image.size()), static_cast<long>(image.size()));
    EXPECT_TRUE(pc::dos_commit(h));
    EXPECT_EQ(pc::dos_file_length(h), static_cast<long>(image.size()));
    pc::dos_close(h);
    struct stat st;
    ASSERT_EQ(stat("NEW.DSK", &st), 0);
    // 0666 with the bits of 022 taken away is 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    const int r = pc::dos_open_read("NEW.DSK");
    // Ten bytes more than the file holds, so the long read below must stop at the end of the file
    // and return the true size.
    test::Bytes back(image.size() + 10);
    EXPECT_EQ(pc::dos_read(r, back.data(), 100), 100);
    // Without the rewind the next read would start at byte 100 and come back 100 bytes short.
    ASSERT_TRUE(pc::dos_rewind(r));
    EXPECT_EQ(pc::dos_read(r, back.data(), back.size()), static_cast<long>(image.size()));
    back.resize(image.size());
    EXPECT_EQ(back, image);
    EXPECT_EQ(pc::dos_read(r, back.data(), 1), 0) << "end of file";
    pc::dos_close(r);
}

// Going past RLIMIT_FSIZE raises SIGXFSZ, which kills a process by default. The limit is set in a
// child so that it cannot affect the other tests.
TEST(CreateNew, AFileSizeLimitGivesAShortWriteNotDeath) {
    test::TempDir dir;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        pc::OpenError error;
        const int h = pc::dos_create_new("BIG.DSK", &error);
        const test::Bytes data(4096, 0xAA);
        const long first = pc::dos_write(h, data.data(), data.size());
        const long second = pc::dos_write(h, data.data(), data.size());
        // Of the first 4096 bytes 1000 fit, and the second write starts at the limit and gets 0.
        // _exit runs no destructors, so the child's copy of dir does not clean up the directory
        // the parent still uses.
        _exit(first == 1000 && second == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Getcwd, GivesThePathOrFalseWhenItDoesNotFit) {
    test::TempDir dir;
    const std::string path = fs::current_path().string();
    // One byte more than the path, for the NUL: the exact fit must succeed, and a size one smaller
    // must fail.
    std::string buf(path.size() + 1, 'x');
    ASSERT_TRUE(pc::getcwd(buf.data(), buf.size()));
    EXPECT_EQ(std::string(buf.c_str()), path);
    EXPECT_FALSE(pc::getcwd(buf.data(), path.size())) << "no room for the NUL";
    EXPECT_FALSE(pc::getcwd(buf.data(), 0));
}

// Reading the clock before and after brackets the value, so a second ticking over during the test
// does no harm.
TEST(TimeSeconds, FollowsTheSystemClock) {
    const long before = static_cast<long>(time(nullptr));
    const long now = pc::time_seconds();
    EXPECT_GE(now, before);
    EXPECT_LE(now, static_cast<long>(time(nullptr)));
}

}  // namespace
