#include "platform/pc/console/headless_console.h"

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <ctime>

#include "platform/pc/machine.h"

namespace pc {

namespace {

constexpr int KEY_ESC = 27;

}  // namespace

std::string time_stamp() {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::string news_text(const char* text) {
    std::string line;
    for (; *text != '\0'; ++text) {
        const auto c = static_cast<std::uint8_t>(*text);
        if (c != '\n' && c != '\r') line += cp437_to_utf8(c);
    }
    return line;
}

void HeadlessConsole::news(const char* text) {
    last_news_ = news_text(text);
    std::printf("%s %s\n", time_stamp().c_str(), last_news_.c_str());
    std::fflush(stdout);
}

bool HeadlessConsole::take_break(int signal) {
    if (signal == SIGQUIT || quitting_) return false;
    quitting_ = true;
    return true;
}

int HeadlessConsole::read_key() {
    // ESC for a wait that may abandon a transfer, Q for READY: whichever reads a key
    // gets one it acts on within two.
    const int key = escape_next_ ? KEY_ESC : 'Q';
    escape_next_ = !escape_next_;
    return key;
}

bool HeadlessConsole::read_input_line(std::string&) {
    if (quitting_) end_program(0);
    // The program asks only before its first READY: for a port or a speed not given, or
    // again after an open that failed, which was its last news.
    if (last_news_.empty()) {
        std::fputs(
            "sbl: --headless asks for nothing: give the port and the speed, as in "
            "sbl --headless /dev/ttyUSB0 115200\n",
            stderr);
        end_program(NO_PORT_STATUS);
    }
    std::fprintf(stderr, "sbl: %s\n", last_news_.c_str());
    end_program(PORT_FAILED_STATUS);
}

void HeadlessConsole::write_stdout_line(const char* text) {
    std::puts(text);
    std::fflush(stdout);
}

}  // namespace pc
