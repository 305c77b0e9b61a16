#include "tools/a2client/server.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "tools/a2client/errors.h"

extern char** environ;

namespace a2client {

namespace {

constexpr unsigned short TERM_COLS = 80;
constexpr unsigned short TERM_ROWS = 25;

// A pty pair: the master, non-blocking, and the slave's path.
int open_pty(std::string& slave_path) {
    const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m < 0 || ::grantpt(m) != 0 || ::unlockpt(m) != 0) {
        const std::string why = std::strerror(errno);
        if (m >= 0) ::close(m);
        throw usage_error("cannot create a pty: " + why);
    }
    char name[128];
    if (::ptsname_r(m, name, sizeof name) != 0) {
        ::close(m);
        throw usage_error("cannot name the pty's slave");
    }
    slave_path = name;
    ::fcntl(m, F_SETFL, ::fcntl(m, F_GETFL) | O_NONBLOCK);
    return m;
}

int open_slave(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw usage_error("cannot open " + path + ": " + std::strerror(errno));
    return fd;
}

std::vector<std::string> child_environment(const std::string& com_var, const std::string& line_path,
                                           bool set_term) {
    std::vector<std::string> env;
    std::string term;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind(com_var + "=", 0) == 0) continue;
        if (set_term && entry.rfind("TERM=", 0) == 0) {
            term = entry.substr(5);
            continue;
        }
        env.push_back(entry);
    }
    env.push_back(com_var + "=" + line_path);
    if (set_term) {
        // A pty can show anything a modern terminal can; "dumb" would starve the screen.
        if (term.empty() || term == "dumb") term = "xterm-256color";
        env.push_back("TERM=" + term);
    }
    return env;
}

}  // namespace

namespace {

bool one_process_holds(pid_t pid, const std::string& path) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    bool found = false;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[256];
        const std::string link = dir + "/" + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        if (path == target) {
            found = true;
            break;
        }
    }
    ::closedir(d);
    return found;
}

// The processes descended from root, root included: a launcher may leave the port to
// a program it starts rather than exec it.
std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, ppid)
    if (DIR* d = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(d)) {
            if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // pid (comm) state ppid ...; comm may hold blanks and parentheses.
            const std::size_t close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            long ppid = 0;
            if (rest >> state >> ppid) {
                parent_of.emplace_back(static_cast<pid_t>(std::atol(e->d_name)),
                                       static_cast<pid_t>(ppid));
            }
        }
        ::closedir(d);
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const auto& [child, parent] : parent_of) {
            if (parent == tree[i]) tree.push_back(child);
        }
    }
    return tree;
}

}  // namespace

bool process_holds(pid_t pid, const std::string& path) {
    for (const pid_t p : process_tree(pid)) {
        if (one_process_holds(p, path)) return true;
    }
    return false;
}

