// A Windows probe program (tests/under-wine/*_probe.cpp, the port probe unless told)
// run under Wine through the sblwin launcher, with COM1 and COM2 mapped to the test's
// devices and COM3 to COM9 absent, spoken to through two pipes: one command a line in,
// one answer a line out. The probe starts in the test's current directory. Needs
// SBL_BUILD_DIR and SBL_WINE_TEST_PREFIX.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test {

// Spoken to through two pipes: one command a line, one answer a line.
class WineProbe {
  public:
    // com2: the device for COM2, or "" to leave it to /dev/null.
    // exe: the Windows program to run (the port probe unless told).
    // beside: run with plain wine in `prefix` as it stands, beside a run that is up
    // there (the probe then opens no port of its own), instead of through the launcher.
    // own_group: the launcher leads a process group of its own, so that a test may
    // signal the whole group as a supervisor would.
    explicit WineProbe(const std::string& com1, const std::string& com2 = "/dev/null",
                       const std::string& prefix = SBL_WINE_TEST_PREFIX,
                       const std::string& exe = SBL_BUILD_DIR "/windows/port_probe.exe",
                       bool beside = false, bool own_group = false) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            if (own_group) setpgid(0, 0);
            dup2(in[0], 0);
            dup2(out[1], 1);
            // Wine's helpers outlive the probe for a moment; on the test's stderr they
            // would hold its output open.
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            // Nothing of the test's (its pty ends above all) may leak into Wine's
            // long-lived processes.
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            if (beside) {
                setenv("WINEPREFIX", prefix.c_str(), 1);
                setenv("WINEDEBUG", "-all", 1);
                setenv("WINEDLLOVERRIDES", "mscoree,mshtml=d", 1);
                execlp("wine", "wine", exe.c_str(), nullptr);
                _exit(127);
            }
            setenv("SBL_WINEPREFIX", prefix.c_str(), 1);
            setenv("SBLWIN_EXE", exe.c_str(), 1);
            setenv("SBL_COM1", com1.c_str(), 1);
            setenv("SBL_COM2", com2.c_str(), 1);
            for (int n = 3; n <= 9; ++n) setenv(("SBL_COM" + std::to_string(n)).c_str(), "", 1);
            execl(SBL_BUILD_DIR "/sblwin", "sblwin", nullptr);
            _exit(127);
        }
        if (own_group) setpgid(pid_, pid_);  // before any signal of the test's
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        const std::string first = Line(60000);
        if (first != "ready") throw std::runtime_error("the probe did not start: " + first);
    }
    ~WineProbe() {
        if (exited_) {
            close(from_);
            return;
        }
        if (to_ >= 0) {
            // The probe may be gone already (its wineserver ended): never throw here.
            static const char quit[] = "quit\n";
            if (write(to_, quit, sizeof quit - 1) < 0) {
            }
            close(to_);
        }
        int status;
        for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        close(from_);
    }
    WineProbe(const WineProbe&) = delete;
    WineProbe& operator=(const WineProbe&) = delete;

    // One command, its one-line answer.
    std::string operator()(const std::string& command, int timeout_ms = 10000) {
        Say(command);
        return Line(timeout_ms);
    }
    pid_t pid() const { return pid_; }
    // Waits for the launcher to end; its exit status, or -1 at the deadline.
    int wait_exit(int timeout_ms) {
        for (int waited = 0; waited <= timeout_ms; waited += 10) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                to_ = -1;
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    // One command, its answer lines up to (not including) the line `end`.
    std::vector<std::string> Lines(const std::string& command, const std::string& end = "end",
                                   int timeout_ms = 10000) {
        Say(command);
        std::vector<std::string> lines;
        for (std::string line = Line(timeout_ms); line != end; line = Line(timeout_ms)) {
            if (line == "(no answer)" || line == "(probe ended)") {
                ADD_FAILURE() << command << ": " << line;
                break;
            }
            lines.push_back(line);
        }
        return lines;
    }

  private:
    void Say(const std::string& command) {
        const std::string line = command + "\n";
        if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            throw std::runtime_error("probe gone");
        }
    }
    std::string Line(int timeout_ms) {
        for (;;) {
            const auto nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, timeout_ms) <= 0) return "(no answer)";
            char chunk[4096];
            const ssize_t n = read(from_, chunk, sizeof chunk);
            if (n <= 0) return "(probe ended)";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buffer_;
    bool exited_ = false;
};

// A prefix where the run's shared wineserver never runs, so that the launcher starts
// its own, as its child: copied from the shared one (made once, it saves wineboot's
// seconds).
inline std::string OwnPrefix(const std::string& name = "launcher-prefix") {
    std::string prefix = SBL_BUILD_DIR "/wine/" + name;
    if (access((prefix + "/system.reg").c_str(), F_OK) != 0) {
        const std::string copy = "cp -a '" SBL_WINE_TEST_PREFIX "' '" + prefix + ".tmp' && mv '" +
                                 prefix + ".tmp' '" + prefix + "'";
        EXPECT_EQ(std::system(copy.c_str()), 0);
    }
    return prefix;
}

// CPU seconds used so far by a process and its descendants that have not ended
// (utime + stime of each), from /proc.
inline double TreeCpuSeconds(pid_t root) {
    double total = 0;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        std::ifstream stat("/proc/" + std::to_string(p) + "/stat");
        std::string line;
        if (std::getline(stat, line)) {
            std::istringstream fields(line.substr(line.rfind(')') + 2));
            std::string f;
            long utime = 0, stime = 0;
            for (int i = 3; i <= 15 && fields >> f; ++i) {
                if (i == 14) utime = std::stol(f);
                if (i == 15) stime = std::stol(f);
            }
            total += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
        }
        std::ifstream children("/proc/" + std::to_string(p) + "/task/" + std::to_string(p) +
                               "/children");
        pid_t c;
        while (children >> c) todo.push_back(c);
    }
    return total;
}

}  // namespace test
