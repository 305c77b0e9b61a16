// The help's port list says what a USB adapter's latency timer holds a reply back, and
// how to lower it when that is more than 1 ms.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "tests/native/dos/session.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;

// The three cases are a timer that can be lowered (16 ms), one already at 1 ms, which is shown
// without advice, and a driver with no timer, where both lines must be missing.
TEST(Help, ThePortListShowsTheAdaptersLatencyTimer) {
    struct Case {
        const char* timer;  // nullptr: the driver has none
        bool shown, hint;
    };
    const Case cases[] = {{"16\n", true, true}, {"1\n", true, false}, {nullptr, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timer ? c.timer : "none");
        test::TempDir sysfs;
        test::DosSession session;
        struct stat st {};
        ASSERT_EQ(::stat(session.com1().slave_path().c_str(), &st), 0);
        // Sysfs names a character device by its numbers: a port with major 136 and minor 3 is
        // looked up as dev/char/136:3. The numbers come from the session's own port, so the
        // session must exist before the fake tree is built.
        const fs::path file =
            sysfs.path() / "dev/char" /
            (std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))) /
            "device/latency_timer";
        // The directory is made even without a timer, so in that case only the file itself is
        // missing.
        fs::create_directories(file.parent_path());
        if (c.timer) std::ofstream(file) << c.timer;
        ::setenv("SBL_SYSFS_ROOT", sysfs.path().c_str(), 1);
        EXPECT_EQ(session.run({"x"}), 0);
        ::unsetenv("SBL_SYSFS_ROOT");
        const std::string out = session.console().stdout_text();
        EXPECT_EQ(out.find("adapter latency timer") != std::string::npos, c.shown) << out;
        if (c.shown) {
            // Drops the newline, so "16\n" is searched as "16 ms". The timer can't be null here,
            // because the null case has shown set to false.
            const std::string ms = std::string(c.timer, std::strlen(c.timer) - 1);
            EXPECT_NE(out.find("        adapter latency timer " + ms + " ms"), std::string::npos)
                << out;
        }
        EXPECT_EQ(out.find("        to lower it, as root: echo 1 > " + file.string()) !=
                      std::string::npos,
                  c.hint)
            << out;
    }
}

}  // namespace
