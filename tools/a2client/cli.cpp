/*
 * Turns a list of argument words into one Config, without opening a device or file. Two loops
 * share one index: the first takes options up to the first word that is none, the second queues
 * commands in the order given. Checks that depend on several words come last, because an option
 * can conflict with a command that follows it. Bad input at any stage ends in usage_error, so a
 * caller gets either a finished Config or an exception carrying EXIT_USAGE.
 */
#include "tools/a2client/cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "protocol/protocol.h"
#include "tools/a2client/errors.h"
#include "tools/a2client/loopback.h"

namespace a2client {

// The defaults named in this text are set elsewhere, as initial values in Config (115200, 150, q,
// COM 1, seed 1), so a change there needs the same change here.
const char USAGE[] = R"(usage: a2client CONNECTION [OPTION...] [COMMAND...]

A stand-in for the Apple II client: speaks the transfer protocol to a server
over a serial device or a pty, running the commands in order in one session.

Connection (exactly one):
  --device PATH          a serial device or pty slave, set raw 8N1
  --tcp HOST:PORT        a serial line carried over TCP, byte for byte (such as
                         DOSBox's nullmodem COM port); connects as soon as the
                         far end listens, waiting up to --timeout
  --speed BPS            its speed (default 115200; a pty ignores it)
  --serve 'COMMAND'      start the server as /bin/sh -c 'exec COMMAND' on a new
                         pty pair, SBL_COMn naming the slave; commands start
                         once it holds the slave open and --settle has passed
  --com N                which SBL_COMn to set, 1 to 9 (default 1)
  --terminal pty|inherit the server's terminal: a pty of 80x25 drained by the
                         client (default), or the client's own terminal (the
                         client then writes nothing to stdout or stderr)
  --screen-log FILE      save what the server draws on its pty terminal
  --settle MS            pause after the server is ready or --tcp has
                         connected (default 150)
  --quit-keys TEXT       typed into the server's terminal at the end (default q);
                         with --terminal inherit the server gets SIGTERM instead
  --keep-server          at the end type nothing; wait for the server to exit
  --peer PATH            loopback only: a second adapter, joined to --device by
                         the null-modem cable; the check runs both ways

Session:
  --timeout SECONDS      limit of every single wait (default 30; 0: none)
  --pace BPS             time both directions as a line of BPS bits per second
  --stats                a machine-readable line per dir, get and put
  --log FILE             messages go to FILE instead of stderr
  --dir-raw FILE         every received listing byte, exactly, to FILE
  --pause-reply HEX      the answer to a listing pause (default 20; 00 ends it)
  --user-pause MS        after a get or put, wait before the next command, as a
                         user would (default 0)
  --batch                send the command after a get or put in the same write
                         as its completion byte

Faults (each applies to every transfer of the run; sectors count 0 to 559 in
stream order):
  --corrupt-crc K        put: stream sector K goes with a wrong CRC once
  --nak K                get: a good stream sector K is answered NAK once
  --header-noise HEX,..  bytes sent before the header ACK
  --completion HEX       the completion byte (default 00)
  --name-high-bit        set bit 7 of every name byte
  --name-terminator HEX  the byte that ends the name (default 00)
  --name-no-terminator   send the name bytes only
  --stop-after K         once K sectors are done fall silent, hold the line
                         --hold MS (default 2000) dropping what arrives, then
                         go on with the next command

Commands:
  dir                    list the server's directory on 40-column lines
  listing                read a listing without sending D (after raw 44)
  get NAME LOCAL         fetch image NAME into file LOCAL
  put LOCAL NAME         send file LOCAL (143360 bytes) as image NAME
  raw HEX[,HEX...]       send these bytes
  sleep MS               wait
  key HEX[,HEX...]       type these bytes into the server's pty terminal
  drawn TEXT             wait until the server's pty terminal has shown TEXT
  expect-silence MS      fail unless the server stays quiet for MS
  loopback               check the cable instead, on its own: at each speed
                         from 300 to 115200 send a pattern and read it back
                         (through a loopback plug, or from --peer); a table,
                         then the fastest clean speed, and the adapter's reply
                         delay with what it costs a transfer. --speed names the
                         speed that must be clean; --seed N picks the pattern (1)

Exit status: 0 all commands done; 1 usage or local file error; 2 the server
answered an error status; 3 a wait timed out; 4 protocol violation; 5 stopped
by --stop-after as asked; 6 the server exited early or the line went away;
7 loopback: the line was not clean at --speed, or nothing came back; 8 the
device is held by another program (a server's lock).
)";

namespace {

// Both limits are inclusive. The name in opt, an option or a command word, only serves the
// message.
long parse_number(const std::string& opt, const std::string& text, long min, long max) {
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old error would otherwise reject a
    // good number.
    errno = 0;
    const long v = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test: strtol returns 0 for it with end on the terminator, which
    // would pass wherever min is 0. The test on *end rejects trailing characters, as in "12x".
    if (text.empty() || *end != '\0' || errno != 0 || v < min || v > max) {
        throw usage_error(opt + ": expected a number from " + std::to_string(min) + " to " +
                          std::to_string(max) + ", got '" + text + "'");
    }
    return v;
}

// The maximum is inclusive and differs by caller: a sector index stops at STREAM_SECTORS - 1,
// while --stop-after takes a count and may equal STREAM_SECTORS. The cast is harmless because the
// range has been checked by then.
int parse_sector(const std::string& opt, const std::string& text, int max) {
    return static_cast<int>(parse_number(opt, text, 0, max));
}

}  // namespace

std::uint8_t parse_hex_byte(const std::string& text) {
    std::string digits = text;
    // The prefix is cut only when something follows it. A bare "0x" keeps its x and fails the
    // digit test below, while "0x1B" becomes "1B" and gives 27.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    const bool hex_digits = std::all_of(digits.begin(), digits.end(),
                                        [](unsigned char ch) { return std::isxdigit(ch); });
    if (digits.empty() || digits.size() > 2 || !hex_digits) {
        throw usage_error("expected a hexadecimal byte (such as 1B or 0x1B), got '" + text + "'");
    }
    // With one or two hex digits assured, stoul cannot throw and the result is at most 255.
    return static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16));
}

