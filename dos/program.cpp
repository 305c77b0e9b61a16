// Start-up, the screen, the prompts and the command loop.
#include <cstdio>
#include <cstring>

#include "dos/sbl.h"
#include "dos/serial.h"
#include "platform/pc_contract.h"
#include "protocol/abandoned.h"
#include "protocol/protocol.h"
#include "sbl_version.h"

std::int16_t port_number;
std::int32_t port_speed;
Holdings held;

void release_held() {
    if (held.image_file >= 0) pc::dos_close(held.image_file);
    held.image_file = -1;
    delete[] held.part;
    held.part = nullptr;
    delete[] held.path;
    held.path = nullptr;
}

void SerialLink::send(std::uint8_t byte) {
    serial_send(byte);
}
std::uint8_t SerialLink::receive() {
    return serial_receive();
}
bool SerialLink::wait_byte(std::uint32_t us) {
    return us == 0 ? serial_waiting() > 0 : serial_wait(us, watch_keys);
}
std::uint32_t SerialLink::byte_time_us() {
    return serial_byte_time_us();
}
bool SerialLink::paced() {
    return serial_paced();
}
std::uint64_t SerialLink::clock_us() {
    return pc::uclock();
}

namespace {

constexpr char TITLE[] = "Sorbel " SBL_VERSION_TEXT;
constexpr char HELP_LINE[] = "C to change port/speed, ^L to refresh screen, Q to quit program.";
constexpr int KEY_CTRL_L = 12;

enum class LoopEnd { restart, abandoned, quit, gave_up };

void show_help() {
    pc::put_line("");
    pc::put_line("Sorbel " SBL_VERSION_TEXT " -- " SBL_RELEASE_DATE);
    pc::put_line("Grown from the release named below, with more line speeds added:");
    pc::put_line("Sorbel 1.22 -- 1 March 2026");
    pc::put_line("Written by the Sorbel team.");
    pc::put_line("You may copy and give away this program freely.");
    pc::put_line("");
    pc::put_line("This program transfers a 16-sector Apple II disk");
    pc::put_line("to a 140k MS-DOS file and back.  The file holds the sectors in the");
    pc::put_line("same order as the .DSK images that Apple II emulators load.");
    pc::put_line("");
    pc::put_line("Syntax: SBL [comport] [comspeed]");
    pc::put_line("See readme.txt for details.");
    pc::show_guide();
    // Short enough for a 24-row screen with the command line above it.
    pc::put_line(
        "Not given, it asks: at \"Serial port:\" 1 or 2 (0 quits), at \"Speed:\" 300, 1200,");
    pc::put_line(
        "2400, 4800, 9600, 19200, 38400, 57600 or 115200.  One it cannot use is asked for");
    pc::put_line("again; anything but a number ends the program with status 255.");
    pc::put_line(
        "Apple II names: at most 14 characters; ask for LONGNA~1.DSK, the listing's form.");
    pc::show_com_ports(2);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Digits up to the first other character, kept to 32 bits as the number input does.
std::int32_t leading_number(const char* text) {
    std::uint32_t value = 0;
    for (; is_digit(*text); ++text) value = value * 10 + static_cast<std::uint32_t>(*text - '0');
    return static_cast<std::int32_t>(value);
}

// Why the open failed, in plain words: what the PC knows of the port's device, else
// what the driver refused.
const char* open_cause() {
    static char text[80];
    if (port_number < 1) return "Port numbers start at 1 (0 at the prompt quits)";
    const OpenRefusal refusal = serial_open_refusal();
    const char* device = pc::com_open_failure(port_number);
    if (refusal == OpenRefusal::speed) {
        std::snprintf(text, sizeof text, "%ld bps is not a speed this port can be set to",
                      static_cast<long>(port_speed));
    } else if (device != nullptr) {
        return device;
    } else if (refusal == OpenRefusal::no_uart) {
        std::snprintf(text, sizeof text, "No serial port answers at COM%d's address", port_number);
    } else {
        std::snprintf(text, sizeof text, "This PC has no COM%d", port_number);
    }
    return text;
}

// False when the user gave up at the port prompt.
bool open_link_with_prompts() {
    int cause_row = 0;  // our own row below the failure line, cleared once a port opens
    for (;;) {
        write_at(1, 5, "Serial port: ");
        if (port_number != 0) {
            pc::putch('0' + port_number);
        } else {
            pc::scan_int16(port_number);
            if (port_number == 0) return false;
        }
        write_at(1, 6, "Speed: ");
        if (port_speed != 0) {
            pc::cprintf("%ld", static_cast<long>(port_speed));
        } else {
            pc::scan_int32(port_speed);
        }
        if (serial_open(port_number, port_speed)) {
            if (cause_row != 0) write_at(1, cause_row, "");
            return true;
        }
        // Both rows are cleared first: a shorter text must not keep a longer one's tail.
        pc::cputs("\n\n");
        const int column = pc::wherex();
        const int row = pc::wherey();
        write_at(1, row, "");
        pc::gotoxy(column, row);
        pc::cprintf("Unable to open port %d at %ld bps.", port_number,
                    static_cast<long>(port_speed));
        cause_row = row + 1;
        const char* cause = open_cause();
        pc::gotoxy(1, cause_row);  // a row of the failure's own, whichever row it lands on
        pc::clreol();
        pc::cputs(cause);
        if (!pc::SCREEN_ONLY) {
            char text[160];
            std::snprintf(text, sizeof text, "Unable to open port %d at %ld bps. %s.", port_number,
                          static_cast<long>(port_speed), cause);
            pc::news(text);
        }
        port_number = 0;
        port_speed = 0;
    }
}

void dispatch(std::uint8_t command) {
    switch (command) {
        case protocol::CMD_DIR:
            send_directory();
            break;
        case protocol::CMD_GET_IMAGE:
            send_image();
            break;
        case protocol::CMD_PUT_IMAGE:
            receive_image();
            break;
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "ERROR: unknown command received: %02X", command);
            write_at(1, MESSAGE_ROW, text);
        }
    }
}

