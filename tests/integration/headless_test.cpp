// build/sbl --headless, the server without a terminal, as a service runs it: standard
// input /dev/null, standard output and error read by the test, its port a pty behind a
// link (tests/support/cable.h), a2client playing the Apple II on the cable's far end.
// Every news line is checked as the journal would keep it, and the transfer log field by
// field, the images' SHA-256 against sha256sum's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/cable.h"
#include "tests/support/fixtures.h"
#include "tests/support/tmux.h"

namespace {

namespace fs = std::filesystem;
using test::Cable;

// Starts real programs as child processes and checks what they print, the status they end with,
// the log they write and the state they leave the port in. Process runs one program and collects
// its lines on two reader threads; Served puts a headless server on a Cable and waits for READY. A
// test drives the server through apple, or through a second Process when the client has to stall,
// and waits for a news line before it goes on. Stopping the server comes before reading the log or
// the complete output, since wait_exit returns after both pipes have been read to their end.
const std::string SBL = std::string(SBL_BUILD_DIR) + "/sbl";
const std::string A2CLIENT = std::string(SBL_BUILD_DIR) + "/a2client";
constexpr int WAIT_LIMIT_S = 60;  // only a broken program takes this long

// A program started with its standard output and error read line by line as they come.
class Process {
  public:
    // Returns as soon as the child is forked and the readers run. A folder that cannot be entered
    // or a program that cannot be started shows up later, as exit status 127.
    Process(const fs::path& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}, mode_t umask_bits = 022) {
        int out[2];
        int err[2];
        // With O_CLOEXEC the pipe ends vanish at execv, in this child and in others started later;
        // the copies dup2 makes on 1 and 2 stay open. Together with the parent closing its write
        // ends below, this lets the readers see end of file once the program is gone.
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            // _exit leaves without running the exit handlers or flushing the stdio buffers that
            // the child inherited from the test program.
            if (chdir(dir.c_str()) != 0) _exit(127);
            const int null = ::open("/dev/null", O_RDONLY);
            dup2(null, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
            umask(umask_bits);
            // putenv keeps the pointer and does not copy the string. The strings belong to the
            // caller's vector, which outlives the call to execv.
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // Each thread gets its own copy of the descriptor, since the arrays end with the
        // constructor, and closes it when done. Both share lock_ and changed_ but fill separate
        // vectors.
        readers_[0] = std::thread([this, fd = out[0]] { read_lines(fd, out_); });
        readers_[1] = std::thread([this, fd = err[0]] { read_lines(fd, err_); });
    }
    ~Process() {
        // Once wait_exit has collected the child its pid may belong to another process, so the
        // signal is sent only while no status is stored. The wait that follows is needed in either
        // case: destroying a thread that is still joinable would end the test program.
        if (status_ == NOT_ENDED) {
            kill(pid_, SIGKILL);
        }
        (void)wait_exit();
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for a line of standard output holding text; false when none came.
    bool wait_for(const std::string& text) {
        std::unique_lock<std::mutex> hold(lock_);
        // The search covers all lines since the start, so a line that came before the call counts
        // too. Waiting for a text that has been printed once, such as a second READY., therefore
        // returns at once and proves nothing new.
        return changed_.wait_for(hold, std::chrono::seconds(WAIT_LIMIT_S), [&] {
            for (const std::string& line : out_) {
                if (line.find(text) != std::string::npos) return true;
            }
            return false;
        });
    }
    std::vector<std::string> out() {
        // Returns a copy made under the lock, because the reader may be adding lines at the same
        // moment.
        std::lock_guard<std::mutex> hold(lock_);
        return out_;
    }
    std::vector<std::string> err() {
        std::lock_guard<std::mutex> hold(lock_);
        return err_;
    }
    std::string all() {
        std::string text;
        // out() and err() each take the lock themselves, so all() must not hold it: the mutex is
        // not recursive.
        for (const std::string& l : out()) text += "out: " + l + "\n";
        for (const std::string& l : err()) text += "err: " + l + "\n";
        return text;
    }
    // The exit status; -1 when a signal ended it. Everything it wrote has been read then.
    int wait_exit() {
        // A child can be waited for once, so its status is stored and later calls, the
        // destructor's included, return the stored one.
        if (status_ == NOT_ENDED) {
            int status = 0;
            waitpid(pid_, &status, 0);
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        // The pipes can still hold text when the program has ended. Joining the readers after
        // waitpid makes out() and err() complete for whoever calls them next.
        for (std::thread& t : readers_) {
            if (t.joinable()) t.join();
        }
        return status_;
    }

  private:
    // Differs from the exit statuses, 0 to 255, and from the -1 that stands for a signal.
    static constexpr int NOT_ENDED = -2;
    // A read may end in the middle of a line, so the rest is carried over: after "READY.\nSen" the
    // line "READY." is stored and "Sen" waits for its newline. Text without a newline at end of
    // file is not stored.
    void read_lines(int fd, std::vector<std::string>& lines) {
        std::string partial;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            partial.append(buf, static_cast<std::size_t>(n));
            // Taken after the read, never during it, so that a silent program does not block
            // wait_for or out().
            std::lock_guard<std::mutex> hold(lock_);
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                lines.push_back(partial.substr(0, end));
                partial.erase(0, end + 1);
            }
            changed_.notify_all();
        }
        ::close(fd);
    }
    pid_t pid_ = -1;
    int status_ = NOT_ENDED;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> out_;
    std::vector<std::string> err_;
    std::thread readers_[2];
};

// A news line without its time stamp, which must be there.
std::string news(const std::string& line) {
    static const std::regex stamped(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d) (.*))");
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, stamped)) << line;
    // A match has three parts: the whole line, the stamp and the text. Without a match the line is
    // returned unchanged; the failure is already noted, and the caller's own comparison can still
    // run.
    return m.size() == 3 ? m[2].str() : line;
}

