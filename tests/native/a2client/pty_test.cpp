// The plumbing over real ptys: device mode against a scripted server on the master,
// and serve mode starting a small shell server.
#include "tests/support/pty.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "tools/a2client/cli.h"
#include "tools/a2client/client.h"
#include "tools/a2client/errors.h"

namespace a2client {
namespace {

namespace fs = std::filesystem;

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        EXPECT_GE(master, 0);
        ::grantpt(master);
        ::unlockpt(master);
        slave = ::ptsname(master);
    }
    ~Pty() {
        if (master >= 0) ::close(master);
    }
    // The test's end must not hang: every read gives up after 10 s.
    int get() {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) return -1;
        std::uint8_t b;
        return ::read(master, &b, 1) == 1 ? b : -1;
    }
    void put(const std::vector<std::uint8_t>& bytes) {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

fs::path scratch(const std::string& name) {
    fs::path d = fs::path(::testing::TempDir()) / ("a2client_" + name);
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DeviceMode, ListsAndGetsOverAPty) {
    Pty pty;
    const fs::path dir = scratch("device");
    const Config c = parse_command_line({"--device", pty.slave, "--timeout", "10", "dir", "get",
                                         "Z.DSK", (dir / "z.dsk").string()});
    std::ostringstream out, err;
    auto client = std::async(std::launch::async, [&] { return run_client(c, out, err); });

    // The fixed server: a listing, then an all-zero image, 4 bytes a sector.
    EXPECT_EQ(pty.get(), 'D');
    pty.put({'N', 'O', ' ', 'F', 'I', 'L', 'E', 'S', 0x00, 0x00});
    std::string name;
    for (int b; (b = pty.get()) > 0;) name += static_cast<char>(b);
    EXPECT_EQ(name, "RZ.DSK");
    pty.put({0x00});
    EXPECT_EQ(pty.get(), 0x06);
    for (int k = 0; k < 560; ++k) {
        pty.put({0x00, 0x00, 0x00, 0x00});
        ASSERT_EQ(pty.get(), 0x06) << "sector " << k;
    }
    EXPECT_EQ(pty.get(), 0x00);  // completion

    EXPECT_EQ(client.get(), EXIT_OK) << err.str();
    EXPECT_EQ(out.str(), "NO FILES\n");
    EXPECT_EQ(slurp(dir / "z.dsk"), std::string(143360, '\0'));
}

TEST(DeviceMode, TheLineGoingAwayIsStatusSix) {
    Pty pty;
    const Config c = parse_command_line({"--device", pty.slave, "--timeout", "10", "dir"});
    std::ostringstream out, err;
    auto client = std::async(std::launch::async, [&] { return run_client(c, out, err); });
    EXPECT_EQ(pty.get(), 'D');
    ::close(pty.master);
    pty.master = -1;
    EXPECT_EQ(client.get(), EXIT_GONE) << err.str();
    EXPECT_NE(err.str().find("the line went away"), std::string::npos) << err.str();
}

// Bytes an earlier run left on the line never reach the listing.
TEST(DeviceMode, StaleInputIsDroppedBeforeTheFirstCommand) {
    test::Pty pty;
    pty.write({'S', 'T', 'A', 'L', 'E', 0x00, 0x00});  // the tail of an old listing
    const Config c = parse_command_line({"--device", pty.slave_path(), "--timeout", "10", "dir"});
    std::ostringstream out, err;
    auto client = std::async(std::launch::async, [&] { return run_client(c, out, err); });
    EXPECT_EQ(pty.read_byte(), 'D');
    pty.write({'N', 'O', ' ', 'F', 'I', 'L', 'E', 'S', 0x00, 0x00});
    EXPECT_EQ(client.get(), EXIT_OK) << err.str();
    EXPECT_EQ(out.str(), "NO FILES\n");
    EXPECT_NE(err.str().find("dropped 7 bytes left on the line from before"), std::string::npos)
        << err.str();
}

// A server holds its port exclusive and locked; the client says so, with status 8,
// for a session and for the cable check alike.
TEST(DeviceMode, APortAServerHoldsIsNamedWithAStatusOfItsOwn) {
    test::Pty pty;
    const int server = ::open(pty.slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(server, 0);
    ASSERT_EQ(::flock(server, LOCK_EX | LOCK_NB), 0);
    ::ioctl(server, TIOCEXCL);  // as the console edition does; root opens it anyway
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--device", pty.slave_path(), "dir"},
          std::vector<std::string>{"--device", pty.slave_path(), "loopback"}}) {
        std::ostringstream out, err;
        try {
            run_client(parse_command_line(args), out, err);
            ADD_FAILURE() << "opened a held port: " << args.back();
        } catch (const ClientError& e) {
            EXPECT_EQ(e.status(), EXIT_BUSY) << e.what();
            EXPECT_NE(
                std::string(e.what()).find(pty.slave_path() + " is in use by another program"),
                std::string::npos)
                << e.what();
        }
    }
    ::close(server);
    std::ostringstream out, err;
    EXPECT_EQ(run_client(parse_command_line({"--device", pty.slave_path(), "--timeout", "1",
                                             "expect-silence", "10"}),
                         out, err),
              EXIT_OK)
        << "free again once the server let go: " << err.str();
}

