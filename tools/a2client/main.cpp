// a2client: the substitute Apple II client.
#include <signal.h>

#include <iostream>

#include "tools/a2client/cli.h"
#include "tools/a2client/client.h"
#include "tools/a2client/errors.h"

using namespace a2client;

namespace {

// Interrupted: take the server down with us rather than leave it holding a pty.
void on_signal(int sig) {
    const pid_t pid = running_server_pid().load();
    if (pid > 0) ::kill(pid, SIGTERM);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

int main(int argc, char** argv) {
    Config config;
    try {
        config = parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const ClientError& e) {
        std::cerr << "a2client: " << e.what() << "\n(a2client --help for the usage)\n";
        return EXIT_USAGE;
    }
    if (config.help) {
        std::cout << USAGE;
        return EXIT_OK;
    }
    ::signal(SIGPIPE, SIG_IGN);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, on_signal);
    try {
        return run_client(config, std::cout, std::cerr);
    } catch (const ClientError& e) {
        std::cerr << "a2client: " << e.what() << '\n';
        return e.status();
    }
}
