// SBL.COM in DOSBox, for the tests. Each DosBox has its own Xvfb display (DOSBox takes
// keys only through its window), C: is the served folder, D: a folder of its own with
// the program and the batch file that records ERRORLEVEL, and COM1 a TCP port on
// 127.0.0.1 that the substitute client connects to (platform/dos/dosbox.conf.in).
//
// The screen is read from a screenshot of the window: 80x25 cells of 8x16 pixels, each
// matched exactly against the glyphs DOSBox itself draws, taken once per build tree
// from GLYPHS.COM (tests/dosbox/com/glyphs.cpp) and kept in build/dos/glyphs.bin.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/tcp.h"

namespace test {

namespace fs = std::filesystem;

inline const fs::path& dos_build_dir() {
    static const fs::path dir = fs::path(SBL_BUILD_DIR) / "dos";
    return dir;
}

// Runs a shell command; its exit status, and what it wrote to stdout if out is given.
inline int shell(const std::string& command, std::string* out = nullptr) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) throw std::runtime_error("popen failed");
    char buf[4096];
    std::string text;
    while (const std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    const int status = ::pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

inline std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A TCP port nobody listens on now.
inline int free_port() {
    int port = 0;
    const int fd = bind_loopback(port);
    if (fd < 0) throw std::runtime_error("no free TCP port");
    ::close(fd);
    return port;
}

// One cell's pixels, a bit per pixel that is lit, row by row.
using Glyph = std::array<std::uint8_t, 16>;

// A screenshot of the text screen: pixels lit or not.
class Shot {
  public:
    Shot(int width, int height, std::vector<bool> lit)
        : width_(width), height_(height), lit_(std::move(lit)) {}
    int width() const { return width_; }
    int height() const { return height_; }
    Glyph cell(int column, int row) const {  // from 1, 1
        Glyph g{};
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int px = (column - 1) * 8 + x, py = (row - 1) * 16 + y;
                if (px < width_ && py < height_ && lit_[py * width_ + px]) g[y] |= 0x80 >> x;
            }
        }
        return g;
    }

  private:
    int width_, height_;
    std::vector<bool> lit_;
};

class DosBox {
  public:
    struct Options {
        std::string run = "SBL.COM 1 115200";  // the command line in D:, with redirections
        std::string input;                     // D:\IN.TXT, for "< D:\IN.TXT"
        std::string cycles = "fixed 20000";
        std::string folder;  // where in C: the program runs; empty: the root
    };

    DosBox(const fs::path& served, const Options& options) : port_(free_port()) {
        std::string pattern = (fs::temp_directory_path() / "sbl-dosbox-XXXXXX").string();
        program_dir_ = ::mkdtemp(pattern.data());
        for (const char* name : {"SBL.COM", "GLYPHS.COM"}) {
            fs::copy_file(dos_build_dir() / name, program_dir_ / name);
        }
        write_errorlevel_batch();
        if (!options.input.empty()) {
            std::ofstream(program_dir_ / "IN.TXT", std::ios::binary) << options.input;
        }
        std::ifstream in(fs::path(SBL_SOURCE_DIR) / "platform/dos/dosbox.conf.in");
        std::stringstream text;
        text << in.rdbuf();
        std::string conf = text.str();
        const auto replace = [&](const std::string& key, const std::string& value) {
            for (std::size_t at; (at = conf.find(key)) != std::string::npos;) {
                conf.replace(at, key.size(), value);
            }
        };
        replace("@CYCLES@", options.cycles);
        replace("@PORT@", std::to_string(port_));
        replace("@SERVED@", served.string());
        replace("@PROGRAM@", program_dir_.string());
        // After the level is recorded DOSBox waits, so the last screen can be read.
        replace("@RUN@", "@echo off\r\n" +
                             (options.folder.empty() ? "" : "cd " + options.folder + "\r\n") +
                             "D:\\" + options.run + "\r\ncall D:\\EL.BAT\r\npause > NUL");
        std::ofstream(program_dir_ / "dosbox.conf") << conf;
        start_display();
        // A display that has only just come up can still turn DOSBox away: try again.
        for (int attempt = 0; window_.empty(); ++attempt) {
            dosbox_ =
                spawn({"dosbox", "-conf", (program_dir_ / "dosbox.conf").string(), "-noconsole"},
                      true, -1, program_dir_ / "dosbox.log");
            window_ = wait_for_window(attempt == 2);
        }
    }

