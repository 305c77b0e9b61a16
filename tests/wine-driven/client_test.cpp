// The worker and its jobs served to the substitute client the way a user starts a
// server for it: `a2client --serve 'sblwin ...'` on a pty pair of the client's own, the
// launcher holding the port in its own process tree (its own wineserver).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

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

}  // namespace