Server::Server(const ServeOptions& options) : opt_(options) {
    line_master_ = open_pty(line_path_);
    line_slave_ = open_slave(line_path_);
    // Raw from the start: no echo or line editing before the server programs its port.
    make_raw(line_slave_, 0);

    if (!opt_.inherit_terminal) {
        term_master_ = open_pty(term_path_);
        term_slave_ = open_slave(term_path_);
        winsize ws{};
        ws.ws_col = TERM_COLS;
        ws.ws_row = TERM_ROWS;
        ::ioctl(term_master_, TIOCSWINSZ, &ws);
        if (!opt_.screen_log.empty()) {
            screen_log_ =
                ::open(opt_.screen_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (screen_log_ < 0) {
                throw usage_error("cannot write " + opt_.screen_log + ": " + std::strerror(errno));
            }
        }
    }

    // Everything the child needs is made before fork: after it, only exec-safe calls.
    const std::vector<std::string> env_strings =
        child_environment("SBL_COM" + std::to_string(opt_.com), line_path_, !opt_.inherit_terminal);
    std::vector<char*> envp;
    for (const auto& s : env_strings) envp.push_back(const_cast<char*>(s.c_str()));
    envp.push_back(nullptr);
    const std::string script = "exec " + opt_.command;
    const char* term_path = term_path_.c_str();
    const bool own_terminal = !opt_.inherit_terminal;

    // Until it execs, the child is a copy of us and holds our copy of the slave; the
    // readiness scan must not start before. The pipe closes on exec, or carries errno.
    int exec_pipe[2];
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        throw usage_error(std::string("cannot make a pipe: ") + std::strerror(errno));
    }
    pid_ = ::fork();
    if (pid_ < 0) throw usage_error(std::string("cannot fork: ") + std::strerror(errno));
    if (pid_ == 0) {
        ::close(exec_pipe[0]);
        if (own_terminal) {
            ::setsid();
            const int t = ::open(term_path, O_RDWR);
            if (t < 0) ::_exit(127);
            ::ioctl(t, TIOCSCTTY, 0);
            ::dup2(t, 0);
            ::dup2(t, 1);
            ::dup2(t, 2);
            if (t > 2) ::close(t);
        }
        ::signal(SIGPIPE, SIG_DFL);
        const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
        ::execve("/bin/sh", const_cast<char* const*>(argv), envp.data());
        const int err = errno;
        [[maybe_unused]] const ssize_t n = ::write(exec_pipe[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(exec_pipe[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = ::read(exec_pipe[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    ::close(exec_pipe[0]);
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
        reap(0);
        throw usage_error(std::string("cannot run /bin/sh: ") + std::strerror(child_errno));
    }

    if (has_terminal()) drainer_ = std::thread([this] { drain_terminal(); });
}

Server::~Server() {
    if (!exited_) terminate();
    stop_drain_ = true;
    if (drainer_.joinable()) drainer_.join();
    for (const int fd : {line_master_, line_slave_, term_master_, term_slave_, screen_log_}) {
        if (fd >= 0) ::close(fd);
    }
}

void Server::drain_terminal() {
    char buf[4096];
    for (;;) {
        // Once told to stop, what the server drew last is still taken to its end.
        const bool last = stop_drain_;
        pollfd p{term_master_, POLLIN, 0};
        if (::poll(&p, 1, last ? 0 : 20) <= 0) {
            if (last) return;
            continue;
        }
        std::unique_lock<std::mutex> hold(drawn_lock_);  // read and kept as one step
        const ssize_t n = ::read(term_master_, buf, sizeof buf);
        if (n > 0) drawn_.append(buf, static_cast<std::size_t>(n));
        hold.unlock();
        if (last && n <= 0) return;
        if (n > 0) {
            drawn_changed_.notify_all();
            if (screen_log_ >= 0 && ::write(screen_log_, buf, static_cast<size_t>(n)) < 0) {
                ::close(screen_log_);  // a full disk must not stall the server
                screen_log_ = -1;
            }
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            // Hung up once the server's session ended; nothing more will come.
            ::usleep(10000);
        }
    }
}

bool Server::wait_drawn(const std::string& text, Deadline deadline) {
    std::unique_lock<std::mutex> hold(drawn_lock_);
    const auto shown = [&] { return drawn_.find(text) != std::string::npos; };
    if (!deadline) {
        drawn_changed_.wait(hold, shown);
        return true;
    }
    return drawn_changed_.wait_until(hold, *deadline, shown);
}

bool Server::reap(int flags) {
    if (exited_) return true;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, flags);
    if (r == pid_) {
        exited_ = true;
        wait_status_ = status;
    }
    return exited_;
}

std::optional<std::string> Server::gone() {
    if (!reap(WNOHANG)) return std::nullopt;
    return "the server exited early (" + exit_text() + ")";
}

bool Server::exited_cleanly() const {
    return exited_ && WIFEXITED(wait_status_) && WEXITSTATUS(wait_status_) == 0;
}

std::string Server::exit_text() const {
    if (!exited_) return "running";
    if (WIFEXITED(wait_status_)) return "status " + std::to_string(WEXITSTATUS(wait_status_));
    if (WIFSIGNALED(wait_status_)) return "signal " + std::to_string(WTERMSIG(wait_status_));
    return "wait status " + std::to_string(wait_status_);
}

void Server::wait_ready(Deadline deadline) {
    for (;;) {
        if (process_holds(pid_, line_path_)) return;
        if (gone()) {
            // The shell's own word for a command it cannot find, which went to the
            // server's terminal, not to ours.
            if (WIFEXITED(wait_status_) && WEXITSTATUS(wait_status_) == 127) {
                throw line_gone(missing_command() +
                                ": not found (the server's command exited with status 127)");
            }
            throw line_gone("the server exited before opening " + line_path_ + " (" + exit_text() +
                            ")");
        }
        if (deadline && Clock::now() >= *deadline) {
            throw timeout_error("the server to open " + line_path_);
        }
        ::usleep(10000);
    }
}

std::string Server::missing_command() {
    // The server has ended, so all it wrote is in the pty already: once the drainer has
    // taken it (and the lock, which it holds while it keeps it), the tail is complete.
    std::string said;
    for (int i = 0; i < 1000; ++i) {
        pollfd p{term_master_, POLLIN, 0};
        if (term_master_ < 0 || ::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) break;
        ::usleep(1000);
    }
    {
        const std::lock_guard<std::mutex> hold(drawn_lock_);
        said = drawn_.size() > 1024 ? drawn_.substr(drawn_.size() - 1024) : drawn_;
    }
    const std::size_t at = said.rfind(": not found");
    if (at != std::string::npos) {
        const std::size_t from = said.rfind(": ", at - 1);
        const std::size_t line = said.find_last_of("\r\n", at);
        if (from != std::string::npos && (line == std::string::npos || from > line)) {
            return said.substr(from + 2, at - from - 2);
        }
    }
    const std::size_t start = opt_.command.find_first_not_of(" \t");
    if (start == std::string::npos) return opt_.command;
    return opt_.command.substr(start, opt_.command.find_first_of(" \t", start) - start);
}

void Server::type(const Bytes& keys) {
    if (!has_terminal()) throw usage_error("the server has no terminal of ours to type into");
    for (const std::uint8_t k : keys) {
        for (;;) {
            const ssize_t n = ::write(term_master_, &k, 1);
            if (n == 1) break;
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                throw line_gone(std::string("the server's terminal went away: ") +
                                std::strerror(errno));
            }
            pollfd p{term_master_, POLLOUT, 0};
            ::poll(&p, 1, 20);
        }
    }
}

bool Server::wait_exit(Deadline deadline) {
    while (!reap(WNOHANG)) {
        if (deadline && Clock::now() >= *deadline) return false;
        ::usleep(5000);
    }
    return true;
}

bool Server::terminal_taken() const {
    termios modes{};
    return term_slave_ >= 0 && ::tcgetattr(term_slave_, &modes) == 0 &&
           (modes.c_lflag & ICANON) == 0;
}

void Server::ask_to_end() {
    if (!exited_) ::kill(pid_, SIGTERM);
}

void Server::terminate() {
    if (reap(WNOHANG)) return;
    ::kill(pid_, SIGTERM);
    // Long enough for a launcher that ends its program in stages (a window program gets
    // 3 s to close, then TERM, 2 s later KILL) and then its Wine: killed sooner, the
    // launcher would leave that to a guard the caller cannot wait for.
    if (wait_exit(Clock::now() + std::chrono::seconds(10))) return;
    ::kill(pid_, SIGKILL);
    reap(0);
}

}  // namespace a2client