// The result has at least one byte, since an empty text or an empty item, as in "1B,,0C" or "1B,",
// reaches parse_hex_byte as "" and throws.
Bytes parse_hex_list(const std::string& text) {
    Bytes bytes;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        // For the last item comma is npos, so the length is far too large and substr cuts it at
        // the end of the text. In "1B,0C" the first round takes 2 characters from 0, the second
        // the rest from 3.
        bytes.push_back(parse_hex_byte(text.substr(start, comma - start)));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return bytes;
}

Config parse_command_line(const std::vector<std::string>& args) {
    Config c;
    SessionOptions& s = c.session;
    std::size_t i = 0;
    // Steps the shared index onto the value, so the loop's own ++i then moves past it. The word is
    // taken as it is, even if it looks like an option: after --log, "--stats" is a file name.
    const auto value = [&](const std::string& opt) -> std::string {
        if (i + 1 >= args.size()) throw usage_error(opt + " needs a value");
        return args[++i];
    };

    // Options, up to the first word that is none.
    for (; i < args.size(); ++i) {
        std::string opt = args[i];
        if (opt == "--") {
            // The loop is left without its ++i, so the separator has to be skipped here or it
            // would be read as a command.
            ++i;
            break;
        }
        // The index stays on this word, which becomes the first command. Options are not
        // recognised after it: in "dir --stats" the second word is an unknown command.
        if (opt.rfind("--", 0) != 0) break;
        // Only the first equals sign splits, so "--quit-keys=a=b" gives the value "a=b".
        const std::size_t eq = opt.find('=');
        // Optional rather than a plain string, so that "--quit-keys=" means an empty value and
        // does not swallow the next word.
        std::optional<std::string> inline_value;
        if (eq != std::string::npos) {
            inline_value = opt.substr(eq + 1);
            opt = opt.substr(0, eq);
        }
        // Call it once per option: without an inline value each call consumes another word.
        const auto arg = [&]() { return inline_value ? *inline_value : value(opt); };
        // Options without a value must call this, or "--stats=no" would quietly switch stats on.
        const auto flag = [&]() {
            if (inline_value) throw usage_error(opt + " takes no value");
        };

        if (opt == "--help" || opt == "-h") {
            c.help = true;
        } else if (opt == "--device") {
            c.device = arg();
        } else if (opt == "--tcp") {
            c.tcp = arg();
        } else if (opt == "--speed") {
            c.speed = parse_number(opt, arg(), 50, 4000000);
        } else if (opt == "--serve") {
            c.serve = arg();
        } else if (opt == "--com") {
            c.com = static_cast<int>(parse_number(opt, arg(), 1, 9));
        } else if (opt == "--terminal") {
            const std::string t = arg();
            if (t != "pty" && t != "inherit") throw usage_error("--terminal: pty or inherit");
            c.inherit_terminal = t == "inherit";
        } else if (opt == "--screen-log") {
            c.screen_log = arg();
        } else if (opt == "--settle") {
            c.settle_ms = parse_number(opt, arg(), 0, 600000);
        } else if (opt == "--quit-keys") {
            c.quit_keys = arg();
        } else if (opt == "--peer") {
            c.peer = arg();
        } else if (opt == "--seed") {
            // The upper limit is the largest 32-bit signed value, so it fits a long on every
            // platform.
            c.seed = static_cast<std::uint64_t>(parse_number(opt, arg(), 0, 2147483647));
        } else if (opt == "--keep-server") {
            flag();
            c.keep_server = true;
        } else if (opt == "--timeout") {
            // Seconds become milliseconds here. The largest input gives 1000000000, still within a
            // 32-bit long, and 0 stays 0, which run_client turns into no deadline.
            s.timeout_ms = parse_number(opt, arg(), 0, 1000000) * 1000;
        } else if (opt == "--pace") {
            c.pace = parse_number(opt, arg(), 1, 100000000);
        } else if (opt == "--stats") {
            flag();
            s.stats = true;
        } else if (opt == "--log") {
            c.log = arg();
        } else if (opt == "--dir-raw") {
            c.dir_raw = arg();
        } else if (opt == "--user-pause") {
            s.user_pause_ms = parse_number(opt, arg(), 0, 600000);
        } else if (opt == "--batch") {
            flag();
            s.batch = true;
        } else if (opt == "--pause-reply") {
            s.pause_reply = parse_hex_byte(arg());
        } else if (opt == "--corrupt-crc") {
            s.corrupt_crc = parse_sector(opt, arg(), protocol::STREAM_SECTORS - 1);
        } else if (opt == "--nak") {
            s.nak = parse_sector(opt, arg(), protocol::STREAM_SECTORS - 1);
        } else if (opt == "--header-noise") {
            s.header_noise = parse_hex_list(arg());
        } else if (opt == "--completion") {
            s.completion = parse_hex_byte(arg());
        } else if (opt == "--name-high-bit") {
            flag();
            s.name_high_bit = true;
        } else if (opt == "--name-terminator") {
            s.name_terminator = parse_hex_byte(arg());
        } else if (opt == "--name-no-terminator") {
            flag();
            s.name_no_terminator = true;
        } else if (opt == "--stop-after") {
            s.stop_after = parse_sector(opt, arg(), protocol::STREAM_SECTORS);
        } else if (opt == "--hold") {
            s.hold_ms = parse_number(opt, arg(), 0, 3600000);
        } else {
            throw usage_error("unknown option " + opt);
        }
    }
    // Help needs neither a connection nor valid commands, so it returns before both are looked at.
    // The options after --help have been parsed by now, and a bad one among them has already
    // thrown.
    if (c.help) return c;

    // Commands.
    const auto operand = [&](const std::string& cmd) -> std::string {
        if (i + 1 >= args.size()) throw usage_error(cmd + ": missing operand");
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const std::string& w = args[i];
        // Starts out as Dir, which is why the branch for "dir" below has nothing to do.
        Command cmd{Command::Kind::Dir, {}, {}, {}, 0};
        if (w == "dir") {
        } else if (w == "loopback") {
            // Recorded as a mode and never queued, so that the check further down can tell whether
            // real commands were given beside it.
            c.loopback = true;
            continue;
        } else if (w == "listing") {
            cmd.kind = Command::Kind::Listing;
        } else if (w == "get" || w == "put") {
            cmd.kind = w == "get" ? Command::Kind::Get : Command::Kind::Put;
            // Operands are kept in the order typed, so their roles swap: for get, first is the
            // image name and second the local file; for put it is the other way round. Separate
            // statements fix which word is read first.
            cmd.first = operand(w);
            cmd.second = operand(w);
        } else if (w == "raw" || w == "key") {
            cmd.kind = w == "raw" ? Command::Kind::Raw : Command::Kind::Key;
            cmd.bytes = parse_hex_list(operand(w));
        } else if (w == "drawn") {
            cmd.kind = Command::Kind::Drawn;
            cmd.first = operand(w);
        } else if (w == "sleep" || w == "expect-silence") {
            cmd.kind = w == "sleep" ? Command::Kind::Sleep : Command::Kind::ExpectSilence;
            cmd.ms = parse_number(w, operand(w), 0, 3600000);
        } else {
            throw usage_error("unknown command '" + w + "'");
        }
        c.commands.push_back(std::move(cmd));
    }

    // Handled ahead of the session checks because its rules differ: --peer is allowed here, and
    // --device is required.
    if (c.loopback) {
        if (c.device.empty() || !c.serve.empty()) throw usage_error("loopback needs --device PATH");
        if (!c.commands.empty()) throw usage_error("loopback runs on its own, without commands");
        if (c.pace) throw usage_error("--pace does not apply to loopback: it sets each speed");
        // The speed asked for decides whether the check passes, so it must be one of those
        // measured. The message lists them from CHECK_SPEEDS, which keeps it in step with the
        // table.
        if (!is_check_speed(c.speed)) {
            std::string speeds;
            for (const long bps : CHECK_SPEEDS) speeds += " " + std::to_string(bps);
            throw usage_error("--speed " + std::to_string(c.speed) +
                              " is not one loopback checks; it checks" + speeds);
        }
        return c;
    }
    if (!c.peer.empty()) throw usage_error("--peer goes with loopback only");
    // Each negated empty() counts as 0 or 1, so the sum is the number of connections given: none
    // makes 0, --device with --tcp makes 2, and both are refused.
    if (!c.device.empty() + !c.serve.empty() + !c.tcp.empty() != 1) {
        throw usage_error(
            "give exactly one of --device PATH, --tcp HOST:PORT and --serve 'COMMAND'");
    }
    // Only a server started here on its own pty can be typed to or watched, which key, drawn and
    // --screen-log depend on.
    const bool pty_terminal = !c.serve.empty() && !c.inherit_terminal;
    // Going through the whole list now means a misplaced key or drawn fails at once, not halfway
    // through a session after earlier transfers have run.
    for (const Command& cmd : c.commands) {
        if ((cmd.kind == Command::Kind::Key || cmd.kind == Command::Kind::Drawn) && !pty_terminal) {
            throw usage_error(std::string(cmd.kind == Command::Kind::Key ? "key" : "drawn") +
                              " needs --serve with --terminal pty");
        }
    }
    if (!c.screen_log.empty() && !pty_terminal) {
        throw usage_error("--screen-log needs --serve with --terminal pty");
    }
    // A pace overrides the device speed: --speed 19200 --pace 9600 gives 9600. Without either
    // option it is the default speed, also for --tcp and --serve. It is set last, since both
    // options may come in either order.
    s.line_bps = c.pace.value_or(c.speed);
    return c;
}

}  // namespace a2client
