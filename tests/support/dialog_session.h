// The dialog edition on a display of its own: an Xvfb server, SBL.EXE started through
// the sblwin launcher with COM1 and COM2 on the test's ptys (COM3 to COM9 absent), in
// a prefix of its own whose programs draw on that display, and the dialog probe
// (tests/under-wine/dialog_probe.cpp) beside it to read the window. Keys go in through
// xdotool with the pointer over the window, as a user types.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/wine_probe.h"

namespace test {

inline const std::string kDialogPrefix = SBL_BUILD_DIR "/wine/dialog-prefix";

// Runs argv with the test's descriptors closed, stdin on /dev/null, stdout and stderr
// on the descriptors given (/dev/null when -1).
inline pid_t SpawnQuiet(const std::vector<std::string>& argv, int stdout_fd = -1,
                        int stderr_fd = -1) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(stdout_fd >= 0 ? stdout_fd : null, 1);
        dup2(stderr_fd >= 0 ? stderr_fd : null, 2);
        for (int fd = 3; fd < 1024; ++fd) close(fd);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// An unnamed file that keeps what a spawned program writes, to be told when it fails.
class Capture {
  public:
    Capture() : fd_(fileno(file_)) {}
    ~Capture() { std::fclose(file_); }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    int fd() const { return fd_; }
    std::string text() const {
        std::string out;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(fd_, buffer, sizeof buffer, at);
            if (n <= 0) return out;
            out.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

  private:
    std::FILE* file_ = std::tmpfile();
    int fd_;
};

class Xvfb {
  public:
    Xvfb() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            dup2(fds[1], 3);
            for (int fd = 4; fd < 1024; ++fd) close(fd);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                   "tcp", nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~Xvfb() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    const std::string& display() const { return display_; }

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// Output of a command run through the shell, trailing newline removed.
inline std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Polls until done() or the deadline; done()'s last verdict.
inline bool WaitFor(const std::function<bool()>& done, int timeout_ms = 10000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Whether another program holds the device (the lock either edition takes on it).
inline bool Held(const std::string& device) {
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!held) flock(fd, LOCK_UN);
    close(fd);
    return held;
}

// The Wine prefix a launcher runs its program in (each run that is up at the same time
// has its own): the WINEPREFIX its descendants were given, or "".
inline std::string RunPrefixOf(pid_t launcher) {
    // The launcher's own child is a fork of it, with its environment as it started;
    // Wine's processes below carry the run's.
    std::vector<pid_t> todo{launcher};
    for (std::size_t i = 0; i < todo.size(); ++i) {
        std::ifstream children("/proc/" + std::to_string(todo[i]) + "/task/" +
                               std::to_string(todo[i]) + "/children");
        for (pid_t child; children >> child;) {
            std::ifstream environ("/proc/" + std::to_string(child) + "/environ");
            std::string entry;
            while (std::getline(environ, entry, '\0')) {
                if (entry.rfind("WINEPREFIX=", 0) == 0) return entry.substr(11);
            }
            todo.push_back(child);
        }
    }
    return "";
}

class DialogSession {
  public:
    // com1_device: what SBL_COM1 names instead of the com1 pty (a cable's link).
    explicit DialogSession(const std::vector<std::string>& args = {},
                           const std::string& com1_device = "") {
        signal(SIGPIPE, SIG_IGN);  // the probe ends with the program's wineserver
        setenv("SBL_WINEPREFIX", kDialogPrefix.c_str(), 1);
        setenv("SBL_COM1", com1_device.empty() ? com1.slave_path().c_str() : com1_device.c_str(),
               1);
        setenv("SBL_COM2", com2.slave_path().c_str(), 1);
        for (int n = 3; n <= 9; ++n) setenv(("SBL_COM" + std::to_string(n)).c_str(), "", 1);
        unsetenv("SBLWIN_EXE");
        // Wine's own errors go to the launcher's stderr, told if the window never comes.
        std::vector<std::string> argv{"env", "WINEDEBUG=-all,err+all", SBL_BUILD_DIR "/sblwin"};
        argv.insert(argv.end(), args.begin(), args.end());
        started_ = std::chrono::steady_clock::now();
        pid_ = SpawnQuiet(argv, -1, stderr_.fd());
        // The first start makes the prefix (some seconds).
        int status = 0;
        bool ended = false;
        if (!WaitFor(
                [&] {
                    ended = waitpid(pid_, &status, WNOHANG) == pid_;
                    return ended || !Window().empty();
                },
                90000) ||
            ended) {
            if (ended) pid_ = -1;
            throw std::runtime_error(
                ended ? "the launcher ended (status " + std::to_string(WEXITSTATUS(status)) +
                            ") before its window appeared; it said: " + stderr_.text()
                      : "the dialog did not appear; the launcher said: " + stderr_.text());
        }
        shown_ = std::chrono::steady_clock::now();
        prefix_ = RunPrefixOf(pid_);
        if (prefix_.empty()) throw std::runtime_error("no Wine prefix for the run");
        probe_ = std::make_unique<WineProbe>(com1.slave_path(), com2.slave_path(), prefix_,
                                             SBL_BUILD_DIR "/windows/dialog_probe.exe", true);
    }
    ~DialogSession() {
        probe_.reset();
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    DialogSession(const DialogSession&) = delete;
    DialogSession& operator=(const DialogSession&) = delete;

    // The X window of the main dialog (its title begins with Sorbel), or "".
    std::string Window() const {
        const std::string ids = Shell("xdotool search --onlyvisible --name '^Sorbel'");
        return ids.substr(0, ids.find('\n'));
    }
    std::string State() { return (*probe_)("state"); }
    std::string Boxes() { return (*probe_)("boxes"); }
    // "lines N of M" for TEXT in the status line (its present text when empty).
    std::string Fit(const std::string& text) {
        return (*probe_)(text.empty() ? "fit" : "fit " + text);
    }
    // "found" or "missing": whether the session has the font family `name`.
    std::string Font(const std::string& name) { return (*probe_)("font " + name); }
    // "focus ID": the control with the keyboard focus.
    std::string Focus() { return (*probe_)("focus"); }
    std::string Post(unsigned message, long value) {
        return (*probe_)("post " + std::to_string(message) + " " + std::to_string(value));
    }
    // Waits until State() is `want`; the last state seen.
    std::string WaitState(const std::string& want, int timeout_ms = 10000) {
        std::string last;
        WaitFor([&] { return (last = State()) == want; }, timeout_ms);
        return last;
    }
    // Keys typed with the pointer over the X window `window` (the dialog unless told).
    void Keys(const std::string& keys, std::string window = "") {
        if (window.empty()) window = Window();
        Shell("xdotool mousemove --window " + window + " 20 10 sleep 0.1 key --delay 50 " + keys);
    }
    void Screenshot(const std::string& path) { Shell("import -window root " + path); }
    // Waits for the launcher to end; its exit status, or -1 at the deadline.
    int WaitExit(int timeout_ms) {
        int status;
        const bool ended =
            WaitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout_ms);
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    double StartSeconds() const { return std::chrono::duration<double>(shown_ - started_).count(); }
    pid_t pid() const { return pid_; }
    // What the launcher has written on stderr so far.
    std::string LauncherSaid() const { return stderr_.text(); }
    // The prefix this run has to itself.
    const std::string& prefix() const { return prefix_; }

    Xvfb xvfb;
    Pty com1;
    Pty com2;

  private:
    Capture stderr_;  // the launcher's
    pid_t pid_ = -1;
    std::string prefix_;
    std::unique_ptr<WineProbe> probe_;
    std::chrono::steady_clock::time_point started_, shown_;
};

}  // namespace test
