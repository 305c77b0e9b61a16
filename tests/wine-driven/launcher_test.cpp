// The sblwin launcher as a user or a test starts it: in a prefix where no wineserver
// runs yet, so the launcher starts its own, as its child.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/wine/wine_prefix.h"
#include "sbl_version.h"
#include "tests/support/fixtures.h"
#include "tests/support/pty.h"
#include "tests/support/wine_probe.h"

namespace {

// The processes, other than this one, that have `path` open.
std::vector<pid_t> Holders(const std::string& path) {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    while (const dirent* e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = opendir(dir.c_str());
        if (fds == nullptr) continue;
        while (const dirent* f = readdir(fds)) {
            char target[256];
            const ssize_t n = readlink((dir + "/" + f->d_name).c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target, n) == path) {
                out.push_back(pid);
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
    while (pid > 1) {
        if (pid == root) return true;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::string state;
        fields >> state >> pid;
    }
    return false;
}

class Launcher : public ::testing::TestWithParam<int> {};

TEST_P(Launcher, HoldsThePortInItsOwnTreeAndASignalEndsProgramAndServer) {
    const std::string prefix = test::OwnPrefix();
    ASSERT_FALSE(wine::server_running(prefix));
    test::Pty line;
    test::WineProbe probe(line.slave_path(), "/dev/null", prefix);
    ASSERT_EQ(probe("init"), "ok");
    ASSERT_EQ(probe("open 1 19200"), "ok");
    EXPECT_TRUE(wine::server_running(prefix));
    const std::vector<pid_t> holders = Holders(line.slave_path());
    ASSERT_FALSE(holders.empty());
    for (pid_t p : holders) EXPECT_TRUE(InTree(p, probe.pid())) << "pid " << p;

    kill(probe.pid(), GetParam());
    EXPECT_GE(probe.wait_exit(15000), 0) << "the launcher did not end";
    EXPECT_FALSE(wine::server_running(prefix));
    EXPECT_TRUE(Holders(line.slave_path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, Launcher, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == SIGTERM ? "TERM" : "INT";
                         });

// The WINEPREFIX a process runs with ("" when it has none or cannot be read).
std::string WinePrefixOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    static const std::string key = "WINEPREFIX=";
    for (std::string var; std::getline(in, var, '\0');) {
        if (var.rfind(key, 0) == 0) return var.substr(key.size());
    }
    return "";
}

// The processes that run in `prefix`, zombies aside.
std::vector<pid_t> InPrefix(const std::string& prefix) {
    std::vector<pid_t> out;
    DIR* proc = opendir("/proc");
    while (const dirent* e = readdir(proc)) {
        const pid_t pid = std::atoi(e->d_name);
        if (pid <= 0 || pid == getpid() || WinePrefixOf(pid) != prefix) continue;
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (std::getline(stat, line) && line.substr(line.rfind(')') + 2, 1) != "Z") {
            out.push_back(pid);
        }
    }
    closedir(proc);
    return out;
}

// A supervisor's stop (TERM to the launcher's whole group) and a hard kill of the
// launcher alone: either way, once the launcher is gone, nothing of its run stays up
// (Wine's services ignore TERM and outlive a server that went first).
TEST(Launcher, NothingOfTheRunOutlivesTheLauncherHoweverItIsStopped) {
    const std::string base = test::OwnPrefix("launcher-prefix-stops");
    const struct {
        const char* how;
        bool group;
        int signal;
    } stops[] = {{"TERM to the group", true, SIGTERM}, {"KILL to the launcher", false, SIGKILL}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(stop.how);
        test::Pty line;
        test::WineProbe probe(line.slave_path(), "/dev/null", base,
                              SBL_BUILD_DIR "/windows/port_probe.exe", false, true);
        ASSERT_EQ(probe("init"), "ok");
        ASSERT_EQ(probe("open 1 19200"), "ok");
        const std::vector<pid_t> holders = Holders(line.slave_path());
        ASSERT_FALSE(holders.empty());
        const std::string prefix = WinePrefixOf(holders.front());
        ASSERT_EQ(prefix.rfind(base, 0), 0U) << prefix;
        const std::size_t running = InPrefix(prefix).size();
        ASSERT_GE(running, 3U) << "the session has its program, server and services";

        kill(stop.group ? -probe.pid() : probe.pid(), stop.signal);
        EXPECT_GE(probe.wait_exit(30000), 0) << "the launcher did not end";
        std::vector<pid_t> left = InPrefix(prefix);
        for (int waited = 0; !left.empty() && waited < 30000; waited += 20) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            left = InPrefix(prefix);
        }
        EXPECT_TRUE(left.empty()) << left.size() << " of " << running << " processes left";
        EXPECT_FALSE(wine::server_running(prefix));
    }
}

TEST(Launcher, TheExitStatusIsTheProgramsAndWineStaysQuiet) {
    const std::string prefix = test::OwnPrefix();
    const std::string run = "echo 'exit 3' | SBL_WINEPREFIX='" + prefix +
                            "' SBLWIN_EXE='" SBL_BUILD_DIR
                            "/windows/port_probe.exe' '" SBL_BUILD_DIR "/sblwin' >/dev/null 2>" +
                            prefix + ".stderr";
    const int status = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    std::ifstream err(prefix + ".stderr");
    const std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "");
    EXPECT_FALSE(wine::server_running(prefix));
}

// Output and exit status of a launcher run through the shell, stdout and stderr apart.
struct Ran {
    int status;
    std::string out, err;
};

Ran RunLauncher(const std::string& env_and_args) {
    const std::string out = SBL_BUILD_DIR "/wine/launcher.out",
                      err = SBL_BUILD_DIR "/wine/launcher.err";
    const int status = std::system((env_and_args + " >" + out + " 2>" + err).c_str());
    const auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

// The launcher's own options print and end without Wine; whatever else is the
// program's. Without a display, or with one that cannot be opened, one line that says
// so, and nothing is made.
TEST(Launcher, HelpAndVersionPrintAndEndAndNoDisplayIsOneLine) {
    const std::string fresh = SBL_BUILD_DIR "/wine/never-made-prefix";
    const std::string bin = "SBL_WINEPREFIX='" + fresh + "' '" SBL_BUILD_DIR "/sblwin'";
    const struct {
        const char* option;
        const char* says;
    } own[] = {{"--help", "Usage: sblwin"}, {"--version", "version " SBL_VERSION_WITH_BUILD}};
    for (const auto& o : own) {
        SCOPED_TRACE(o.option);
        const Ran r = RunLauncher("env -u DISPLAY " + bin + " " + o.option);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(o.says), std::string::npos) << r.out;
    }
    const Ran help = RunLauncher(bin + " --help");
    for (const char* word : {"Usage: sblwin", "SBL_COM1", "SBL_WINEPREFIX", "DISPLAY", "--where",
                             "--server", "--version"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }

    for (const char* args : {"", "2 115200", "--help 2", "-x"}) {
        SCOPED_TRACE(args);
        const Ran r = RunLauncher("env -u DISPLAY -u SBL_WINE_GRAPHICS " + bin + " " + args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("DISPLAY"), std::string::npos) << r.err;
        EXPECT_NE(access(fresh.c_str(), F_OK), 0) << "the prefix was made";
    }

    // A display that is named but not there: one line naming it.
    ASSERT_NE(access("/tmp/.X11-unix/X987", F_OK), 0) << "display :987 exists here";
    const Ran gone = RunLauncher("env -u SBL_WINE_GRAPHICS DISPLAY=:987 " + bin + " 1 115200");
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.out, "");
    EXPECT_EQ(gone.err, "sblwin: cannot open display :987\n");
    EXPECT_NE(access(fresh.c_str(), F_OK), 0) << "the prefix was made";
}

// Before Wine starts, one line per mapped port that cannot be opened, with the Linux
// cause (the dialog's box can only give Windows' words): a device of a group the user
// is not in, and a named device that is not there. Root may open anything, so the
// launcher runs as nobody; what it does after the lines does not matter here.
TEST(Launcher, SaysInLinuxWordsWhyAMappedPortCannotBeOpened) {
    test::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    const std::string device = (dir.path() / "ttyUSB0").string();
    std::ofstream(device).put('x');
    const group* dialout = getgrnam("dialout");
    ASSERT_NE(dialout, nullptr);
    ASSERT_EQ(chown(device.c_str(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    const std::string absent = (dir.path() / "ttyUSB1").string();
    const std::string err = (dir.path() / "err").string();

    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(fd, 2);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        setenv("SBL_WINE_GRAPHICS", "null", 1);
        setenv("SBL_WINEPREFIX", (dir.path() / "prefix").c_str(), 1);
        setenv("WINEBOOT", "false", 1);  // ends it there, before any of Wine's work
        setenv("SBL_COM1", device.c_str(), 1);
        setenv("SBL_COM2", absent.c_str(), 1);
        for (int n = 3; n <= 9; ++n) setenv(("SBL_COM" + std::to_string(n)).c_str(), "", 1);
        execl(SBL_BUILD_DIR "/sblwin", "sblwin", "1", "115200", nullptr);
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 2 && WEXITSTATUS(status) != 127);
    std::ifstream in(err);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string said =
        "sblwin: COM1 is " + device +
        ": permission denied -- join the dialout group (sudo usermod -aG dialout $USER), then "
        "log in again\nsblwin: COM2 is " +
        absent + ": no such device\n";
    EXPECT_EQ(text.substr(0, said.size()), said) << text;
}

// A device that SBL_COMn names but that is not there when the program starts (the
// adapter not plugged in yet) is opened once it appears, without a restart.
TEST(Launcher, ANamedDeviceThatAppearsLaterOpensThen) {
    test::TempDir dir;
    const std::string later = (dir.path() / "ttyUSB0").string();
    test::Pty line;
    test::WineProbe probe(later, "/dev/null");
    ASSERT_EQ(probe("init"), "ok");
    EXPECT_EQ(probe("open 1 19200"), "fail No such COM port on this system.")
        << "there is no device yet";
    ASSERT_EQ(symlink(line.slave_path().c_str(), later.c_str()), 0);
    EXPECT_EQ(probe("open 1 19200"), "ok");
    EXPECT_FALSE(Holders(line.slave_path()).empty()) << "the device that appeared is the one held";
}

// Anything but the launcher's own options, alone, is the program's command line.
TEST(Launcher, OtherArgumentsGoToTheProgram) {
    const std::string prefix = test::OwnPrefix();
    const Ran r = RunLauncher("echo 'args' | SBL_WINEPREFIX='" + prefix +
                              "' SBLWIN_EXE='" SBL_BUILD_DIR
                              "/windows/port_probe.exe' '" SBL_BUILD_DIR "/sblwin' --help 2 -x /9");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("args --help 2 -x /9"), std::string::npos) << r.out;
}

}  // namespace
