// sblwin [args]: runs the dialog edition, SBL.EXE, under Wine with the same arguments.
//
// The program runs in a private prefix made on the first start. COMn is the device in
// SBL_COMn, as for the console edition; the map goes into the prefix (see
// wine_prefix.h) before the wineserver starts. Wine keeps one map per prefix, so each
// run that is up at the same time has a prefix of its own (the first free of PREFIX,
// PREFIX-2, ...; see run_prefix), which it holds locked until it ends: a second run
// never changes what a first one reaches. The launcher starts that server itself,
// inside its own process tree, so the port the program opens is held there and ends
// with it: a signal ends the program, then the server. The exit status is the
// program's.
//
// Nothing of a run outlives its launcher, however it is stopped. The run itself goes on
// in a guard, the launcher's child: a process group of its own (a signal to the
// launcher's whole group never reaches it or the server it starts), the subreaper of
// everything Wine starts, and told by the kernel when the launcher goes, even by
// SIGKILL. The launcher passes every signal on to the guard and returns its status; the
// guard ends the program, then the server, then whatever is left below it. SBLWIN_EXE names another
// Windows program to run instead (tests use it). `sblwin --where` prints the program and the shim
// it would use; --help and --version print the usage and the version. Every other argument is the
// program's.
//
// `sblwin --server` only readies the prefix and the port map and leaves a wineserver
// running (until 30 s after its last program), with Wine's background services
// started; later starts, and programs run with plain `wine` in the same prefix, then
// start in a fraction of a second. `wineserver -k` ends it. SBL_WINE_GRAPHICS sets
// Wine's display driver for the prefix (the tests' "null" needs no display).
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com_device.h"
#include "platform/device_access.h"
#include "platform/wine/low_latency.h"
#include "platform/wine/wine_prefix.h"
#include "sbl_version.h"

namespace {

volatile sig_atomic_t g_signal = 0;
volatile sig_atomic_t g_alarm = 0;

void on_signal(int number) {
    if (number == SIGALRM)
        g_alarm = 1;
    else
        g_signal = number;
}

std::string self_dir() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) throw std::runtime_error("cannot find where sblwin lives");
    path[n] = '\0';
    std::string s(path);
    return s.substr(0, s.rfind('/'));
}

std::string tool(const char* variable, const char* fallback) {
    const char* v = std::getenv(variable);
    return v != nullptr && *v != '\0' ? v : fallback;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file_atomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".sblwin";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) throw std::runtime_error("cannot write " + temporary);
    }
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot replace " + path + ": " + std::strerror(errno));
    }
}