std::vector<std::string> news_of(Process& server) {
    std::vector<std::string> texts;
    // As news checks each line, every caller also tests that all of standard output is stamped.
    for (const std::string& line : server.out()) texts.push_back(news(line));
    return texts;
}

// a2client's commands over the Apple II's end of the cable; its exit status.
int apple(const Cable& cable, const test::TempDir& dir, const std::string& commands) {
    // The client runs in dir, so the local file names in commands are relative to it. commands is
    // not quoted, because the shell has to split it into words.
    const std::string cmd = "cd " + test::quoted(dir.path().string()) + " && " + A2CLIENT +
                            " --device " + cable.apple_device() + " --log client.log " + commands;
    const int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sha256sum(const fs::path& file) {
    const std::string out = test::shell_output("sha256sum " + test::quoted(file.string()));
    // sha256sum prints the digest, a space and then the name; the part before the first space is
    // the digest.
    return out.substr(0, out.find(' '));
}

// The members follow the order of the columns in the log, which read_log relies on when it fills
// them by position.
struct LogLine {
    std::string time, command, name, container, result;
    long retries, bytes, seconds, cps;
    std::string digest;
};

std::vector<LogLine> read_log(const fs::path& path) {
    std::vector<LogLine> lines;
    std::ifstream in(path);
    for (std::string text; std::getline(in, text);) {
        std::vector<std::string> f;
        std::stringstream fields(text);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        EXPECT_EQ(f.size(), 10u) << text;
        // A line with the wrong number of fields is reported and left out, since the code below
        // indexes up to f[9]. The tests' checks on the number of lines then fail as well.
        if (f.size() != 10) continue;
        EXPECT_TRUE(std::regex_match(f[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
            << text;
        for (int i : {5, 6, 7, 8})
            EXPECT_TRUE(std::regex_match(f[i], std::regex(R"(\d+)"))) << text;
        EXPECT_TRUE(f[9] == "-" || std::regex_match(f[9], std::regex("[0-9a-f]{64}"))) << text;
        LogLine l{f[0],
                  f[1],
                  f[2],
                  f[3],
                  f[4],
                  std::stol(f[5]),
                  std::stol(f[6]),
                  std::stol(f[7]),
                  std::stol(f[8]),
                  f[9]};
        // The rate is a whole-number division, and a transfer that took 0 seconds counts as one:
        // 143360 bytes give 143360 cps in 0 seconds and 11946 in 12.
        EXPECT_EQ(l.cps, l.bytes / std::max(l.seconds, 1L)) << text;
        lines.push_back(l);
    }
    return lines;
}

termios line_settings(const std::string& device) {
    termios t{};
    // Terminal settings belong to the device and not to a descriptor, so a second open sees what
    // the server has set. O_NOCTTY keeps the device from becoming the test's controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    tcgetattr(fd, &t);
    ::close(fd);
    return t;
}

// The headless server on the cable, in a folder of its own, logging to transfers.log
// beside (not inside) it.
struct Served {
    // The order of the members matters. The paths build on scratch, the adapter's settings are
    // read before the server can change them, and server, declared last, is destroyed first, while
    // its cable and folder still exist.
    test::TempDir scratch;
    fs::path dir = scratch.path() / "served";
    fs::path log = scratch.path() / "transfers.log";
    Cable cable{scratch.path() / "ttyUSB0"};
    termios adapter_at_start = line_settings(cable.adapter_device());
    std::unique_ptr<Process> server;
    explicit Served(const std::vector<std::string>& env = {}, mode_t umask_bits = 022) {
        fs::create_directory(dir);
        std::vector<std::string> all_env = {"SBL_COM2="};
        // Appended after the default, so an entry of the same name from the test replaces it when
        // the child calls putenv in turn.
        all_env.insert(all_env.end(), env.begin(), env.end());
        server = std::make_unique<Process>(
            dir,
            std::vector<std::string>{SBL, "--headless", "--log", log.string(),
                                     cable.link().string(), "115200"},
            all_env, umask_bits);
        // From here on the server listens, so a test may send its first command at once.
        EXPECT_TRUE(server->wait_for("READY.")) << server->all();
    }
    // Works in scratch and not in the served folder, so a file fetched as got.dsk does not land
    // among the files the server offers.
    int apple(const std::string& commands) { return ::apple(cable, scratch, commands); }
    std::string gone() const {
        return "COM1: " + cable.link().string() + " went away; waiting for it to come back.";
    }
    std::string back() const { return "COM1: " + cable.link().string() + " is back."; }
    // SIGTERM, as systemd stops a service: the program's status.
    int stop() {
        kill(server->pid(), SIGTERM);
        // When this returns the log is finished and out() and err() hold all their lines.
        return server->wait_exit();
    }
};

// Whether the texts hold these in this order (others may come between).
::testing::AssertionResult in_order(const std::vector<std::string>& texts,
                                    const std::vector<std::string>& wanted) {
    // at only moves forward and steps past each match, so one line cannot serve two wanted
    // entries: READY, a file's line and READY again need two separate READY lines. Each entry is a
    // regular expression for the whole text, which is why dots are escaped.
    std::size_t at = 0;
    for (const std::string& w : wanted) {
        while (at < texts.size() && !std::regex_match(texts[at], std::regex(w))) ++at;
        if (at == texts.size()) {
            std::string all;
            for (const std::string& t : texts) all += "  " + t + "\n";
            return ::testing::AssertionFailure() << "no line " << w << " in order in\n" << all;
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

TEST(Headless, EachCommandIsNewsAndALogLine) {
    // With umask 077 a file created in the usual way would be readable by its owner alone; the
    // check of the mode below expects 0644.
    Served s({}, 077);  // the log gets its mode whatever the umask
    test::write_file(s.dir / "GAME.DSK", test::random_image(11));
    test::write_file(s.dir / "HAVE.DSK", test::sparse_image());
    EXPECT_EQ(s.apple("dir get GAME.DSK got.dsk put got.dsk NEW.DSK"), 0);
    EXPECT_EQ(s.apple("get MISSING.DSK x.img"), 2);
    EXPECT_EQ(s.apple("put got.dsk HAVE.DSK"), 2);
    // The client can be gone before its last refusal has been printed, so that line is awaited
    // before the server is stopped.
    ASSERT_TRUE(s.server->wait_for("ERROR: File HAVE.DSK already exists.")) << s.server->all();
    EXPECT_EQ(s.stop(), 0) << s.server->all();

    const std::vector<std::string> texts = news_of(*s.server);
    const std::string took = R"(in \d+:\d\d \(\d+ cps\)\.)";
    EXPECT_TRUE(in_order(
        texts, {"READY\\.", "Sending directory listing", "READY\\.", "Sending file GAME\\.DSK",
                "Part 1 of 5 sent\\.", "Part 2 of 5 sent\\.", "Part 3 of 5 sent\\.",
                "Part 4 of 5 sent\\.", "Part 5 of 5 sent\\.",
                "File GAME\\.DSK sent successfully " + took, "READY\\.", "Receiving file NEW\\.DSK",
                "Part 5 of 5 received\\.", "File NEW\\.DSK received successfully " + took,
                "READY\\.", "ERROR: File MISSING\\.DSK can't be opened for input\\.",
                "ERROR: File HAVE\\.DSK already exists\\.", "Goodbye!"}));
    for (const std::string& t : texts) {
        EXPECT_EQ(t.find("ESC"), std::string::npos) << "no key is read: " << t;
        EXPECT_EQ(t.find("Track"), std::string::npos) << "a clean line has no faults: " << t;
    }
    // The get and the put each move five parts; the two refused commands add none.
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.starts_with("Part "); }),
              10)
        << "one line a part";
    EXPECT_TRUE(s.server->err().empty()) << s.server->all();

    const std::vector<LogLine> log = read_log(s.log);
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].command, "listing");
    EXPECT_EQ(log[0].name, "-");
    EXPECT_EQ(log[0].result, "successfully");
    EXPECT_GT(log[0].bytes, 0);
    EXPECT_EQ(log[0].digest, "-");
    struct Want {
        const char* command;
        const char* name;
        const char* result;
        long bytes;
        std::string digest;
    };
    // 143360 bytes are five parts of 112 sectors of 256 bytes. A refused command moves no bytes
    // and has no digest.
    const Want wanted[] = {
        {"get", "GAME.DSK", "successfully", 143360, sha256sum(s.dir / "GAME.DSK")},
        {"put", "NEW.DSK", "successfully", 143360, sha256sum(s.dir / "NEW.DSK")},
        {"get", "MISSING.DSK", "refused: can't be opened for input", 0, "-"},
        {"put", "HAVE.DSK", "refused: already exists", 0, "-"},
    };
    for (std::size_t i = 0; i < std::size(wanted); ++i) {
        // log[0] is the listing, checked above, so the wanted entries start one line later.
        const LogLine& l = log[i + 1];
        SCOPED_TRACE(wanted[i].name);
        EXPECT_EQ(l.command, wanted[i].command);
        EXPECT_EQ(l.name, wanted[i].name);
        EXPECT_EQ(l.container, "dsk");
        EXPECT_EQ(l.result, wanted[i].result);
        EXPECT_EQ(l.retries, 0);
        EXPECT_EQ(l.bytes, wanted[i].bytes);
        EXPECT_EQ(l.digest, wanted[i].digest);
    }
    EXPECT_EQ(fs::status(s.log).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
    EXPECT_FALSE(fs::exists(s.dir / "transfers.log"));
}

// Refused copies are retries in the log, and a get whose Apple II ended its side says
// where the line was lost, on standard output and in the log.
TEST(Headless, RetriesAndALostLineAreNewsAndInTheLog) {
    Served s;
    test::write_file(s.dir / "DISK.DSK", test::random_image(4));
    EXPECT_EQ(
        s.apple("--nak 17 --corrupt-crc 300 put " + (s.dir / "DISK.DSK").string() + " RETRY.DSK"),
        0);
    EXPECT_EQ(s.apple("--nak 17 get RETRY.DSK back.dsk"), 0);
    EXPECT_EQ(s.apple("--stop-after 50 --hold 0 get DISK.DSK got.dsk raw 00"), 0);
    // The server finds the loss on its own after the client has ended, so both lines are awaited
    // before it is stopped.
    ASSERT_TRUE(s.server->wait_for("File DISK.DSK sent WITH ERRORS in")) << s.server->all();
    EXPECT_TRUE(s.server->wait_for("Line lost at track $03, sector $0D.")) << s.server->all();
    EXPECT_TRUE(
        in_order(news_of(*s.server), {"Track [0-9A-F]{2}, sector [0-9A-F]{2}: bad CRC.*",
                                      "Track \\$[0-9A-F]{2}, sector \\$[0-9A-F]{2}: bad CRC"}));
    EXPECT_EQ(s.stop(), 0);

    const std::vector<LogLine> log = read_log(s.log);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].result, "successfully");
    EXPECT_EQ(log[0].retries, 2)
        << "the copy with a bad CRC, and the next, which a second confirms";
    EXPECT_EQ(log[0].digest, sha256sum(s.dir / "DISK.DSK"));
    EXPECT_EQ(log[1].result, "successfully");
    EXPECT_EQ(log[1].retries, 1) << "the refused copy";
    EXPECT_EQ(log[2].command, "get");
    // Sectors are sent from $0F down. Fifty are three tracks of 16 and two more, $0F and $0E of
    // track $03, so $0D is the first one not taken.
    EXPECT_EQ(log[2].result, "WITH ERRORS: Line lost at track $03, sector $0D.");
    EXPECT_EQ(log[2].bytes, 50 * 256) << "the sectors the Apple II took";
}

// SIGTERM mid-put ends the server as ESC and then Q would: the put's file is kept (and
// says how far), the port is put back as it was found, low-latency mode off again.
TEST(Headless, SigtermMidPutKeepsTheFileAndPutsThePortBack) {
    test::TempDir logs;
    const fs::path serial_log = logs.path() / "serial.log";
    // The preloaded library writes the serial calls to the file named here. AddressSanitizer would
    // refuse to start behind another preloaded library, so its check of the link order is switched
    // off; the setting concerns the server alone.
    Served s({std::string("LD_PRELOAD=") + SERIAL_SHIM,
              "SBL_TEST_SERIAL_LOG=" + serial_log.string(),
              "ASAN_OPTIONS=verify_asan_link_order=0"});
    const std::string adapter = s.cable.adapter_device();
    test::write_file(s.scratch.path() / "disk.dsk", test::random_image(5));
    // The Apple II falls silent after the first part and stays so while the server stops.
    Process client(s.scratch.path(),
                   {A2CLIENT, "--device", s.cable.apple_device(), "--timeout", "0", "--stop-after",
                    "112", "--hold", "600000", "put", "disk.dsk", "STUCK.DSK"});
    // 112 sectors are exactly one part, so after this line the server is waiting in the middle of
    // the put.
    ASSERT_TRUE(s.server->wait_for("Part 1 of 5 received.")) << s.server->all();
    // Has to be read before the stop, while the server's settings are in force. It shows that the
    // port was really set, so the comparisons after the stop are about putting it back.
    const termios while_open = line_settings(adapter);
    EXPECT_EQ(s.stop(), 0) << s.server->all();
    EXPECT_TRUE(in_order(news_of(*s.server),
                         {"Receiving file STUCK\\.DSK", "Part 1 of 5 received\\.",
                          "File STUCK\\.DSK kept: 1 of 5 parts received, the rest is zeros\\.",
                          "READY\\.", "Goodbye!"}));
    const termios after = line_settings(adapter);
    EXPECT_EQ(cfgetospeed(&while_open), B115200) << "the server's own settings";
    EXPECT_EQ(cfgetospeed(&after), cfgetospeed(&s.adapter_at_start));
    EXPECT_EQ(after.c_cflag, s.adapter_at_start.c_cflag);
    EXPECT_EQ(after.c_iflag, s.adapter_at_start.c_iflag);
    EXPECT_EQ(after.c_oflag, s.adapter_at_start.c_oflag);
    EXPECT_EQ(after.c_lflag, s.adapter_at_start.c_lflag);
    std::ifstream in(serial_log);
    std::vector<std::string> changes;
    // The shim's lines name the device without /dev/: for /dev/pts/5 the mark is "pts/5 low
    // latency ", and what follows it is "on" or "off". Lines about other devices or other calls
    // are passed over.
    const std::string mark = adapter.substr(std::string("/dev/").size()) + " low latency ";
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(mark)) changes.push_back(line.substr(mark.size()));
    }
    // Comparing the whole list demands one switch on and one off, in that order.
    EXPECT_EQ(changes, (std::vector<std::string>{"on", "off"}));

    const std::vector<LogLine> log = read_log(s.log);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].command, "put");
    EXPECT_EQ(log[0].result, "abandoned: 1 of 5 parts kept");
    EXPECT_EQ(log[0].bytes, 112 * 256);
    EXPECT_EQ(log[0].digest, sha256sum(s.dir / "STUCK.DSK")) << "the file as kept";
    // The file has its full size although one part of five arrived.
    EXPECT_EQ(fs::file_size(s.dir / "STUCK.DSK"), 143360u);
    // Nothing waits for the client here; its destructor collects it.
    kill(client.pid(), SIGTERM);
}

