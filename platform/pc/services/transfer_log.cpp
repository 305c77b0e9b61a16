/*
 * Turns each finished command's record into a line of text and appends it through a descriptor
 * kept open between commands. open_transfer_log sets the state the rest depends on; until it runs,
 * log_digest_add and log_command do nothing. An image's bytes go in order through log_digest_start
 * and log_digest_add before log_command reads their digest. Failures meet in say_trouble, which
 * prints at once or leaves a notice for take_log_notice to hand over.
 */
#include "platform/pc/services/transfer_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/pc/console/headless_console.h"
#include "platform/pc/services/sha256.h"

namespace pc {

namespace {

constexpr mode_t LOG_MODE = 0644;

// -1 while no file is open; log_command then tries to open it again for each record.
int log_fd = -1;
std::string log_name;
bool log_wanted = false;
bool log_headless = false;
bool trouble_said = false;
std::string pending_notice;
Sha256 digest;

// trouble_said is never cleared, so a log that recovers and fails again stays silent.
void say_trouble(int error) {
    if (trouble_said) return;
    trouble_said = true;
    if (log_headless) {
        std::fprintf(stderr, "sbl: log %s cannot be written: %s; going on without it\n",
                     log_name.c_str(), std::strerror(error));
    } else {
        pending_notice = "Log " + log_name + " cannot be written: " + std::strerror(error) + ".";
    }
}

void append_field(std::string& line, const char* text) {
    line += '\t';
    if (text == nullptr || *text == '\0') {
        line += '-';
        return;
    }
    for (; *text != '\0'; ++text) {
        // Unsigned, so byte 0xE9 compares as 233 and prints as \xE9; a negative char would be
        // widened and print more digits.
        const auto c = static_cast<unsigned char>(*text);
        // The backslash is escaped too, so a name holding the text \x09 reads \x5Cx09 and cannot
        // pass for a tab.
        if (c < 0x20 || c >= 0x7F || c == '\\') {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            line += code;
        } else {
            line += static_cast<char>(c);
        }
    }
}

void append_number(std::string& line, long value) {
    line += '\t';
    line += std::to_string(value);
}

}  // namespace

void open_transfer_log(const char* path, bool headless) {
    log_name = path;
    log_wanted = true;
    log_headless = headless;
    // Created here, it gets its mode whatever the umask; an existing log keeps its own.
    log_fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, LOG_MODE);
    if (log_fd >= 0) {
        (void)fchmod(log_fd, LOG_MODE);
        return;
    }
    if (errno == EEXIST) log_fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
    if (log_fd < 0) say_trouble(errno);
}

const char* take_log_notice() {
    // Keeps the text alive after the return: the pointer holds until a later call finds a new
    // notice.
    static std::string said;
    if (pending_notice.empty()) return nullptr;
    said.swap(pending_notice);
    pending_notice.clear();
    return said.c_str();
}

std::string log_line(const std::string& stamp, const CommandRecord& record,
                     const std::string& digest_hex) {
    std::string line = stamp;
    append_field(line, record.command);
    append_field(line, record.name);
    append_field(line, record.container);
    append_field(line, record.result);
    append_number(line, record.retries);
    append_number(line, record.bytes);
    append_number(line, record.seconds);
    append_number(line, record.cps);
    append_field(line, digest_hex.c_str());
    return line;
}

bool log_kept() {
    return log_wanted;
}

void log_digest_start() {
    digest.reset();
}

void log_digest_add(const void* data, std::size_t length) {
    if (log_wanted) digest.add(data, length);
}

void log_command(const CommandRecord& record) {
    if (!log_wanted) return;
    const std::string line =
        log_line(time_stamp(), record, record.digest ? digest.hex() : std::string()) + "\n";
    if (log_fd < 0) {
        // Not there at start: it may be by now (a folder made, a disk mounted).
        log_fd = ::open(log_name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, LOG_MODE);
        if (log_fd < 0) {
            say_trouble(errno);
            return;
        }
    }
    const ssize_t n = ::write(log_fd, line.data(), line.size());
    // A short write sets no errno, so it is reported as a full disk.
    if (n != static_cast<ssize_t>(line.size())) say_trouble(n < 0 ? errno : ENOSPC);
}

}  // namespace pc
