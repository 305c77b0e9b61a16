// The command line of a2client: options first, then the commands of the session.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/a2client/session.h"

namespace a2client {

struct Config {
    bool help = false;

    std::string device;  // --device
    std::string tcp;     // --tcp HOST:PORT
    long speed = 115200;
    std::string serve;  // --serve
    int com = 1;
    bool inherit_terminal = false;
    std::string screen_log;
    long settle_ms = 150;
    std::string quit_keys = "q";
    bool keep_server = false;

    std::string log;
    std::string dir_raw;
    std::optional<long> pace;

    SessionOptions session;
    std::vector<Command> commands;

    bool loopback = false;  // the cable check instead of a session
    std::string peer;       // --peer: the adapter at the cable's other end
    std::uint64_t seed = 1;
};

extern const char USAGE[];

// Throws ClientError (EXIT_USAGE) naming what is wrong.
Config parse_command_line(const std::vector<std::string>& args);

// "0x1B", "1b": one byte. "1B,0C": a list. Throw ClientError (EXIT_USAGE).
std::uint8_t parse_hex_byte(const std::string& text);
Bytes parse_hex_list(const std::string& text);

}  // namespace a2client
