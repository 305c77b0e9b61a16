// Failures of a client run, each carrying the exit status it ends the run with.
#pragma once

#include <stdexcept>
#include <string>

namespace a2client {

enum ExitStatus : int {
    EXIT_OK = 0,
    EXIT_USAGE = 1,  // bad command line or local file
    EXIT_SERVER_STATUS = 2,
    EXIT_TIMEOUT = 3,
    EXIT_VIOLATION = 4,  // unexpected byte, silence broken
    EXIT_STOPPED = 5,    // --stop-after with nothing after it
    EXIT_GONE = 6,       // server exited early or the line went away
    EXIT_NOT_CLEAN = 7,  // the cable check found faults at the speed asked for
    EXIT_BUSY = 8,       // another program (a server) holds the device
};

class ClientError : public std::runtime_error {
  public:
    ClientError(int status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    int status() const { return status_; }

  private:
    int status_;
};

inline ClientError usage_error(const std::string& m) {
    return {EXIT_USAGE, m};
}
inline ClientError timeout_error(const std::string& what) {
    return {EXIT_TIMEOUT, "timed out waiting for " + what};
}
inline ClientError violation(const std::string& m) {
    return {EXIT_VIOLATION, m};
}
inline ClientError line_gone(const std::string& m) {
    return {EXIT_GONE, m};
}

}  // namespace a2client