// SIGTERM mid-get: the line and the log say where the get stopped.
TEST(Headless, SigtermMidGetSaysWhereTheGetStopped) {
    Served s;
    test::write_file(s.dir / "DISK.DSK", test::random_image(8));
    Process client(s.scratch.path(),
                   {A2CLIENT, "--device", s.cable.apple_device(), "--timeout", "0", "--stop-after",
                    "112", "--hold", "600000", "get", "DISK.DSK", "got.dsk"});
    ASSERT_TRUE(s.server->wait_for("Part 1 of 5 sent.")) << s.server->all();
    EXPECT_EQ(s.stop(), 0) << s.server->all();
    EXPECT_TRUE(in_order(
        news_of(*s.server),
        {"Sending file DISK\\.DSK", "Part 1 of 5 sent\\.",
         "Get of DISK\\.DSK abandoned at track \\$07, sector \\$0F\\.", "READY\\.", "Goodbye!"}));
    const std::vector<LogLine> log = read_log(s.log);
    ASSERT_EQ(log.size(), 1u);
    // 112 sectors fill tracks $00 to $06, so the next to go is the first of track $07, which is
    // $0F.
    EXPECT_EQ(log[0].result, "abandoned at track $07, sector $0F");
    EXPECT_EQ(log[0].bytes, 112 * 256);
    EXPECT_EQ(log[0].digest, "-");
    kill(client.pid(), SIGTERM);
}

