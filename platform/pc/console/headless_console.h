// The console of a run without a terminal (sbl --headless): the same screen model, drawn
// nowhere. What the program calls news (its status and message rows, a part done) goes
// to standard output as lines with a time stamp; no key is read.
//
// It has no one to ask: when the program asks for a number (no port given, or a port
// that could not be opened) it says why on standard error and ends the program, status
// NO_PORT_STATUS or PORT_FAILED_STATUS. A SIGINT, SIGTERM or SIGHUP becomes the keys a
// user would press, ESC and Q, given again and again until the program has ended: a
// transfer is abandoned as ESC abandons it, then the program ends as Q ends it. A second
// such signal, or SIGQUIT, ends it at once.
#pragma once

#include <string>

#include "platform/pc/console/console.h"

namespace pc {

class HeadlessConsole : public Console {
  public:
    static constexpr int NO_PORT_STATUS = 2;
    static constexpr int PORT_FAILED_STATUS = 3;

    void news(const char* text) override;
    bool take_break(int signal) override;
    bool key_waiting() override { return quitting_; }
    int read_key() override;
    bool read_input_line(std::string& line) override;
    void write_stdout_line(const char* text) override;

  private:
    bool quitting_ = false;
    bool escape_next_ = true;
    std::string last_news_;
};

// The time stamp of a news line: local time as 2027-01-02T10:15:03.
std::string time_stamp();
// Code page 437 text as UTF-8 glyphs, line ends left out: one line for a log.
std::string news_text(const char* text);

}  // namespace pc
