#include "tools/a2client/client.h"

#include <unistd.h>

#include <fstream>
#include <memory>
#include <thread>

#include "tools/a2client/errors.h"
#include "tools/a2client/line.h"
#include "tools/a2client/loopback.h"
#include "tools/a2client/server.h"
#include "tools/a2client/session.h"

namespace a2client {

namespace {

Deadline deadline_after(long ms) {
    if (ms <= 0) return std::nullopt;
    return Clock::now() + std::chrono::milliseconds(ms);
}

// Ends the server's run and folds its exit into the client's status: a server asked
// to quit that fails or dies is a fault worth an exit status of its own.
int finish_server(Server& server, const Config& c, int status, std::ostream& msg) {
    bool asked_to_quit = false;
    if (server.exited()) {
        // Already reported by the session as the line going away.
    } else if (c.keep_server) {
        server.wait_exit(std::nullopt);
    } else if (server.has_terminal() && !server.terminal_taken()) {
        // A program that never took its terminal reads no keys (a window program): one
        // that does not end by itself in a moment is closed as its user would close it.
        try {
            server.type(Bytes(c.quit_keys.begin(), c.quit_keys.end()));
        } catch (const ClientError&) {
        }
        asked_to_quit = true;
        if (!server.wait_exit(Clock::now() + std::chrono::seconds(1))) server.ask_to_end();
        if (!server.wait_exit(deadline_after(status == EXIT_OK ? c.session.timeout_ms : 2000))) {
            msg << "a2client: timed out waiting for the server to exit; terminating it\n";
            server.terminate();
            if (status == EXIT_OK) status = EXIT_TIMEOUT;
            asked_to_quit = false;
        }
    } else if (server.has_terminal()) {
        // After a failure the server may be stuck in a wait of its own: don't linger.
        const long wait_ms = status == EXIT_OK ? c.session.timeout_ms : 2000;
        const Deadline deadline = deadline_after(wait_ms);
        // A server still finishing the last transfer reads keys only for ESC and drops
        // the rest, so the keys are typed again until it has gone.
        bool gone = false;
        while (!gone) {
            try {
                server.type(Bytes(c.quit_keys.begin(), c.quit_keys.end()));
                asked_to_quit = true;
            } catch (const ClientError& e) {
                msg << "a2client: " << e.what() << '\n';
                gone = server.wait_exit(deadline);
                break;
            }
            Deadline retry = Clock::now() + std::chrono::milliseconds(500);
            if (deadline && *deadline < *retry) retry = deadline;
            gone = server.wait_exit(retry);
            if (!gone && deadline && Clock::now() >= *deadline) break;
        }
        if (!gone) {
            msg << "a2client: timed out waiting for the server to exit; terminating it\n";
            server.terminate();
            if (status == EXIT_OK) status = EXIT_TIMEOUT;
            asked_to_quit = false;
        }
    } else {
        server.terminate();  // on our terminal there is no one to type q for us
    }
    msg << "a2client: server exited with " << server.exit_text() << '\n';
    if (status == EXIT_OK && asked_to_quit && !server.exited_cleanly()) status = EXIT_GONE;
    return status;
}

}  // namespace

std::atomic<pid_t>& running_server_pid() {
    static std::atomic<pid_t> pid{-1};
    return pid;
}

int run_client(const Config& c, std::ostream& out, std::ostream& err) {
    // With the server on our terminal, nothing of ours may appear there.
    std::ofstream log_file;
    std::ofstream nowhere;  // never opened: what goes in is dropped
    std::ostream* msg = &err;
    std::ostream* listing = &out;
    if (!c.log.empty()) {
        log_file.open(c.log, std::ios::trunc);
        if (!log_file) throw usage_error("cannot write " + c.log);
        msg = &log_file;
    } else if (c.inherit_terminal) {
        msg = &nowhere;
    }
    if (c.inherit_terminal) listing = msg;
    if (c.loopback) {
        const int status = run_cable_check(c, out, *msg);
        msg->flush();
        return status;
    }

    std::ofstream dir_raw;
    SessionOptions options = c.session;
    if (!c.dir_raw.empty()) {
        dir_raw.open(c.dir_raw, std::ios::binary | std::ios::trunc);
        if (!dir_raw) throw usage_error("cannot write " + c.dir_raw);
        options.dir_raw = &dir_raw;
    }

    std::unique_ptr<Server> server;
    std::unique_ptr<FdLine> fd_line;
    int device_fd = -1;
    if (!c.serve.empty()) {
        server = std::make_unique<Server>(
            ServeOptions{c.serve, c.com, c.inherit_terminal, c.screen_log});
        running_server_pid() = server->pid();
        Server* s = server.get();
        fd_line = std::make_unique<FdLine>(server->line_fd(), [s] { return s->gone(); });
    } else if (!c.tcp.empty()) {
        device_fd = connect_tcp(c.tcp, deadline_after(options.timeout_ms));
        fd_line = std::make_unique<FdLine>(device_fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.settle_ms));
    } else {
        device_fd = open_serial_device(c.device, c.speed);
        fd_line = std::make_unique<FdLine>(device_fd);
    }
    std::unique_ptr<PacedLine> paced;
    Line* line = fd_line.get();
    if (c.pace) {
        paced = std::make_unique<PacedLine>(*fd_line, *c.pace);
        line = paced.get();
    }

    int status = EXIT_OK;
    if (server) {
        // The server drops whatever arrives before its port is programmed.
        try {
            server->wait_ready(deadline_after(options.timeout_ms));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.settle_ms));
        } catch (const ClientError& e) {
            *msg << "a2client: " << e.what() << '\n';
            status = e.status();
        }
    }
    if (status == EXIT_OK) {
        Session::KeyTyper typer;
        Session::ScreenWaiter drawn;
        if (server && server->has_terminal()) {
            Server* s = server.get();
            typer = [s](const Bytes& keys) { s->type(keys); };
            drawn = [s](const std::string& text, Deadline d) { return s->wait_drawn(text, d); };
        }
        // A session starts on a quiet line: nothing left from an earlier run.
        if (const std::size_t stale = discard_stale_input(*line)) {
            *msg << "a2client: dropped " << stale << " bytes left on the line from before\n";
        }
        Session session(*line, options, *listing, *msg, typer, drawn);
        status = session.run(c.commands);
    }
    if (server) status = finish_server(*server, c, status, *msg);
    running_server_pid() = -1;
    if (device_fd >= 0) ::close(device_fd);
    msg->flush();
    return status;
}

}  // namespace a2client
