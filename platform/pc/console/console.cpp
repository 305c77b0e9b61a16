#include "platform/pc/console/console.h"

#include "platform/pc/console/terminal_console.h"

namespace pc {

namespace {

Console* chosen = nullptr;

}  // namespace

void set_console(Console* console) {
    chosen = console;
}

Console& console() {
    if (chosen != nullptr) return *chosen;
    // Built on first use and touching nothing until the screen or keyboard is used,
    // so a program that only prints its help never sees the terminal change.
    static TerminalConsole standard;
    return standard;
}

}  // namespace pc
