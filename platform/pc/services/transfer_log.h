// The transfer log (--log FILE): one line per finished command, appended to a file the
// user names, with the image's SHA-256 for gets and puts. A line holds tab-separated
// fields: time, command, name, container, result, retries, bytes, seconds, cps, SHA-256
// ("-" where there is none). Bytes of a name that are control codes, backslashes or not
// ASCII are written as \xNN, so a line is always one line of plain text.
//
// The file is opened once, at start, for appending (created with mode 0644), and each
// line goes out in one write, so a line is whole on disk as soon as its command ends.
// A log that cannot be opened or written is said once: on standard error when there is
// no screen, else as a notice on the program's message row at the next turn; the
// program goes on without it (later lines are still tried).
#pragma once

#include <string>

#include "platform/pc_contract.h"

namespace pc {

void open_transfer_log(const char* path, bool headless);
// The log's trouble not yet said on the screen, once; nullptr when there is none.
const char* take_log_notice();
// The line for a record at a time stamp, as the log holds it (without its line end).
std::string log_line(const std::string& stamp, const CommandRecord& record,
                     const std::string& digest);

}  // namespace pc