TEST(Headless, AReplugIsALineEachAndTheServerServesOn) {
    Served s;
    test::write_file(s.scratch.path() / "disk.dsk", test::random_image(7));
    s.cable.pull();
    // The cable goes back in after the server has noticed the loss; plugged in sooner, the gap
    // might pass unseen. Likewise the client starts after the port is back.
    ASSERT_TRUE(s.server->wait_for(s.gone())) << s.server->all();
    s.cable.plug();
    ASSERT_TRUE(s.server->wait_for(s.back())) << s.server->all();
    EXPECT_EQ(s.apple("put disk.dsk COPY.DSK get COPY.DSK back.dsk"), 0);
    EXPECT_EQ(test::read_file(s.scratch.path() / "back.dsk"), test::random_image(7));
    EXPECT_EQ(s.stop(), 0);
    // in_order takes regular expressions, so the special characters in these texts are escaped: $&
    // stands for the character found, and "back." becomes "back\.".
    EXPECT_TRUE(
        in_order(news_of(*s.server),
                 {"READY\\.", std::regex_replace(s.gone(), std::regex(R"([.$^()])"), R"(\$&)"),
                  std::regex_replace(s.back(), std::regex(R"([.$^()])"), R"(\$&)"),
                  "File COPY\\.DSK sent successfully.*", "Goodbye!"}));
}

