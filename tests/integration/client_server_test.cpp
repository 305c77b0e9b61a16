// build/sbl served to build/a2client over a pty: whole sessions, both programs real.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "tests/support/fixtures.h"
#include "tests/support/floptool.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;
using test::Bytes;

const std::string BUILD = SBL_BUILD_DIR;

struct Result {
    int status;
    std::string output;
};

// a2client serving build/sbl (or server, a shell command) from dir; args are the
// client's options and commands.
Result session(const test::TempDir& dir, const std::string& args,
               const std::string& server = BUILD + "/sbl 1 115200") {
    const std::string command = "cd " + test::quoted(dir.path().string()) + " && " + BUILD +
                                "/a2client --serve " + test::quoted(server) + " --timeout 60 " +
                                args + " 2>&1";
    std::string output;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// A server command the shell cannot find is named, however deep the shell that looked,
// rather than left as a status of 127.
TEST(Session, AServerThatIsNotFoundIsNamed) {
    test::TempDir dir;
    for (const std::string server :
         {"no-such-sorbel-server 1 115200", "sh -c 'cd . && exec no-such-sorbel-server 1'"}) {
        SCOPED_TRACE(server);
        const Result r = session(dir, "dir", server);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.output.find("a2client: no-such-sorbel-server: not found"), std::string::npos)
            << r.output;
    }
}

TEST(Session, PutThenGetIsByteExact) {
    test::TempDir dir;
    test::write_file("random.img", test::random_image(42));
    test::write_file("sparse.img", test::sparse_image());
    const Result r = session(dir,
                             "put random.img R.DSK put sparse.img S.DSK "
                             "get R.DSK random.back get S.DSK sparse.back dir");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* name : {"random", "sparse"}) {
        const Bytes original = test::read_file(std::string(name) + ".img");
        EXPECT_TRUE(test::read_file(std::string(1, static_cast<char>(std::toupper(name[0]))) +
                                    ".DSK") == original)
            << name;
        EXPECT_TRUE(test::read_file(std::string(name) + ".back") == original) << name;
    }
    EXPECT_NE(r.output.find("R.DSK"), std::string::npos) << "the listing names the new files";
}

TEST(Session, RetriesStillArriveByteExact) {
    test::TempDir dir;
    test::write_file("in.img", test::random_image(43));
    const Result r = session(dir,
                             "--nak 17 --corrupt-crc 300 --header-noise 15,41 "
                             "put in.img RETRY.DSK get RETRY.DSK out.img");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(test::read_file("RETRY.DSK") == test::read_file("in.img"));
    EXPECT_TRUE(test::read_file("out.img") == test::read_file("in.img"));
}

// Every container through the real programs: a put stores what floptool reads back as
// the disk sent, a get sends the disk floptool wrote, in DOS order.
TEST(Session, EveryContainerRoundTripsAndFloptoolAgrees) {
    ASSERT_TRUE(test::floptool::available()) << "floptool missing: run scripts/install-deps";
    test::TempDir dir;
    const Bytes disk = test::random_image(44);
    test::write_file("disk.do", disk);
    ASSERT_TRUE(test::floptool::convert("a2_16sect_dos", "woz", "disk.do", "THEIRS.WOZ"));
    ASSERT_TRUE(
        test::floptool::convert("a2_16sect_dos", "a2_16sect_prodos", "disk.do", "THEIRS.PO"));
    const Result r = session(dir,
                             "put disk.do OURS.PO put disk.do OURS.WOZ put disk.do OURS.NIB "
                             "put disk.do OURS.2MG get OURS.PO po.back get OURS.WOZ woz.back "
                             "get OURS.NIB nib.back get OURS.2MG 2mg.back "
                             "get THEIRS.WOZ theirs-woz.back get THEIRS.PO theirs-po.back");
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char* back :
         {"po.back", "woz.back", "nib.back", "2mg.back", "theirs-woz.back", "theirs-po.back"}) {
        EXPECT_TRUE(test::read_file(back) == disk) << back;
    }
    EXPECT_TRUE(test::floptool::to_dos_order("a2_16sect_prodos", "OURS.PO") == disk);
    EXPECT_TRUE(test::floptool::to_dos_order("woz", "OURS.WOZ") == disk);
    EXPECT_TRUE(test::floptool::to_dos_order("a2_nib", "OURS.NIB") == disk);
}

struct StatusCase {
    std::string commands;
    std::string answer;
};

TEST(Session, ErrorStatusesEndTheClientWithStatusTwo) {
    test::TempDir dir;
    test::write_file("HAVE.DSK", Bytes(protocol::IMAGE_BYTES, 1));
    test::write_file("SHORT.DSK", Bytes(protocol::IMAGE_BYTES - 1, 1));
    test::write_file("local.img", Bytes(protocol::IMAGE_BYTES, 2));
    test::write_file("LongNameNoSpaces.dsk", Bytes(protocol::IMAGE_BYTES, 3));
    // A name longer than the field is answered too, once its end is in, so a client that
    // waits for its status is not left waiting.
    for (const StatusCase& c :
         {StatusCase{"get MISSING.DSK x.img", "STATUS_CANT_OPEN"},
          StatusCase{"get SHORT.DSK x.img", "STATUS_SIZE"},
          StatusCase{"put local.img HAVE.DSK", "STATUS_EXISTS"},
          StatusCase{"get LongNameNoSpaces.dsk x.img", "STATUS_CANT_OPEN"},
          StatusCase{"put local.img LongNameNoSpaces.dsk.new", "STATUS_CANT_OPEN"}}) {
        const Result r = session(dir, c.commands);
        EXPECT_EQ(r.status, 2) << c.commands << "\n" << r.output;
        EXPECT_NE(r.output.find(c.answer), std::string::npos) << r.output;
    }
    EXPECT_TRUE(test::read_file("HAVE.DSK") == Bytes(protocol::IMAGE_BYTES, 1));
    EXPECT_FALSE(fs::exists("x.img"));
    EXPECT_FALSE(fs::exists("LongNameNoSpaces.dsk.new"));
}

TEST(Session, TheListingArrivesAsTheAppleShowsIt) {
    test::TempDir dir;
    for (int i = 0; i < 60; ++i) test::write_file("D" + std::to_string(i) + ".DSK", {0});
    const Result r = session(dir, "--dir-raw raw.bin dir");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("-- pause --"), std::string::npos) << r.output;
    const Bytes raw = test::read_file("raw.bin");
    const std::string head = "DIRECTORY OF " + dir.path().string();
    ASSERT_GE(raw.size(), head.size());
    EXPECT_EQ(std::string(raw.begin(), raw.begin() + static_cast<long>(head.size())), head);
}

// The device typed as in a terminal program: the first path among the arguments is
// COM1 for this run, ahead of SBL_COM1. The client's pty is SBL_COM2 here, so only the
// argument can lead the program to it.
TEST(Session, ADevicePathArgumentIsComOne) {
    test::TempDir dir;
    const std::string sbl = "env SBL_COM1=/nonexistent " + BUILD + "/sbl ";
    for (const std::string& server :
         {sbl + "\"$SBL_COM2\" 115200", sbl + "115200 \"$SBL_COM2\"",
          "sh -c " + test::quoted("ln -sf \"$SBL_COM2\" com && exec " + sbl + "./com 115200")}) {
        SCOPED_TRACE(server);
        const Result r = session(dir, "--com 2 dir", server);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("DIRECTORY OF"), std::string::npos) << r.output;
    }
}

}  // namespace
