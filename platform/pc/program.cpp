// The program's run on the modelled PC: how it starts, and how it ends from anywhere.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/pc/board.h"
#include "platform/pc/console/console.h"
#include "platform/pc/console/headless_console.h"
#include "platform/pc/console/terminal_console.h"
#include "platform/pc/machine.h"
#include "platform/pc/services/transfer_log.h"
#include "platform/pc_contract.h"

namespace pc {

namespace {

void (*last_word)() = nullptr;

constexpr int USAGE_STATUS = 2;

// The modelled PC's own options, taken out of the arguments before the program sees
// them: --headless, and --log FILE (or --log=FILE). The new argument count.
int take_pc_options(int argc, char** argv, bool& headless, const char*& log_path) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--headless") == 0) {
            headless = true;
        } else if (std::strncmp(arg, "--log=", 6) == 0 && arg[6] != '\0') {
            log_path = arg + 6;
        } else if (std::strcmp(arg, "--log") == 0) {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') {
                std::fputs("sbl: --log needs a file name, as in --log /var/log/sorbel.log\n",
                           stderr);
                std::exit(USAGE_STATUS);
            }
            log_path = argv[++i];
        } else {
            argv[kept++] = argv[i];
        }
    }
    argv[kept] = nullptr;
    return kept;
}

}  // namespace

int run_program(int argc, char** argv, int (*body)(int, char**)) {
    bool headless = false;
    const char* log_path = nullptr;
    argc = take_pc_options(argc, argv, headless, log_path);
    static HeadlessConsole headless_console;
    if (headless) {
        set_console(&headless_console);
        // The journal or a pipe that goes away must not end the program with the port
        // left as it was set.
        signal(SIGPIPE, SIG_IGN);
    }
    install_break_handling();
    take_device_argument(argc, argv);
    if (log_path != nullptr) open_transfer_log(log_path, headless);
    const int status = body(argc, argv);
    console().restore();
    return status;
}

void at_program_end(void (*word)()) {
    last_word = word;
}

void end_program(int status) {
    machine().close_link();
    console().restore();
    restore_terminal();
    if (last_word != nullptr) last_word();
    std::fflush(stdout);
    _exit(status);
}

void news(const char* text) {
    console().news(text);
}

}  // namespace pc
