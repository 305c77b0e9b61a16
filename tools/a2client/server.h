// Starting a server program on a pty pair and watching over it.
//
// The server finds the line through SBL_COMn, which names the slave of a pty whose
// master is the client's end. The client keeps a copy of the slave open, so the server
// closing and reopening its port never hangs the line up; it learns of the server's
// end from the process itself. The server's own terminal is either a second pty of
// 80x25 that a thread drains (so the server never blocks on its screen), or the
// client's terminal.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "tools/a2client/line.h"
#include "tools/a2client/session.h"

namespace a2client {

struct ServeOptions {
    std::string command;  // run as /bin/sh -c 'exec COMMAND'
    int com = 1;          // SBL_COMn
    bool inherit_terminal = false;
    std::string screen_log;  // pty terminal only: everything the server drew
};

class Server {
  public:
    // Creates the ptys and starts the program. Throws ClientError (EXIT_USAGE).
    explicit Server(const ServeOptions& options);
    ~Server();  // a server still running is killed
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    int line_fd() const { return line_master_; }
    const std::string& line_path() const { return line_path_; }
    pid_t pid() const { return pid_; }
    bool has_terminal() const { return term_master_ >= 0; }
    // Whether the program took its terminal over (left line mode, as a console program
    // does when it first draws): a window program never does, and reads no keys.
    bool terminal_taken() const;
    // Asks the program to end as a window's close would (SIGTERM: the dialog edition's
    // launcher closes its window), without waiting.
    void ask_to_end();

    // Waits until the process holds the line's slave open. Throws ClientError
    // (EXIT_TIMEOUT, EXIT_GONE).
    void wait_ready(Deadline deadline);
    // Why the server is gone, once it has exited; nullopt while it runs. Never waits.
    std::optional<std::string> gone();
    // Types bytes into the server's terminal. Throws ClientError when there is none.
    void type(const Bytes& keys);
    // Waits until what the server has drawn on its pty terminal since it started holds
    // text; false at the deadline.
    bool wait_drawn(const std::string& text, Deadline deadline);
    // Waits for the process to end; false at the deadline.
    bool wait_exit(Deadline deadline);
    // SIGTERM, then SIGKILL if it lingers 10 s.
    void terminate();

    bool exited() const { return exited_; }
    bool exited_cleanly() const;    // status 0
    std::string exit_text() const;  // "status 0", "signal 15"

  private:
    bool reap(int flags);
    void drain_terminal();

    ServeOptions opt_;
    int line_master_ = -1;
    int line_slave_ = -1;  // the client's copy
    std::string line_path_;
    int term_master_ = -1;
    int term_slave_ = -1;
    std::string term_path_;
    int screen_log_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    int wait_status_ = 0;
    std::atomic<bool> stop_drain_{false};
    std::mutex drawn_lock_;
    std::condition_variable drawn_changed_;
    std::string drawn_;  // everything the server drew on its terminal of ours
    // The name the shell could not find, from what it said ("sh: 1: exec: sbl: not
    // found"), else the command's first word.
    std::string missing_command();
    std::thread drainer_;
};

// Whether process pid, or one descended from it, has a file descriptor open on path
// (scans /proc/PID/fd).
bool process_holds(pid_t pid, const std::string& path);

}  // namespace a2client
