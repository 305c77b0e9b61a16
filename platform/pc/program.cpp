// The program's run on the modelled PC: how it starts, and how it ends from anywhere.
#include <unistd.h>

#include <cstdio>

#include "platform/pc.h"
#include "platform/pc/board.h"
#include "platform/pc/console/console.h"
#include "platform/pc/console/terminal_console.h"
#include "platform/pc/machine.h"

namespace pc {

namespace {

void (*last_word)() = nullptr;

}  // namespace

int run_program(int argc, char** argv, int (*body)(int, char**)) {
    install_break_handling();
    take_device_argument(argc, argv);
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

}  // namespace pc
