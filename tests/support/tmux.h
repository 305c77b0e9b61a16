// A detached tmux server of its own with one 80x25 pane running a command, for
// looking at a terminal program the way a user does.
#pragma once

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

namespace test {

inline std::string shell_output(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen");
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    pclose(p);
    return out;
}

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class Tmux {
  public:
    // env: "NAME=value" entries for the command.
    Tmux(const std::string& command, const std::vector<std::string>& env, int columns = 80,
         int rows = 25)
        : socket_("sbl-test-" + std::to_string(getpid()) + "-" + std::to_string(next_id())) {
        std::string cmd = "tmux -L " + socket_ + " -f /dev/null new-session -d -s main -x " +
                          std::to_string(columns) + " -y " + std::to_string(rows);
        for (const std::string& e : env) cmd += " -e " + quoted(e);
        cmd += " " + quoted(command) + " \\; set-option -g remain-on-exit on";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("tmux did not start");
    }
    ~Tmux() { std::system(("tmux -L " + socket_ + " kill-server 2>/dev/null").c_str()); }

    std::string capture() const {
        return shell_output("tmux -L " + socket_ + " capture-pane -p -t main");
    }
    // Key names as tmux knows them (Escape, C-l, q) or literal text with literal.
    void keys(const std::string& keys, bool literal = false) const {
        // A key that never reached the pane must fail the test here, not as a screen
        // that never changes.
        const int status = std::system(
            ("tmux -L " + socket_ + " send-keys -t main " + (literal ? "-l " : "") + keys).c_str());
        if (status != 0) throw std::runtime_error("tmux send-keys " + keys + " failed");
    }
    std::string query(const std::string& format) const {
        std::string s =
            shell_output("tmux -L " + socket_ + " display-message -p -t main " + quoted(format));
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    int pid() const { return std::stoi(query("#{pane_pid}")); }
    // The program's pid: the pane's shell has it as its only child.
    int program_pid() const {
        const std::string shell = std::to_string(pid());
        return std::atoi(
            shell_output("cat /proc/" + shell + "/task/" + shell + "/children").c_str());
    }
    void resize(int columns, int rows) const {
        std::system(("tmux -L " + socket_ + " resize-window -t main -x " + std::to_string(columns) +
                     " -y " + std::to_string(rows))
                        .c_str());
    }

    // Polls the pane until pred(capture) holds; false after timeout_ms.
    template <class Pred>
    bool wait_until(Pred pred, int timeout_ms = 10000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (pred(capture())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    bool wait_for(const std::string& text, int timeout_ms = 10000) const {
        return wait_until([&](const std::string& s) { return s.find(text) != std::string::npos; },
                          timeout_ms);
    }

  private:
    static int next_id() {
        static int id = 0;
        return ++id;
    }
    std::string socket_;
};

// Line r (1-based) of a capture.
inline std::string line_of(const std::string& capture, int r) {
    std::size_t start = 0;
    for (int i = 1; i < r; ++i) {
        start = capture.find('\n', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    const std::size_t end = capture.find('\n', start);
    return capture.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A program run in the pane as `PROGRAM; echo "[exit $?]"; ...`: the status the shell
// printed once it ended, or -1 when it had not in time.
inline int wait_for_exit(const Tmux& tmux) {
    int status = -1;
    tmux.wait_until([&](const std::string& c) {
        const std::size_t at = c.find("[exit ");
        if (at == std::string::npos) return false;
        status = std::atoi(c.c_str() + at + 6);
        return true;
    });
    return status;
}

}  // namespace test