// A service must not hang on a prompt: where the program would ask, it says why on
// standard error and ends with a status of its own.
TEST(Headless, WhatItWouldAskForEndsItWithAStatusOfItsOwn) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string com1;
        int status;
        std::string said;
    };
    // A real terminal line, so that opening it works and the speed alone is refused.
    test::Pty pty;
    // The statuses tell the causes apart: 2 for an incomplete command line, 3 for a port that
    // cannot be opened as asked, 1 for a missing terminal. Process gives its child /dev/null and
    // pipes, so the last cause needs no further setup.
    const Case cases[] = {
        {"no port",
         {"--headless"},
         "/dev/null",
         2,
         "sbl: --headless asks for nothing: give the port and the speed"},
        {"no speed", {"--headless", "1"}, "/dev/null", 2, "sbl: --headless asks for nothing"},
        {"a port that is missing",
         {"--headless", "1", "115200"},
         "/nonexistent",
         3,
         "sbl: Unable to open port 1 at 115200 bps. COM1 is /nonexistent: no such device."},
        {"a speed the port refuses",
         {"--headless", "1", "12345"},
         pty.slave_path(),
         3,
         "sbl: Unable to open port 1 at 12345 bps. 12345 bps is not a speed this port can be set "
         "to."},
        {"no terminal and no --headless",
         {"1", "115200"},
         "/dev/null",
         1,
         "sbl: needs a terminal (stdin and stdout must be a terminal); to serve without one: "
         "sbl --headless PORT SPEED"},
        {"--log without a name",
         {"--headless", "1", "115200", "--log"},
         "/dev/null",
         2,
         "sbl: --log needs a file name"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{SBL};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Process p(dir.path(), args, {"SBL_COM1=" + c.com1, "SBL_COM2="});
        EXPECT_EQ(p.wait_exit(), c.status) << p.all();
        const std::vector<std::string> err = p.err();
        // One line in all, so the reason is not followed by a prompt or a second message. Some
        // cases give only the beginning of the text, hence the comparison by prefix.
        ASSERT_EQ(err.size(), 1u) << p.all();
        EXPECT_TRUE(err[0].starts_with(c.said)) << err[0];
    }
}

// The log's trouble is said once, and the server serves on.
TEST(Headless, ALogThatCannotBeWrittenIsSaidOnceAndTheServerGoesOn) {
    test::TempDir dir;
    // Set up by hand because Served always logs to a path that can be written.
    Cable cable{dir.path() / "ttyUSB0"};
    Process server(
        dir.path(),
        {SBL, "--headless", "--log", "/nonexistent/transfers.log", cable.link().string(), "115200"},
        {"SBL_COM2="});
    ASSERT_TRUE(server.wait_for("READY.")) << server.all();
    // Two listings are two lines the log should get, so the single line on standard error below
    // shows that the second failure stays silent.
    EXPECT_EQ(apple(cable, dir, "dir dir"), 0);
    kill(server.pid(), SIGTERM);
    EXPECT_EQ(server.wait_exit(), 0);
    const std::vector<std::string> err = server.err();
    ASSERT_EQ(err.size(), 1u) << server.all();
    EXPECT_EQ(err[0],
              "sbl: log /nonexistent/transfers.log cannot be written: No such file or directory; "
              "going on without it");
}

}  // namespace