// Starts a command; `quiet` gives it /dev/null for its standard streams; `group`, when
// above 0, is the process group it joins.
pid_t spawn(const std::vector<std::string>& argv, bool quiet, pid_t group = 0) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGTTOU}) signal(s, SIG_DFL);
        // A group that is gone (the launcher killed meanwhile) leaves it in the guard's.
        if (group > 0) setpgid(0, group);
        if (quiet) {
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd <= 2; ++fd) dup2(null, fd);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        std::fprintf(stderr, "sblwin: cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

int exit_code(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a command quietly and waits for it.
int run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, true);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return exit_code(status);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// COMn exists for Wine when its device is a character device.
bool is_device(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Whether COMn is in the run's map: its device is there, or SBL_COMn names one that is
// not there yet (an adapter plugged in later), so that Connect finds it once it is.
bool mapped(int n) {
    const std::string device = host::com_device(n);
    if (is_device(device)) return true;
    struct stat st;
    return !device.empty() && std::getenv(("SBL_COM" + std::to_string(n)).c_str()) != nullptr &&
           stat(device.c_str(), &st) != 0 && errno == ENOENT;
}

// The registry map of the run: PREFIX/sorbel-ports/comN for each present device.
wine::PortMap wanted_ports(const std::string& prefix) {
    wine::PortMap map;
    for (int n = 1; n <= wine::MAX_COM; ++n) {
        if (mapped(n)) {
            map[n] = prefix + "/sorbel-ports/com" + std::to_string(n);
        }
    }
    return map;
}

// Points PREFIX/sorbel-ports/comN at each present device; returns the registry map.
wine::PortMap link_ports(const std::string& prefix) {
    const std::string dir = prefix + "/sorbel-ports";
    mkdir(dir.c_str(), 0700);
    wine::PortMap map;
    for (int n = 1; n <= wine::MAX_COM; ++n) {
        const std::string link = dir + "/com" + std::to_string(n);
        const std::string device = host::com_device(n);
        if (!mapped(n)) {
            unlink(link.c_str());
            continue;
        }
        const std::string temporary = link + ".new";
        unlink(temporary.c_str());
        if (symlink(device.c_str(), temporary.c_str()) != 0 ||
            rename(temporary.c_str(), link.c_str()) != 0) {
            throw std::runtime_error("cannot link " + link + ": " + std::strerror(errno));
        }
        map[n] = link;
    }
    return map;
}

// Removes every dosdevices/comN link that is not the map's: Wine keeps the links it
// made for ports it found itself (a plain `wine` run in the prefix finds the host's).
void clear_stale_links(const std::string& prefix, const wine::PortMap& map) {
    for (int n = 1; n <= 256; ++n) {
        const std::string link = prefix + "/dosdevices/com" + std::to_string(n);
        char target[PATH_MAX];
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len < 0) continue;
        const auto it = map.find(n);
        if (it != map.end() && it->second == std::string(target, static_cast<std::size_t>(len))) {
            continue;
        }
        unlink(link.c_str());
    }
}

// Makes the map the one Wine will read: written while no server runs (Wine reads it
// when its server starts), with any other dosdevices/comN link removed.
void map_ports(const std::string& prefix, const wine::PortMap& map) {
    const bool running = wine::server_running(prefix);
    if (!running) clear_stale_links(prefix, map);
    const std::string reg = prefix + "/system.reg";
    const std::string text = read_file(reg);
    const auto current = wine::read_ports(text);
    if (current && *current == map) return;
    if (running) {
        std::fprintf(stderr,
                     "sblwin: Wine is already running in %s; the COM ports keep the map it "
                     "started with\n",
                     prefix.c_str());
        return;
    }
    write_file_atomically(reg, wine::write_ports(text, map, static_cast<long long>(time(nullptr))));
}

// SBL_WINE_GRAPHICS names Wine's display driver for the prefix (tests use "null", so
// their windows need no display). Wine's desktop takes it when the server starts, so
// it is written only while none runs.
void set_graphics(const std::string& prefix) {
    const char* driver = std::getenv("SBL_WINE_GRAPHICS");
    if (driver == nullptr || *driver == '\0' || wine::server_running(prefix)) return;
    const std::string reg = prefix + "/user.reg";
    const std::string text = read_file(reg);
    const wine::Values want{{"Graphics", driver}};
    const auto current = wine::read_section(text, "Software\\Wine\\Drivers");
    if (current && *current == want) return;
    write_file_atomically(
        reg, wine::write_section(text, "Software\\Wine\\Drivers", want, time(nullptr)));
}

void make_prefix(const std::string& prefix, const std::string& wineboot,
                 const std::string& wineserver) {
    if (exists(prefix + "/system.reg")) return;
    std::fprintf(stderr, "sblwin: preparing Wine in %s (first start only)...\n", prefix.c_str());
    std::string parent = prefix.substr(0, prefix.rfind('/'));
    run({"mkdir", "-p", parent});
    if (run({wineboot, "-i"}) != 0 || run({wineserver, "-w"}) != 0 ||
        !exists(prefix + "/system.reg")) {
        throw std::runtime_error("wineboot could not make the prefix " + prefix);
    }
}

// The font that draws the symbols of window menus and title bars (Wine's Marlett, from
// Debian's fonts-wine): where Wine would look for it, this Wine does not find it, so each
// prefix gets a copy among its own fonts, which Wine loads at every start.
void add_symbol_font(const std::string& prefix) {
    const std::string fonts = prefix + "/drive_c/windows/Fonts";
    const std::string own = fonts + "/marlett.ttf";
    if (exists(own)) return;
    for (const char* dir : {"/usr/share/wine/fonts", "/usr/local/share/wine/fonts",
                            "/opt/wine-stable/share/wine/fonts"}) {
        const std::string system = std::string(dir) + "/marlett.ttf";
        if (!exists(system)) continue;
        mkdir(fonts.c_str(), 0755);
        const std::string text = read_file(system);
        if (!text.empty()) write_file_atomically(own, text);
        return;
    }
}

// Waits until the server we started serves the prefix, so wine does not start its own.
// False when it ended instead (another one got there first).
bool wait_for_server(const std::string& prefix, pid_t server) {
    for (int i = 0; i < 500; ++i) {
        if (waitpid(server, nullptr, WNOHANG) == server) return false;
        if (wine::server_running(prefix)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Waits for pid; on a signal to us, ends it as a user closing its window would (Wine's
// taskkill without /f posts WM_CLOSE to its windows), so that it ends with its own
// status; one that has not ended 3 s later gets TERM, and KILL 2 s after that. The
// waits block: signals interrupt them.
int wait_program(pid_t pid, const std::vector<std::string>& close_window) {
    int stage = 0;
    for (;;) {
        if (g_signal != 0 && stage == 0) {
            stage = 1;
            spawn(close_window, true);  // not waited for: the guard reaps it at the end
            alarm(3);
        }
        if (g_alarm != 0) {
            g_alarm = 0;
            kill(pid, stage == 1 ? SIGTERM : SIGKILL);
            if (stage == 1) alarm(2);
            stage = 2;
        }
        int status = 0;
        if (waitpid(pid, &status, 0) == pid) {
            alarm(0);
            return exit_code(status);
        }
        if (errno != EINTR) return 1;
    }
}

// The children of this process, from /proc.
std::vector<pid_t> children() {
    const std::string self = std::to_string(getpid());
    std::ifstream list("/proc/" + self + "/task/" + self + "/children");
    std::vector<pid_t> out;
    for (pid_t p = 0; list >> p;) out.push_back(p);
    return out;
}

// Ends and reaps every process below this one. As the subreaper, the guard receives
// whatever loses its parent, so when it has no child left, nothing of the run is left.
void end_descendants() {
    for (;;) {
        for (const pid_t p : children()) kill(p, SIGKILL);
        if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return;
    }
}

// Says on stderr when a mapped port's device goes away and when it is back, as the
// console edition's news does: the dialog, which knows only COMn, cannot name the
// device. Runs in a child of the guard until the guard ends it (or goes).
pid_t watch_devices() {
    std::vector<std::pair<int, std::string>> ports;
    for (int n = 1; n <= wine::MAX_COM; ++n) {
        if (std::getenv(("SBL_COM" + std::to_string(n)).c_str()) == nullptr) continue;
        const std::string device = host::com_device(n);
        if (!device.empty()) ports.emplace_back(n, device);
    }
    if (ports.empty()) return -1;
    const pid_t guard = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) signal(s, SIG_DFL);
    std::vector<bool> there;
    for (const auto& port : ports) there.push_back(exists(port.second));
    while (getppid() == guard) {
        usleep(250000);  // a person's pace: plugging takes longer
        for (std::size_t i = 0; i < ports.size(); ++i) {
            const bool now = exists(ports[i].second);
            if (now == there[i]) continue;
            there[i] = now;
            std::fprintf(stderr,
                         now ? "sblwin: COM%d is %s: back; Connect opens it\n"
                             : "sblwin: COM%d is %s: went away; Connect opens it again once it "
                               "is back\n",
                         ports[i].first, ports[i].second.c_str());
        }
    }
    _exit(0);
}

struct Run {
    std::string prefix;
    std::string wineserver;
    std::vector<std::string> args;  // wine, the program and its arguments
    int setup_lock;                 // closed once the server is up
    pid_t launcher;
};

// The guard's part: from the server's start to the end of the run; gives the program's
// exit status.
int guard(const Run& run_) {
    // The kernel's word when the launcher goes: SIGTERM, as if it had passed one on.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != run_.launcher) g_signal = SIGTERM;
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    const pid_t launcher_group = getpgrp();
    setpgid(0, 0);
    // Out of the terminal's foreground group now: a note on stderr must not stop us.
    signal(SIGTTOU, SIG_IGN);

    pid_t server = -1;
    if (!wine::server_running(run_.prefix)) {
        server = spawn({run_.wineserver, "-f"}, true);
        if (!wait_for_server(run_.prefix, server)) {
            server = -1;  // another launcher's server won the race; use it
        }
    }
    if (run_.setup_lock >= 0) close(run_.setup_lock);

    int status = 128 + SIGTERM;
    if (g_signal == 0) {
        const wine::LowLatencyPorts low_latency(wine::mapped_devices());
        const pid_t watcher = watch_devices();
        // The program stays in the launcher's group, so the terminal's keys reach it.
        const std::string& program = run_.args[1];
        const std::vector<std::string> close_window = {
            run_.args[0], "taskkill", "/im", program.substr(program.find_last_of("/\\") + 1)};
        status = wait_program(spawn(run_.args, false, launcher_group), close_window);
        if (watcher > 0) {
            kill(watcher, SIGKILL);
            while (waitpid(watcher, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    if (server > 0) {
        run({run_.wineserver, "-k"});
        int ignored;
        while (waitpid(server, &ignored, 0) < 0 && errno == EINTR) {
        }
    }
    // What Wine left (its services, when its server went first) belongs to this run
    // when the server was ours or the run was cut short; a shared server's stay.
    if (server > 0 || g_signal != 0) end_descendants();
    return status;
}

// The launcher's part once the guard runs: passes each signal on, returns its status.
int wait_guard(pid_t pid) {
    for (;;) {
        if (g_signal != 0) {
            g_signal = 0;
            kill(pid, SIGTERM);
        }
        int status = 0;
        if (waitpid(pid, &status, 0) == pid) return exit_code(status);
        if (errno != EINTR) return 1;
    }
}

// The program and the shim: beside the launcher in the build tree, otherwise where
// `make install` puts them, found from the launcher's own place, so an installed tree
// works wherever it lands (DESTDIR included).
#ifndef SBL_INSTALLED_EXE
#define SBL_INSTALLED_EXE "../share/sorbel/SBL.EXE"
#endif
#ifndef SBL_INSTALLED_ROOT
#define SBL_INSTALLED_ROOT ".."  // the prefix, from bin
#endif
struct Layout {
    std::string program;
    std::string shim;  // for LD_PRELOAD: $LIB picks the 64- or the 32-bit one
};

Layout layout(const std::string& here) {
    if (exists(here + "/windows/SBL.EXE")) {
        return {here + "/windows/SBL.EXE", here + "/wine/$LIB/libsblshim.so"};
    }
    return {here + "/" SBL_INSTALLED_EXE,
            here + "/" SBL_INSTALLED_ROOT "/$LIB/sorbel/libsblshim.so"};
}

const char USAGE[] =
    "Usage: sblwin [SBL.EXE's arguments]\n"
    "       sblwin --where | --server | --help | --version\n"
    "\n"
    "Runs the dialog edition of Sorbel, SBL.EXE, under Wine on the display that DISPLAY\n"
    "names. Its arguments are numbers: below 10 a COM port, otherwise a speed (default\n"
    "port 1, 19200 bps); the port opens when you press Connect. Example: sblwin 2 115200\n"
    "\n"
    "Environment:\n"
    "  SBL_COM1 .. SBL_COM9  the device that is COMn (unset: /dev/ttyS0 for COM1 and so\n"
    "                        on; set but empty: no COMn)\n"
    "  SBL_WINEPREFIX        the Wine prefix to run in (default\n"
    "                        $XDG_DATA_HOME/sorbel/wine, else ~/.local/share/sorbel/wine);\n"
    "                        made on the first start; a run that starts while another is\n"
    "                        up uses a copy of it (PREFIX-2, ...), so each run keeps its\n"
    "                        own ports\n"
    "\n"
    "Options of the launcher (alone, in place of the program's arguments):\n"
    "  --where    print the program and the shim that would be used\n"
    "  --server   ready the prefix and leave Wine running in it for quicker starts\n"
    "             (it ends 30 s after its last program; wineserver -k ends it)\n"
    "  --help     print this text\n"
    "  --version  print the version\n";

// Whether an X client can open `display`, asked of libX11 itself (Wine's own X library,
// loaded only for the question, so the launcher needs no X headers). Where libX11 is not
// to be had, Wine will say more than we could: true. The connection that answers stays
// open for the launcher's life: a server with no client left resets itself (Xvfb and
// Xvnc without -noreset do), and a client that connects while it does is refused, which
// would leave Wine's desktop without a display driver and the program without a window.
bool hold_display(const char* display) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr) return true;
    using Open = void* (*)(const char*);
    using Number = int (*)(void*);
    const auto open_display = reinterpret_cast<Open>(dlsym(x11, "XOpenDisplay"));
    const auto connection_number = reinterpret_cast<Number>(dlsym(x11, "XConnectionNumber"));
    if (open_display == nullptr || connection_number == nullptr) {
        dlclose(x11);
        return true;
    }
    // A server that is there may refuse for a while (one starting or resetting, one busy
    // on a loaded machine): a local one whose socket is there is asked again for up to
    // 10 s, another for a second. A local display without its socket is asked once.
    const std::string name = display;
    const bool local = !name.empty() && name[0] == ':';
    const std::string socket =
        "/tmp/.X11-unix/X" + name.substr(1, name.find('.') == std::string::npos
                                                ? std::string::npos
                                                : name.find('.') - 1);
    struct stat st {};
    const int attempts = !local ? 10 : stat(socket.c_str(), &st) == 0 ? 100 : 1;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (void* connection = open_display(display)) {
            // Kept from Wine's processes, which make their own.
            fcntl(connection_number(connection), F_SETFD, FD_CLOEXEC);
            return true;
        }
        if (attempt + 1 < attempts) usleep(100000);
    }
    dlclose(x11);
    return false;
}

// One line on stderr per port that the program cannot open, with the Linux cause that
// the dialog's box, in Windows' words, cannot give: a device the user may not use, and
// one that SBL_COMn names but that is not there (yet). Unnamed defaults that are absent
// are only absent.
void say_port_problems() {
    for (int n = 1; n <= wine::MAX_COM; ++n) {
        const std::string device = host::com_device(n);
        if (device.empty()) continue;
        const std::string problem = host::access_problem(device);
        if (problem.empty()) continue;
        const bool named = std::getenv(("SBL_COM" + std::to_string(n)).c_str()) != nullptr;
        if (problem == "no such device" && !named) continue;
        std::fprintf(stderr, "sblwin: COM%d is %s: %s\n", n, device.c_str(), problem.c_str());
    }
}

// The display driver the run's Wine will use: SBL_WINE_GRAPHICS, else the prefix's.
std::string graphics_driver(const std::string& prefix) {
    if (const char* d = std::getenv("SBL_WINE_GRAPHICS"); d != nullptr && *d != '\0') return d;
    const auto drivers =
        wine::read_section(read_file(prefix + "/user.reg"), "Software\\Wine\\Drivers");
    if (drivers) {
        const auto it = drivers->find("Graphics");
        if (it != drivers->end()) return it->second;
    }
    return "x11";
}

// The run's prefix, locked for the run (the lock is `*lock`, held until the launcher
// ends): the first of run_prefix(base, 1..) that no other run holds and whose Wine, if
// one runs there already, maps the ports as this run wants. Called with the setup lock.
std::string take_run_prefix(const std::string& base, int* lock) {
    for (int n = 1; n <= wine::MAX_RUNS; ++n) {
        std::string prefix = wine::run_prefix(base, n);
        const int fd = open((prefix + ".run").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            throw std::runtime_error("cannot lock " + prefix + ".run: " + std::strerror(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        if (wine::server_running(prefix)) {
            // A Wine that is up keeps the map it started with (--server, plain wine).
            const auto current = wine::read_ports(read_file(prefix + "/system.reg"));
            if (!current || *current != wanted_ports(prefix)) {
                close(fd);
                continue;
            }
        } else if (n > 1) {
            wine::copy_prefix(base, prefix);
        }
        *lock = fd;
        return prefix;
    }
    throw std::runtime_error("more than " + std::to_string(wine::MAX_RUNS) +
                             " runs are up at once in " + base);
}

int launch(int argc, char** argv) {
    const std::string here = self_dir();
    const Layout found = layout(here);
    const std::string option = argc == 2 ? argv[1] : "";
    if (option == "--where") {
        // Real paths: $LIB as the loader gives it for each kind of Wine process.
        const auto real = [](const std::string& path) {
            char resolved[PATH_MAX];
            return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
        };
        const auto shim = [&](const char* lib) {
            std::string path = found.shim;
            path.replace(path.find("$LIB"), 4, lib);
            return real(path);
        };
        std::printf("program: %s\nshim (64-bit): %s\nshim (32-bit): %s\n",
                    real(found.program).c_str(), shim("lib/x86_64-linux-gnu").c_str(),
                    shim("lib/i386-linux-gnu").c_str());
        return exists(found.program) ? 0 : 1;
    }
    if (option == "--help") {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (option == "--version") {
        std::puts(
            "sblwin, the launcher of Sorbel's dialog edition (SBL.EXE), "
            "version " SBL_VERSION_WITH_BUILD);
        return 0;
    }
    const std::string wine_cmd = tool("WINE", "wine");
    const std::string wineserver = tool("WINESERVER", "wineserver");
    const std::string wineboot = tool("WINEBOOT", "wineboot");
    const std::string program = tool("SBLWIN_EXE", found.program.c_str());
    if (!exists(program)) throw std::runtime_error("no program at " + program);

    const std::string base = wine::prefix_path();
    const bool server_only = option == "--server";
    if (!server_only && graphics_driver(base) != "null") {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') {
            std::fprintf(stderr,
                         "sblwin: no display: DISPLAY is not set (the window needs an X "
                         "display, e.g. DISPLAY=:0)\n");
            return 1;
        }
        if (!hold_display(display)) {
            std::fprintf(stderr, "sblwin: cannot open display %s\n", display);
            return 1;
        }
    }
    if (!server_only) say_port_problems();
    setenv("WINEDEBUG", tool("WINEDEBUG", "-all").c_str(), 1);
    // No Mono or Gecko installer prompts: the program needs neither.
    setenv("WINEDLLOVERRIDES", tool("WINEDLLOVERRIDES", "mscoree,mshtml=d").c_str(), 1);
    std::string preload = found.shim;
    if (const char* p = std::getenv("LD_PRELOAD"); p != nullptr && *p != '\0') {
        preload += std::string(":") + p;
    }
    setenv("LD_PRELOAD", preload.c_str(), 1);

    std::string prefix = base;
    int run_lock = -1;  // held while the program runs: the prefix is this run's
    int lock = -1;      // one launcher at a time sets the prefixes up
    {
        const std::string parent = base.substr(0, base.rfind('/'));
        run({"mkdir", "-p", parent});
        lock = open((base + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock >= 0) flock(lock, LOCK_EX);
        setenv("WINEPREFIX", base.c_str(), 1);
        make_prefix(base, wineboot, wineserver);
        if (!server_only) {
            prefix = take_run_prefix(base, &run_lock);
            setenv("WINEPREFIX", prefix.c_str(), 1);
        }
        if (server_only) {
            if (!wine::server_running(prefix)) {
                set_graphics(prefix);
                map_ports(prefix, link_ports(prefix));
                add_symbol_font(prefix);
                run({wineserver, "-p30"});
                // Wine's services start with the first program; start them here, away
                // from any caller's output, which they would otherwise hold open.
                run({wine_cmd, "cmd", "/c", "exit"});
            }
            if (lock >= 0) close(lock);
            return 0;
        }
        set_graphics(prefix);
        map_ports(prefix, link_ports(prefix));
        add_symbol_font(prefix);
    }

    Run job{prefix, wineserver, {wine_cmd, program}, lock, getpid()};
    for (int i = 1; i < argc; ++i) job.args.emplace_back(argv[i]);
    std::fflush(nullptr);
    const pid_t guard_pid = fork();
    if (guard_pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (guard_pid == 0) {
        int status = 125;
        try {
            status = guard(job);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "sblwin: %s\n", e.what());
            end_descendants();
        }
        std::fflush(nullptr);
        _exit(status);
    }
    // The guard holds both locks now, for as long as it needs them.
    if (lock >= 0) close(lock);
    if (run_lock >= 0) close(run_lock);
    return wait_guard(guard_pid);
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    sigaction(SIGALRM, &sa, nullptr);
    try {
        return launch(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sblwin: %s\n", e.what());
        return 125;
    }
}
