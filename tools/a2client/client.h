// A whole client run: connection, readiness, the session, the server's end.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <ostream>

#include "tools/a2client/cli.h"

namespace a2client {

// Runs the configured session; out takes listings, err messages (both unless the
// server shares our terminal). Returns the exit status. Throws ClientError for
// failures before the session starts (bad device, no pty).
int run_client(const Config& config, std::ostream& out, std::ostream& err);

// The server started by the run in progress, -1 when none: a signal handler's target.
std::atomic<pid_t>& running_server_pid();

}  // namespace a2client