    ~DosBox() {
        if (dosbox_ > 0) {
            ::kill(dosbox_, SIGKILL);
            ::waitpid(dosbox_, nullptr, 0);
        }
        if (xvfb_ > 0) {
            ::kill(xvfb_, SIGTERM);
            ::waitpid(xvfb_, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(program_dir_, ec);
    }
    DosBox(const DosBox&) = delete;
    DosBox& operator=(const DosBox&) = delete;

    std::string tcp() const { return "127.0.0.1:" + std::to_string(port_); }
    const fs::path& program_dir() const { return program_dir_; }

    // Waits for READY.: bytes that reach COM1 before the program has opened it are stale
    // input, dropped at the open, so a session's first command waits for it.
    void wait_ready() { wait_row(9, "READY."); }

    // The substitute client against COM1; its exit status, its stdout and stderr.
    int client(const std::string& args, std::string* out = nullptr) const {
        return shell(std::string(SBL_BUILD_DIR) + "/a2client --tcp " + tcp() + " --timeout 30 " +
                         args + " 2>&1",
                     out);
    }

    // Keys as xdotool names them: "q", "Escape", "ctrl+l", "Return"; or text typed as it
    // is (no line ends: DOSBox takes those only as the Return key).
    void key(const std::string& keys) const { xdotool("key --delay 30 " + keys); }
    void type(const std::string& text) const { xdotool("type --delay 30 " + quoted(text)); }

    // The program's ERRORLEVEL once it has ended, or -1 when it had not in time.
    int wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream in(program_dir_ / "EL.TXT");
            std::string line;
            if (std::getline(in, line) && !in.eof()) return std::stoi(line);  // a whole line
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

    Shot shot() const {
        const fs::path file = program_dir_ / "shot.pgm";
        // DOSBox resizes its window when the program sets the screen up; a capture
        // that meets the change fails, and the next one a moment later works.
        int rc = -1;
        for (int attempt = 0; attempt < 10 && rc != 0; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            rc = shell("xwd -display :" + std::to_string(display_) + " -silent -id " + window_ +
                       " 2>/dev/null | convert xwd:- -colorspace Gray -depth 8 pgm:" +
                       quoted(file.string()) + " 2>/dev/null");
        }
        if (rc != 0) throw std::runtime_error("no screenshot");
        std::ifstream in(file, std::ios::binary);
        // P5, width, height, maximum, each maybe after comment lines (the window's name).
        const auto field = [&in] {
            std::string word;
            while (in >> word && word[0] == '#') std::getline(in, word);
            return word;
        };
        field();
        const int w = std::stoi(field());
        const int h = std::stoi(field());
        field();
        in.get();
        std::vector<bool> lit(static_cast<std::size_t>(w) * h);
        for (std::size_t i = 0; i < lit.size(); ++i) lit[i] = in.get() > 0x40;
        return Shot(w, h, std::move(lit));
    }

    // The 25 rows of the screen as code page 437 bytes, trailing blanks dropped; a cell
    // that matches no glyph reads as '?'. The cursor is looked through.
    std::vector<std::string> screen() const {
        const std::map<Glyph, std::uint8_t>& glyphs = glyph_table();
        const Shot s = shot();
        std::vector<std::string> rows;
        for (int r = 1; r <= 25; ++r) {
            std::string row;
            for (int c = 1; c <= 80; ++c) row += static_cast<char>(read_cell(glyphs, s.cell(c, r)));
            row.erase(row.find_last_not_of(' ') + 1);
            rows.push_back(row);
        }
        return rows;
    }

    // Waits until the screen's rows satisfy test; the screen as last read. A screen
    // that never does fails the test (what was waited for: `what`).
    template <class Test>
    std::vector<std::string> wait_screen(Test test,
                                         std::chrono::milliseconds limit = std::chrono::seconds(20),
                                         const std::string& what = "the screen waited for") {
        const auto end = std::chrono::steady_clock::now() + limit;
        std::vector<std::string> rows;
        for (;;) {
            rows = screen();
            if (test(rows)) return rows;
            if (std::chrono::steady_clock::now() >= end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        std::string shown;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (!rows[r].empty()) shown += "\n  row " + std::to_string(r + 1) + ": " + rows[r];
        }
#ifdef ADD_FAILURE  // in a test; the benches that drive DOSBox only say it
        ADD_FAILURE() << "never shown: " << what << "; the screen reads:" << shown;
#else
        std::fprintf(stderr, "never shown: %s; the screen reads:%s\n", what.c_str(), shown.c_str());
#endif
        return rows;
    }
    // Waits until row r (from 1) reads text; the screen as last read.
    std::vector<std::string> wait_row(int r, const std::string& text,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return wait_screen(
            [&](const std::vector<std::string>& rows) { return rows[r - 1] == text; }, limit,
            "row " + std::to_string(r) + " reading \"" + text + "\"");
    }

    // Cells of GLYPHS.COM's screen: code c at column 1 + c % 64, row 1 + c / 64; a full
    // block at column 80 of row 24 once all are drawn.
    static Glyph glyph_cell(const Shot& s, int code) {
        return s.cell(1 + code % 64, 1 + code / 64);
    }

  private:
    // The cursor lights whole pixel rows low in its cell, which also makes it look like
    // '_' over a blank: a cell with such rows reads as the glyph that agrees on all the
    // others (the program writes no '_').
    static std::uint8_t read_cell(const std::map<Glyph, std::uint8_t>& glyphs, const Glyph& g) {
        const auto exact = glyphs.find(g);
        if (exact != glyphs.end() && exact->second != '_') return exact->second;
        int best = -1;
        for (const auto& [glyph, code] : glyphs) {
            bool agrees = true;
            for (int r = 0; r < 16 && agrees; ++r) {
                agrees = glyph[r] == g[r] || (r >= 12 && g[r] == 0xFF);
            }
            if (agrees && (best < 0 || code < best)) best = code;
        }
        return best >= 0 ? static_cast<std::uint8_t>(best) : '?';
    }

    // Taken from DOSBox's own screen once per build tree.
    static const std::map<Glyph, std::uint8_t>& glyph_table() {
        static const std::map<Glyph, std::uint8_t> table = [] {
            const fs::path file = dos_build_dir() / "glyphs.bin";
            if (!fs::exists(file)) capture_glyphs(file);
            std::ifstream in(file, std::ios::binary);
            std::map<Glyph, std::uint8_t> t;
            for (int code = 0; code < 256; ++code) {
                Glyph g;
                in.read(reinterpret_cast<char*>(g.data()), g.size());
                // The first code with a picture names it: blank is 0, so blanks read as
                // ' ' by the rule below, and a picture two codes share reads as the lower.
                if (!t.count(g)) t[g] = static_cast<std::uint8_t>(code);
            }
            for (auto& [g, code] : t) {
                if (g == Glyph{}) code = ' ';
            }
            return t;
        }();
        return table;
    }

    static void capture_glyphs(const fs::path& file) {
        TempDir dir;
        Options o;
        o.run = "GLYPHS.COM";
        DosBox box(dir.path(), o);
        Glyph full;
        full.fill(0xFF);
        for (int i = 0; i < 200; ++i) {
            const Shot s = box.shot();
            // Drawn, and not a window yet to be painted (all lit, or all dark).
            if (s.cell(80, 24) == full && glyph_cell(s, ' ') == Glyph{}) {
                const fs::path temp = file.string() + "." + std::to_string(::getpid());
                std::ofstream out(temp, std::ios::binary);
                for (int code = 0; code < 256; ++code) {
                    const Glyph g = glyph_cell(s, code);
                    out.write(reinterpret_cast<const char*>(g.data()), g.size());
                }
                out.close();
                fs::rename(temp, file);  // whole or not at all, for tests running beside us
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("GLYPHS.COM never finished drawing");
    }

    void write_errorlevel_batch() const {
        std::ofstream b(program_dir_ / "EL.BAT", std::ios::binary);
        b << "@echo off\r\n";
        for (int n = 255; n >= 0; --n) b << "if errorlevel " << n << " goto e" << n << "\r\n";
        for (int n = 255; n >= 0; --n) {
            b << ":e" << n << "\r\necho " << n << "> D:\\EL.TXT\r\ngoto done\r\n";
        }
        b << ":done\r\n";
    }

    void start_display() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        xvfb_ = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", "800x600x24",
                       "-nolisten", "tcp"},
                      false, fds[1]);
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) throw std::runtime_error("Xvfb did not start");
        display_ = std::stoi(number);
        for (int i = 0; i < 100; ++i) {  // until it takes connections
            if (shell(display_env() + "xdotool getdisplaygeometry >/dev/null 2>&1") == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("Xvfb takes no connections");
    }

    // DOSBox's window id; empty when DOSBox ended first, unless last (then it throws).
    std::string wait_for_window(bool last) {
        std::string id;
        for (int i = 0; i < 200 && id.empty(); ++i) {
            shell(display_env() + "xdotool search --class dosbox 2>/dev/null | head -1", &id);
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
            if (!id.empty()) break;
            if (::waitpid(dosbox_, nullptr, WNOHANG) == dosbox_) {
                dosbox_ = -1;
                if (!last) return "";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (id.empty()) {
            std::ifstream log(program_dir_ / "dosbox.log");
            std::stringstream text;
            text << log.rdbuf();
            throw std::runtime_error("no DOSBox window; its output:\n" + text.str());
        }
        return id;
    }

    void xdotool(const std::string& args) const {
        shell(display_env() + "xdotool windowfocus --sync " + window_ + " " + args);
    }

    std::string display_env() const {
        return "DISPLAY=:" + std::to_string(display_) + " ";
    }

    // Starts a program with our display; keep_fd stays open in it, output goes to log.
    pid_t spawn(const std::vector<std::string>& argv, bool with_display, int keep_fd = -1,
                const fs::path& log = "/dev/null") const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (with_display) {
                ::setenv("DISPLAY", (":" + std::to_string(display_)).c_str(), 1);
                ::setenv("SDL_AUDIODRIVER", "dummy", 1);
                ::setenv("SDL_VIDEODRIVER", "x11", 1);  // fail rather than draw on a tty
            }
            const int null = ::open("/dev/null", O_RDWR);
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(null, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            for (int fd = 3; fd < 256; ++fd) {
                if (fd != keep_fd) ::close(fd);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
        return pid;
    }

    int port_;
    fs::path program_dir_;
    int display_ = -1;
    pid_t xvfb_ = -1;
    pid_t dosbox_ = -1;
    std::string window_;
};

}  // namespace test