TEST(ServeMode, WaitsForThePortThenTalksTypesAndQuits) {
    ::setenv("TERM", "dumb", 1);
    const fs::path dir = scratch("serve");
    // Opens its port late, notes anything already waiting (there must be nothing; a
    // second open, so that the non-blocking read leaves fd 3 blocking),
    // answers D with a listing, then takes two keys from its terminal.
    const std::string server =
        "sh -c 'cd \"$A2_DIR\" && stty raw -echo; stty size; echo TERM=$TERM; sleep 0.2; "
        "exec 3<>\"$SBL_COM1\"; dd bs=64 count=1 iflag=nonblock if=\"$SBL_COM1\" >early "
        "2>/dev/null; "
        "head -c 1 <&3 >cmd; printf \"HI\\000\\000\" >&3; head -c 1 >key1; head -c 1 >key2; "
        "[ \"$(cat key2)\" = q ]'";
    ::setenv("A2_DIR", dir.c_str(), 1);
    const Config c =
        parse_command_line({"--serve", server, "--screen-log", (dir / "screen").string(),
                            "--timeout", "10", "--settle", "300", "dir", "key", "41"});
    std::ostringstream out, err;
    EXPECT_EQ(run_client(c, out, err), EXIT_OK) << err.str();
    EXPECT_EQ(out.str(), "HI\n");
    EXPECT_EQ(slurp(dir / "early"), "");
    EXPECT_EQ(slurp(dir / "cmd"), "D");
    EXPECT_EQ(slurp(dir / "key1"), "A");
    EXPECT_EQ(slurp(dir / "key2"), "q");
    const std::string screen = slurp(dir / "screen");
    EXPECT_NE(screen.find("25 80"), std::string::npos) << screen;
    EXPECT_NE(screen.find("TERM=xterm-256color"), std::string::npos) << screen;
    EXPECT_NE(err.str().find("server exited with status 0"), std::string::npos) << err.str();
}

TEST(ServeMode, ServerEndingBeforeOrDuringTheSessionIsStatusSix) {
    struct Case {
        const char* server;
        const char* text;
    };
    const Case cases[] = {
        {"sh -c 'exit 7'", "exited before opening"},
        {"sh -c 'exec 3<>\"$SBL_COM1\"; head -c 1 <&3 >/dev/null; exit 5'",
         "the server exited early (status 5)"},
    };
    for (const Case& k : cases) {
        const Config c = parse_command_line({"--serve", k.server, "--timeout", "10", "dir"});
        std::ostringstream out, err;
        EXPECT_EQ(run_client(c, out, err), EXIT_GONE) << err.str();
        EXPECT_NE(err.str().find(k.text), std::string::npos) << err.str();
    }
}

// The port is opened by a child of the started program, as a launcher would leave it.
TEST(ServeMode, SetsTheChosenComVariableAndFindsThePortInAChild) {
    const fs::path dir = scratch("com");
    const std::string server =
        "sh -c 'cd \"$A2_DIR\" && echo \"${SBL_COM1-unset}\" >com1; "
        "(exec 3<>\"$SBL_COM3\"; head -c 1 <&3 >cmd; printf \"\\000\\000\" >&3); exit 0'";
    const Config c = parse_command_line(
        {"--serve", server, "--com", "3", "--timeout", "10", "--settle", "100", "dir"});
    std::ostringstream out, err;
    ::setenv("A2_DIR", dir.c_str(), 1);
    ::unsetenv("SBL_COM1");
    EXPECT_EQ(run_client(c, out, err), EXIT_OK) << err.str();
    EXPECT_EQ(slurp(dir / "com1"), "unset\n");
    EXPECT_EQ(slurp(dir / "cmd"), "D");
}

}  // namespace
}  // namespace a2client
