// The sblwin launcher as a user or a test starts it: in a prefix where no wineserver
// runs yet, so the launcher starts its own, as its child.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/wine/wine_prefix.h"
#include "tests/support/pty.h"
#include "tests/support/wine_probe.h"

namespace {

// The processes, other than this one, that have `path` open.
std::vector<pid_t> Holders(const std::string& path) {
    // Compares the target of each descriptor link under /proc/<pid>/fd with the path as text, so
    // the path must be spelled as the kernel gives it.
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    while (const dirent* e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        // atoi gives 0 for entries that are not processes, such as "self".
        if (pid <= 0 || pid == getpid()) continue;
        const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = opendir(dir.c_str());
        // The process has ended meanwhile, or its descriptors may not be read.
        if (fds == nullptr) continue;
        while (const dirent* f = readdir(fds)) {
            char target[256];
            const ssize_t n = readlink((dir + "/" + f->d_name).c_str(), target, sizeof target - 1);
            // readlink adds no terminator, so the length comes from n; it is -1 for "." and "..",
            // which are no links.
            if (n > 0 && std::string(target, n) == path) {
                out.push_back(pid);
                // One match is enough, so a pid is listed once however many descriptors it has on
                // the path.
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return out;
}

// Whether pid is root or descends from it.
bool InTree(pid_t pid, pid_t root) {
    // Climbs from parent to parent until root is met or the top of the process tree is reached.
    while (pid > 1) {
        if (pid == root) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        // The name in parentheses may itself hold spaces or ")", so parsing starts after the last
        // one: "70 (a) b) S 45 ..." leaves "S 45 ...", and pid becomes 45.
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        fields >> state >> pid;
    }
    return false;
}

// The parameter is the number of the signal that ends the launcher.
class Launcher : public ::testing::TestWithParam<int> {};

TEST_P(Launcher, HoldsThePortInItsOwnTreeAndASignalEndsProgramAndServer) {
    const std::string prefix = test::OwnPrefix();
    // A server already running would not be the launcher's child, and the checks on the tree and
    // on the server's end would mean nothing.
    ASSERT_FALSE(wine::server_running(prefix));
    test::Pty line;
    test::WineProbe probe(line.slave_path(), "/dev/null", prefix);
    ASSERT_EQ(probe("init"), "ok");
    ASSERT_EQ(probe("open 1 19200"), "ok");
    EXPECT_TRUE(wine::server_running(prefix));
    const std::vector<pid_t> holders = Holders(line.slave_path());
    // Without a holder the loop below would check nothing.
    ASSERT_FALSE(holders.empty());
    for (pid_t p : holders) EXPECT_TRUE(InTree(p, probe.pid())) << "pid " << p;

    // The signal goes to the launcher's pid alone; ending the program and the server is the
    // launcher's work.
    kill(probe.pid(), GetParam());
    EXPECT_GE(probe.wait_exit(15000), 0) << "the launcher did not end";
    // Asked once, without waiting: both must be gone by the time the launcher has ended.
    EXPECT_FALSE(wine::server_running(prefix));
    EXPECT_TRUE(Holders(line.slave_path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, Launcher, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // Gives test names ending in /TERM and /INT instead of an index.
                             return info.param == SIGTERM ? "TERM" : "INT";
                         });

TEST(Launcher, TheExitStatusIsTheProgramsAndWineStaysQuiet) {
    const std::string prefix = test::OwnPrefix();
    // The shell reports the status of the last command in the pipe, which is the launcher. Its
    // stderr goes to a file beside the prefix, to be read afterwards.
    const std::string run = "echo 'exit 3' | SBL_WINEPREFIX='" + prefix +
                            "' SBLWIN_EXE='" SBL_BUILD_DIR
                            "/windows/port_probe.exe' '" SBL_BUILD_DIR "/sblwin' >/dev/null 2>" +
                            prefix + ".stderr";
    const int status = std::system(run.c_str());
    // system returns a wait status, so the exit code 3 has to be unpacked from it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    std::ifstream err(prefix + ".stderr");
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "");
    EXPECT_FALSE(wine::server_running(prefix));
}

}  // namespace