// after_abort: the Apple II may still be sending the rest of an abandoned sector; none
// of it may be taken for a command.
LoopEnd command_loop(bool after_abort) {
    std::jmp_buf here;
    abort_point = &here;
    if (setjmp(here) != 0) {
        release_held();
        log_abandoned();
        serial_close();
        return LoopEnd::abandoned;
    }
    if (after_abort) {
        SerialLink link{false};
        protocol::discard_abandoned(link);
    }
    for (;;) {
        write_at(1, STATUS_ROW, "READY.");
        while (serial_waiting() == 0) {
            if (!pc::kbhit()) continue;
            const int key = pc::getch();
            if (key == KEY_CTRL_L) {
                serial_close();
                return LoopEnd::restart;
            }
            if (key == 'C' || key == 'c') {
                // The link is closed while the prompts ask: READY. comes back only once
                // the new port is programmed, so a command sent as it shows is served.
                write_at(1, STATUS_ROW, "");
                serial_close();
                port_number = 0;
                port_speed = 0;
                if (!open_link_with_prompts()) return LoopEnd::gave_up;
                write_at(1, STATUS_ROW, "READY.");
            } else if (key == 'Q' || key == 'q') {
                write_at(1, STATUS_ROW, "");
                write_at(1, HELP_ROW, "");
                write_at(1, MESSAGE_ROW, "Goodbye!\n");
                serial_close();
                return LoopEnd::quit;
            }
        }
        write_at(1, MESSAGE_ROW, "");
        dispatch(serial_receive() & protocol::COMMAND_MASK);
    }
}

}  // namespace

int sbl_main(int argc, char** argv) {
    port_number = 0;
    port_speed = 0;
    pc::at_program_end(print_kept_image);
    pc::set_line_notice_sink(report_on_message_row);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!is_digit(arg[0])) {
            show_help();
            return 0;
        }
        if (arg[1] == '\0') {
            port_number = static_cast<std::int16_t>(arg[0] - '0');
        } else {
            port_speed = leading_number(arg);
        }
    }
    bool after_abort = false;
    for (;;) {  // the restart point
        pc::clrscr();
        pc::textattr(7);
        write_at(28, 2, TITLE);
        if (!open_link_with_prompts()) return 255;
        draw_part_rows();
        write_at(1, HELP_ROW, HELP_LINE);
        report_kept_image();
        const LoopEnd end = command_loop(after_abort);
        after_abort = end == LoopEnd::abandoned;
        switch (end) {
            case LoopEnd::restart:
            case LoopEnd::abandoned:
                break;
            case LoopEnd::quit:
                return 0;
            case LoopEnd::gave_up:
                return 255;
        }
    }
}
