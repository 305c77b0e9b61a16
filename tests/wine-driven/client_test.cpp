// The worker and its jobs served to the substitute client the way a user starts a
// server for it: `a2client --serve 'sblwin ...'` on a pty pair of the client's own, the
// launcher holding the port in its own process tree (its own wineserver).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/dialog_session.h"
#include "tests/support/fixtures.h"
#include "tests/support/wine_probe.h"

namespace {

TEST(ClientServes, GetsAndPutsOfARandomAndAMostlyZeroImageAreByteExact) {
    const std::string prefix = test::OwnPrefix();
    test::TempDir dir;
    test::write_file("random.img", test::random_image(21));
    test::write_file("sparse.img", test::sparse_image());
    // The job probe in serve mode opens COM1 and serves, as the connected dialog does.
    const std::string run = "SBL_WINEPREFIX='" + prefix +
                            "' SBLWIN_EXE='" SBL_BUILD_DIR "/windows/job_probe.exe' '" SBL_BUILD_DIR
                            "/a2client' --serve '" SBL_BUILD_DIR
                            "/sblwin serve 1 115200' --terminal inherit --timeout 20 "
                            "--log client.txt put random.img R.DSK get R.DSK random.back "
                            "put sparse.img S.DSK get S.DSK sparse.back >/dev/null 2>&1";
    EXPECT_EQ(std::system(run.c_str()), 0);
    // Ended in its own time, not killed: a killed launcher leaves the end of its run
    // (its Wine going down) to a guard that the next run in the prefix would meet.
    EXPECT_EQ(test::Shell("grep -c 'signal 9' client.txt"), "0") << test::Shell("cat client.txt");
    struct Copy {
        const char* sent;
        const char* stored;
        const char* back;
    } const copies[] = {{"random.img", "R.DSK", "random.back"},
                        {"sparse.img", "S.DSK", "sparse.back"}};
    for (const Copy& c : copies) {
        SCOPED_TRACE(c.sent);
        const test::Bytes image = test::read_file(c.sent);
        EXPECT_TRUE(test::read_file(c.stored) == image);
        EXPECT_TRUE(test::read_file(c.back) == image);
    }
}

// The dialog edition served as the README says, `a2client --serve 'sblwin 1 115200'`:
// the user presses Connect, the session runs, and the client then ends the program as
// a user closing its window would, not by a time-out: the program's own status 0.
TEST(ClientServes, AWindowServerIsClosedAtTheEndWithItsOwnStatus) {
    const std::string prefix = test::OwnPrefix("serve-prefix");
    test::Xvfb xvfb;
    test::TempDir dir;
    test::write_file("GAME.DSK", test::random_image(4));
    const std::string log = (dir.path() / "client.txt").string();
    const std::string a2client = SBL_BUILD_DIR "/a2client";
    const std::string server = SBL_BUILD_DIR "/sblwin 1 115200";
    const test::Capture stderr_text;
    const pid_t client = test::SpawnQuiet(
        {"env", "SBL_WINEPREFIX=" + prefix, "SBL_WINE_GRAPHICS=x11", "SBL_COM2=", a2client,
         "--serve", server, "--timeout", "60", "--log", log, "dir", "get", "GAME.DSK", "copy.dsk"},
        -1, stderr_text.fd());
    const auto client_said = [&] {
        std::ifstream in(log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()) +
               stderr_text.text();
    };
    std::string window;
    int status = -1;
    bool ended = false;
    const bool shown = test::WaitFor(
        [&] {
            window = test::Shell("xdotool search --onlyvisible --name '^Sorbel' | head -1");
            ended = waitpid(client, &status, WNOHANG) == client;
            return !window.empty() || ended;
        },
        90000);
    if (!shown || window.empty()) {
        if (!ended) {
            kill(client, SIGTERM);
            waitpid(client, nullptr, 0);
        }
        FAIL() << "no window; the client said:\n" << client_said();
    }
    test::Shell("xdotool mousemove --window " + window + " 20 10 sleep 0.1 key Return");
    ASSERT_TRUE(ended ||
                test::WaitFor([&] { return waitpid(client, &status, WNOHANG) == client; }, 60000))
        << "the client did not end";
    const std::string said = client_said();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_NE(said.find("server exited with status 0"), std::string::npos) << said;
    EXPECT_EQ(said.find("timed out"), std::string::npos) << said;
    EXPECT_TRUE(test::read_file("copy.dsk") == test::read_file("GAME.DSK"));
}

}  // namespace
